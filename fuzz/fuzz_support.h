#pragma once

#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace vq::fuzz {

// A private folder for this process, made the home and configuration folder too, so nothing a
// reader creates (a secret key, say) lands in the user's own.
inline QString work_dir() {
  static const QString dir = [] {
    const QString path = QDir::tempPath() + QStringLiteral("/voxquill-fuzz-%1").arg(getpid());
    QDir().mkpath(path);
    setenv("HOME", path.toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", (path + QStringLiteral("/config")).toLocal8Bit().constData(), 1);
    setenv("XDG_CACHE_HOME", (path + QStringLiteral("/cache")).toLocal8Bit().constData(), 1);
    return path;
  }();
  return dir;
}

// Writes the input to a file of the given name in the work folder and returns its path, for
// readers that take a path.
inline QString input_file(const uint8_t* data, size_t size, const QString& name) {
  const QString path = work_dir() + u'/' + name;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
  if (size > 0 && file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) !=
                      static_cast<qint64>(size)) {
    std::abort();
  }
  return path;
}

inline QByteArray bytes(const uint8_t* data, size_t size) {
  return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

}  // namespace vq::fuzz
