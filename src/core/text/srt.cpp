#include "text/srt.h"

#include "common/error.h"
#include "common/files.h"
#include "text/segmentation.h"

namespace vq {

QString platform_line_end() {
#ifdef Q_OS_WIN
  return QStringLiteral("\r\n");
#else
  return QStringLiteral("\n");
#endif
}

QString ms_to_srt_time(int64_t ms) {
  if (ms < 0) ms = 0;
  const int64_t h = ms / 3600000;
  ms %= 3600000;
  const int64_t m = ms / 60000;
  ms %= 60000;
  const int64_t s = ms / 1000;
  ms %= 1000;
  return QStringLiteral("%1:%2:%3,%4")
      .arg(h, 2, 10, QLatin1Char('0'))
      .arg(m, 2, 10, QLatin1Char('0'))
      .arg(s, 2, 10, QLatin1Char('0'))
      .arg(ms, 3, 10, QLatin1Char('0'));
}

QByteArray srt_bytes(const QList<SrtEntry>& entries) {
  QStringList lines;
  lines.reserve(entries.size() * 4);
  for (const SrtEntry& e : entries) {
    const int64_t end = e.end_ms < e.start_ms ? e.start_ms : e.end_ms;
    lines.append(QString::number(e.idx));
    lines.append(ms_to_srt_time(e.start_ms) + QStringLiteral(" --> ") + ms_to_srt_time(end));
    lines.append(trim_text(e.text));
    lines.append(QString());
  }
  // Each cue closes with an empty line, so the joined text ends with one line end after the
  // last text line and cues are separated by exactly one empty line.
  return lines.join(platform_line_end()).toUtf8();
}

void build_srt(const QList<SrtEntry>& entries, const QString& out_path) {
  if (const std::optional<QString> why = save_file(out_path, srt_bytes(entries))) {
    throw Error(srt_write_error(out_path, *why));
  }
}

QString srt_write_error(const QString& path, const QString& why) {
  return QStringLiteral("无法写入字幕文件 %1：%2").arg(path, why);
}

}  // namespace vq
