#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

namespace vq {

// One subtitle cue.
struct SrtEntry {
  int idx = 0;  // from 1
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  QString text;
  bool operator==(const SrtEntry&) const = default;
};

// "HH:MM:SS,mmm" (hours grow past two digits; negative counts as 0).
QString ms_to_srt_time(int64_t ms);

// The cues as the bytes of an SRT file (UTF-8, the platform's line ends).
QByteArray srt_bytes(const QList<SrtEntry>& entries);
// The message of a failed SRT write.
QString srt_write_error(const QString& path, const QString& why);

// Writes the cues as UTF-8 SRT with the platform's line ends, replacing `out_path`. Throws
// Error when the file cannot be written.
void build_srt(const QList<SrtEntry>& entries, const QString& out_path);

// The text line end of this platform: "\r\n" on Windows, "\n" elsewhere.
QString platform_line_end();

}  // namespace vq
