#include <QDir>
#include <QFile>

#include "common/folder_lock.h"

namespace vq {

qint64 OutputFolderLock::holder() const {
  // The holder writes its id at the start of the file; the lock covers other bytes, so this
  // reads on every platform.
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  bool ok = false;
  const qint64 pid = file.read(32).trimmed().toLongLong(&ok);
  return ok && pid > 0 ? pid : 0;
}

bool OutputFolderLock::held() const {
  return handle_ != nullptr;
}

}  // namespace vq
