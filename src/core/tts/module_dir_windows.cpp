/*
 * Finds the backend modules' folder on Windows from the path of the binary that contains this
 * function, falling back to the current directory.
 */
#include <windows.h>
#include <QDir>
#include <QFileInfo>

#include "tts/factory.h"

namespace vq {

QString default_backend_dir() {
  HMODULE module = nullptr;
  wchar_t buffer[MAX_PATH * 4];
  // FROM_ADDRESS makes the second argument an address inside the module, not a name;
  // UNCHANGED_REFCOUNT means no FreeLibrary is owed.
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&default_backend_dir), &module) &&
      GetModuleFileNameW(module, buffer, static_cast<DWORD>(std::size(buffer))) > 0) {
    return QFileInfo(QString::fromWCharArray(buffer)).absolutePath() +
           QStringLiteral("/tts_backends");
  }
  return QDir::currentPath() + QStringLiteral("/tts_backends");
}

}  // namespace vq
