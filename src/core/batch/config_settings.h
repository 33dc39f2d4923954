#pragma once

#include <QString>

#include "batch/run_snapshot.h"

namespace vq {

// The settings a run takes from config.json rather than from its own arguments, as the one line
// both front ends show before they start:
// "来自 config.json：背景音乐 song.mp3，卡拉OK字幕，字幕文件 srt/vtt/ass".
// `with_file` is the run as config.json and the arguments make it, `without_file` the same
// arguments over the built-in defaults. Empty when the file changes none of them.
QString config_settings_line(const RunSnapshot& with_file, const RunSnapshot& without_file);

}  // namespace vq
