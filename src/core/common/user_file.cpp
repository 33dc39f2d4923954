/*
 * Checks and reads files the user named, with a size limit. Both entry points open the file
 * through _open_regular_file; one returns the problem as text, the other throws it together with
 * the path.
 */
#include "common/user_file.h"

#include <QDir>
#include <QFile>
#include <algorithm>

#include "common/file_errors.h"

namespace vq {

namespace {

QString too_large(qint64 size, qint64 max_bytes) {
  return QStringLiteral("文件过大（%1，上限 %2）").arg(size_text(size), size_text(max_bytes));
}

}  // namespace

UserFileError::UserFileError(const QString& path, const QString& reason)
    : Error(QStringLiteral("无法读取 %1：%2").arg(QDir::toNativeSeparators(path), reason)),
      reason_(reason) {}

QString size_text(qint64 bytes) {
  constexpr double kMiB = 1024.0 * 1024.0;
  // Kilobytes round up, so 1 byte shows as "1 KB" and 1025 bytes as "2 KB"; only 0 gives "0 KB".
  if (bytes < (1LL << 20)) return QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
  if (bytes < (1LL << 30)) return QStringLiteral("%1 MB").arg(bytes / kMiB, 0, 'f', 1);
  return QStringLiteral("%1 GB").arg(bytes / kMiB / 1024.0, 0, 'f', 1);
}

std::optional<QString> user_file_problem(const QString& path, qint64 max_bytes) {
  QFile file;
  if (std::optional<QString> why = _open_regular_file(path, file)) return why;
  if (max_bytes > 0 && file.size() > max_bytes) return too_large(file.size(), max_bytes);
  return std::nullopt;
}

QByteArray read_user_file(const QString& path, qint64 max_bytes) {
  QFile file;
  if (std::optional<QString> why = _open_regular_file(path, file)) throw UserFileError(path, *why);
  if (file.size() > max_bytes) throw UserFileError(path, too_large(file.size(), max_bytes));
  // Read in pieces up to one byte past the bound: a file may say it is empty (/proc) or grow.
  constexpr qint64 kPiece = 1 << 20;
  QByteArray bytes;
  // Only a hint taken from the reported size; the loop below finds the real end.
  bytes.reserve(file.size());
  for (;;) {
    // At the top of the loop bytes.size() is at most max_bytes, so at least one byte is requested
    // and an empty piece means the end. With exactly max_bytes read, one more byte is asked for,
    // and getting it proves the file too large.
    const QByteArray piece = file.read(std::min(kPiece, max_bytes + 1 - bytes.size()));
    if (file.error() != QFileDevice::NoError) {
      throw UserFileError(path, file_error_text(file.errorString()));
    }
    if (piece.isEmpty()) break;
    bytes += piece;
    if (bytes.size() > max_bytes) throw UserFileError(path, too_large(bytes.size(), max_bytes));
  }
  return bytes;
}

}  // namespace vq
