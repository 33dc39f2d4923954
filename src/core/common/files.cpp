#include "common/files.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <filesystem>
#include <system_error>

namespace vq {

namespace {

std::filesystem::path fs_path(const QString& path) {
#ifdef Q_OS_WIN
  return std::filesystem::path(path.toStdWString());
#else
  return std::filesystem::path(path.toStdString());
#endif
}

}  // namespace

QString sibling_temp_path(const QString& target) {
  const QFileInfo info(target);
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (;;) {
    QString token;
    for (int i = 0; i < 8; ++i) {
      token += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(62)]);
    }
    const QString candidate =
        info.absolutePath() + u"/." + info.fileName() + u'.' + token + QStringLiteral(".part");
    if (!QFileInfo::exists(candidate)) return candidate;
  }
}

bool replace_file(const QString& from, const QString& to) {
  std::error_code ec;
  std::filesystem::rename(fs_path(from), fs_path(to), ec);
  return !ec;
}

}  // namespace vq
