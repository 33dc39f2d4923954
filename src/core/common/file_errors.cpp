/*
 * Translates the system's wording of a file failure by searching it for known phrases. Both
 * file_error_text overloads end in the same lookup, the error code one by way of its message, and
 * text without a known phrase comes back unchanged.
 */
#include "common/file_errors.h"

namespace vq {

namespace {

struct KnownCause {
  const char* meaning;
  // The cause as POSIX systems (strerror) and Windows (FormatMessage) word it.
  const char* phrases[2];
};

// Searched from top to bottom, and the first phrase found decides. A cause with a single wording
// has nullptr in its second slot, which the search skips.
const KnownCause KNOWN_CAUSES[] = {
    {"磁盘空间不足", {"No space left on device", "not enough space on the disk"}},
    {"磁盘配额已用完", {"Disk quota exceeded", nullptr}},
    {"文件系统只读", {"Read-only file system", "media is write protected"}},
    {"文件正被其他程序使用", {"Device or resource busy", "being used by another process"}},
    {"不允许的操作，文件可能被设为不可更改", {"Operation not permitted", nullptr}},
    {"没有权限", {"Permission denied", "Access is denied"}},
    {"文件名过长", {"File name too long", "filename or extension is too long"}},
    {"读写错误（磁盘或网络故障）", {"Input/output error", "I/O device error"}},
};

}  // namespace

std::optional<QString> known_file_error(const QString& system_text) {
  for (const KnownCause& cause : KNOWN_CAUSES) {
    for (const char* phrase : cause.phrases) {
      if (phrase && system_text.contains(QLatin1String(phrase), Qt::CaseInsensitive)) {
        return QString::fromUtf8(cause.meaning);
      }
    }
  }
  return std::nullopt;
}

QString file_error_text(const QString& system_text) {
  const std::optional<QString> meaning = known_file_error(system_text);
  if (!meaning) return system_text;
  if (system_text.trimmed().isEmpty()) return *meaning;
  // Both arguments are filled in by one call, so a "%1" inside the system's text is not taken for
  // a placeholder.
  return QStringLiteral("%1（%2）").arg(*meaning, system_text.trimmed());
}

QString file_error_text(const std::error_code& error) {
  return file_error_text(QString::fromLocal8Bit(error.message()));
}

}  // namespace vq
