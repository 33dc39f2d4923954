#pragma once

#include <QString>

namespace vq {

// Takes over FFmpeg's library log, which would otherwise print to stderr: lines below error
// level are dropped, and the last error line of each thread is kept for the failure message
// of the call that caused it. Every entry point of the audio facility calls this; only the
// first call acts.
void route_ffmpeg_log();

// The last error line FFmpeg logged on this thread since the previous call ("mp3float: Header
// missing"), or empty; clears it.
QString take_ffmpeg_error();

// FFmpeg's text for an error code ("Invalid data found when processing input").
QString av_error_text(int err);

}  // namespace vq
