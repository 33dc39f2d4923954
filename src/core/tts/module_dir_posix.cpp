#include <dlfcn.h>
#include <QDir>
#include <QFileInfo>

#include "tts/factory.h"

namespace vq {

QString default_backend_dir() {
  // The folder of the library this function lives in, so the build tree, an installed tree
  // and test programs elsewhere all find the same modules.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&default_backend_dir), &info) != 0 && info.dli_fname) {
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() +
           QStringLiteral("/tts_backends");
  }
  return QDir::currentPath() + QStringLiteral("/tts_backends");
}

}  // namespace vq
