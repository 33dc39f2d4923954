#pragma once

#include <QString>
#include <optional>

#include "batch/run_snapshot.h"

namespace vq {

// A whole-number setting of a run and the values it accepts. The window checks its fields and
// the command line its options against the same row, so both refuse the same values. A new
// number setting adds one row here; the window finds its field by the object name `key`.
struct NumberSetting {
  const char* key;       // the snapshot field, and the object name of the window's field
  const char* option;    // the command-line option without "--"; null when there is none
  const char16_t* name;  // how the window names the field in its notice
  int from;
  int to;
  int RunSnapshot::*field;
};

inline constexpr NumberSetting NUMBER_SETTINGS[] = {
    {"max_chars", "max-chars", u"每段最大字数", 40, 1000, &RunSnapshot::max_chars},
    {"pause_ms", "pause-ms", u"段间停顿(ms)", 0, 3000, &RunSnapshot::pause_ms},
    {"clause_pause_ms", "clause-pause-ms", u"分句停顿(ms)", 0, 3000, &RunSnapshot::clause_pause_ms},
    {"retry_count", "retries", u"失败重试", 0, 10, &RunSnapshot::retry_count},
    {"retry_wait_ms", "retry-wait-ms", u"重试间隔(ms)", 0, 60000, &RunSnapshot::retry_wait_ms},
    {"concurrency", "concurrency", u"并发请求数", 1, 16, &RunSnapshot::concurrency},
    {"video_w", nullptr, u"视频宽度", 16, 4096, &RunSnapshot::video_w},
    {"video_h", nullptr, u"视频高度", 16, 4096, &RunSnapshot::video_h},
    {"sub_fontsize", "font-size", u"字号", 8, 200, &RunSnapshot::sub_fontsize},
    {"sub_outline", "outline", u"描边", 0, 20, &RunSnapshot::sub_outline},
    {"sub_max_lines", "max-lines", u"每屏行数", 1, 4, &RunSnapshot::sub_max_lines},
    {"sub_box_alpha", "box-alpha", u"透明度(%)", 0, 100, &RunSnapshot::sub_box_alpha},
    {"sub_box_pad", "box-pad", u"内边距(px)", 0, 60, &RunSnapshot::sub_box_pad},
    // Phone apps cover up to about 460 px at the bottom of a 1080x1920 picture.
    {"sub_margin_v", "margin-v", u"底边距", 0, 1000, &RunSnapshot::sub_margin_v},
    // The audiobook's silences: the command line reads these with the book's other options.
    {"chapter_pause_ms", nullptr, u"章节停顿(ms)", 0, 600'000, &RunSnapshot::chapter_pause_ms},
    {"head_silence_ms", nullptr, u"片头静音(ms)", 0, 600'000, &RunSnapshot::head_silence_ms},
    {"tail_silence_ms", nullptr, u"片尾静音(ms)", 0, 600'000, &RunSnapshot::tail_silence_ms},
    // The music between sentences against the narration; the video options read it.
    {"bgm_db", nullptr, u"音乐音量(dB)", -60, 20, &RunSnapshot::bgm_db},
};

// The row of `key`, or null.
const NumberSetting* number_setting(const QString& key);

inline bool in_range(const NumberSetting& setting, int value) {
  return value >= setting.from && value <= setting.to;
}

// "每段最大字数：请输入 40–1000 的整数".
QString number_setting_notice(const NumberSetting& setting);

// The command line's refusal of `text` given for the option of `setting`, or nothing when the
// text is a whole number inside the range; `value` then receives it.
std::optional<QString> number_option_problem(const NumberSetting& setting, const QString& text,
                                             int& value);

}  // namespace vq
