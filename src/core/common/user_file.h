#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "common/error.h"

class QFile;

namespace vq {

// The largest files of each kind that a user names, read whole into memory: far beyond any
// real one, far below what would exhaust memory.
inline constexpr qint64 SETTINGS_FILE_MAX_BYTES = 16LL << 20;  // config.json, roles, rules
inline constexpr qint64 TEXT_FILE_MAX_BYTES = 64LL << 20;      // a TXT book
inline constexpr qint64 EPUB_FILE_MAX_BYTES = 512LL << 20;     // an EPUB with its pictures
inline constexpr qint64 PICTURE_FILE_MAX_BYTES = 64LL << 20;   // a cover

// A file the user named that cannot be read; reason() says why in the log's words.
class UserFileError : public Error {
 public:
  UserFileError(const QString& path, const QString& reason);
  const QString& reason() const noexcept { return reason_; }

 private:
  QString reason_;
};

// Why the file at `path` cannot be read as a file the user named: it does not exist, it is not
// a regular file once links are followed (a folder, a named pipe, a device: "是命名管道"), it
// is larger than `max_bytes` (0: any size), or it cannot be opened. Nothing when it can be
// read. Only regular files are ever opened, so a named pipe never blocks and a device is
// never touched.
std::optional<QString> user_file_problem(const QString& path, qint64 max_bytes = 0);

// The whole of the regular file at `path`, read in one pass of at most `max_bytes` (a file
// that grows past it meanwhile is refused too). Throws UserFileError.
QByteArray read_user_file(const QString& path, qint64 max_bytes);

// "2.5 MB", "1.2 GB": a size for messages.
QString size_text(qint64 bytes);

// Opens `path` for reading into `file` when it is a regular file once links are followed;
// else returns the reason and opens nothing. One implementation per platform.
std::optional<QString> _open_regular_file(const QString& path, QFile& file);

}  // namespace vq
