/*
 * Keeps FFmpeg's most recent error line per thread, so that a failing call can add it to its own
 * message. The callback stores the line, take_ffmpeg_error() hands it over and clears it, and
 * av_error_text() separately turns return codes into text.
 */
#include "audio/ffmpeg_log.h"

#include <cstdarg>
#include <mutex>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace vq {

namespace {

thread_local QString last_error;

// A newer error replaces the older one. Text beyond the 1024-byte buffer is cut off.
void on_ffmpeg_log(void* context, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char line[1024];
  int print_prefix = 0;  // the component's name is added below, without its address
  av_log_format_line2(context, level, format, args, line, sizeof line, &print_prefix);
  QString text = QString::fromUtf8(line).trimmed();
  if (text.isEmpty()) return;
  // FFmpeg's logging contexts begin with a pointer to their AVClass, which supplies the name.
  const AVClass* const* cls = static_cast<const AVClass* const*>(context);
  if (cls && *cls && (*cls)->item_name) {
    text = QString::fromUtf8((*cls)->item_name(context)) + QStringLiteral(": ") + text;
  }
  last_error = text;
}

}  // namespace

void route_ffmpeg_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(&on_ffmpeg_log);
  });
}

QString take_ffmpeg_error() {
  QString text;
  text.swap(last_error);
  return text;
}

QString av_error_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return QString::fromUtf8(buf);
}

}  // namespace vq
