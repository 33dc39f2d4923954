#pragma once

#include <sys/mount.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace vq::test {

// A small file system of its own (tmpfs of `kib` KiB), mounted for a test; needs root on Linux.
class SmallDisk {
 public:
  SmallDisk(const QString& path, qint64 kib) : path_(path) {
    QDir().mkpath(path);
    const QByteArray options = "size=" + QByteArray::number(kib) + "k";
    mounted_ =
        ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options.constData()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  QString path_;
  bool mounted_ = false;
};

}  // namespace vq::test
