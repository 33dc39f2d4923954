#pragma once

#include <QString>
#include <optional>
#include <system_error>

namespace vq {

// The meaning of a failed file operation in the log's words, for the causes a user can act on
// (a full disk is "磁盘空间不足"), found in the system's own text of it: an error code's
// message, a QFile error string or a program's error output. Nothing for any other text.
std::optional<QString> known_file_error(const QString& system_text);

// The system's text with its meaning in front where known_file_error knows it:
// "磁盘空间不足（No space left on device）".
QString file_error_text(const QString& system_text);
QString file_error_text(const std::error_code& error);

}  // namespace vq
