#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "common/file_errors.h"
#include "common/user_file.h"

namespace vq {

namespace {

QString not_regular(mode_t mode) {
  if (S_ISDIR(mode)) return QStringLiteral("是文件夹，不是文件");
  if (S_ISFIFO(mode)) return QStringLiteral("是命名管道，不是普通文件");
  if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("是设备，不是普通文件");
  if (S_ISSOCK(mode)) return QStringLiteral("是套接字，不是普通文件");
  return QStringLiteral("不是普通文件");
}

QString errno_text(int error) {
  if (error == ENOENT) return QStringLiteral("文件不存在");
  return file_error_text(QString::fromLocal8Bit(std::strerror(error)));
}

}  // namespace

std::optional<QString> _open_regular_file(const QString& path, QFile& file) {
  const QByteArray name = QFile::encodeName(path);
  if (name.isEmpty()) return QStringLiteral("文件不存在");
  // Looked at before it is opened: opening a device may act on it, and a named pipe would
  // wait for a writer.
  struct stat before {};
  if (::stat(name.constData(), &before) != 0) return errno_text(errno);
  if (!S_ISREG(before.st_mode)) return not_regular(before.st_mode);
  const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno_text(errno);
  // The name may have been given to something else in between.
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != before.st_ino ||
      opened.st_dev != before.st_dev) {
    const mode_t mode = opened.st_mode;
    ::close(fd);
    return S_ISREG(mode) ? QStringLiteral("文件在读取时被替换") : not_regular(mode);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return file_error_text(file.errorString());
  }
  return std::nullopt;
}

}  // namespace vq
