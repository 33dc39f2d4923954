#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>

#include "common/file_errors.h"
#include "common/folder_lock.h"

namespace vq {

struct OutputFolderLock::Handle {
  int fd = -1;
};

OutputFolderLock::OutputFolderLock(QString folder)
    : path_(QDir(folder).filePath(QString::fromLatin1(FILE_NAME))) {}

OutputFolderLock::~OutputFolderLock() {
  release();
}

bool OutputFolderLock::try_lock() {
  if (handle_) return true;
  error_.clear();
  const QByteArray name = QFile::encodeName(path_);
  // The holder removes the file as it lets go, so a lock won on a file that has meanwhile
  // lost its name is no lock: try again on the new file.
  for (int tries = 0; tries < 100; ++tries) {
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      error_ = file_error_text(QString::fromLocal8Bit(std::strerror(errno)));
      return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error != EWOULDBLOCK)
        error_ = file_error_text(QString::fromLocal8Bit(std::strerror(error)));
      return false;
    }
    struct stat locked {};
    struct stat named {};
    if (::fstat(fd, &locked) == 0 && ::stat(name.constData(), &named) == 0 &&
        locked.st_ino == named.st_ino && locked.st_dev == named.st_dev) {
      const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
      if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, pid.constData(), pid.size(), 0);
      }
      handle_ = std::make_unique<Handle>(Handle{fd});
      return true;
    }
    ::close(fd);
  }
  error_ = QStringLiteral("锁文件一直在变化");
  return false;
}

void OutputFolderLock::release() {
  if (!handle_) return;
  // Removed while still locked, so that no one else holds a lock on the removed file alone.
  ::unlink(QFile::encodeName(path_).constData());
  ::close(handle_->fd);
  handle_.reset();
}

}  // namespace vq
