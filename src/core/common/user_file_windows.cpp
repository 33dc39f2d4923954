#include <windows.h>

#include <io.h>

#include <QFile>
#include <QFileInfo>

#include "common/file_errors.h"
#include "common/user_file.h"

namespace vq {

std::optional<QString> _open_regular_file(const QString& path, QFile& file) {
  const QFileInfo info(path);
  if (!info.exists()) return QStringLiteral("文件不存在");
  if (info.isDir()) return QStringLiteral("是文件夹，不是文件");
  if (!info.isFile()) return QStringLiteral("不是普通文件");
  file.setFileName(path);
  if (!file.open(QIODevice::ReadOnly)) return file_error_text(file.errorString());
  // A name may still lead to a pipe or a device ("\\.\pipe\x", "CON"): only disk files pass.
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) {
    file.close();
    return QStringLiteral("不是普通文件");
  }
  return std::nullopt;
}

}  // namespace vq
