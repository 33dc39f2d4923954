#pragma once

#include <QString>
#include <QStringList>
#include <cmath>
#include <optional>
#include <span>

#include "batch/run_snapshot.h"
#include "config/app_cfg.h"
#include "publish/m4b_writer.h"

namespace vq {

// How a number is written: a whole number, a decimal, or a percentage ("+10%", "-20", "5.5%").
enum class NumberUnit { whole, decimal, percent };

// Where config.json keeps a number: the section and the member as the file names them, and the
// field of the record. `get` gives nothing for a number that is unset (loudness off).
struct StoredNumber {
  const char* section;
  const char* member;
  std::optional<double> (*get)(const AppCfg&);
  void (*set)(AppCfg&, std::optional<double>);
};

namespace number_detail {
inline std::optional<double> as_number(int v) {
  return v;
}
inline std::optional<double> as_number(double v) {
  return v;
}
inline std::optional<double> as_number(std::optional<double> v) {
  return v;
}
inline void assign(int& field, std::optional<double> v) {
  field = static_cast<int>(std::lround(v.value_or(0)));
}
inline void assign(double& field, std::optional<double> v) {
  field = v.value_or(0);
}
inline void assign(std::optional<double>& field, std::optional<double> v) {
  field = v;
}
}  // namespace number_detail

// The number `Field` of the section `Section` of the record, stored as `section`.`member`.
template <auto Section, auto Field>
constexpr StoredNumber stored_as(const char* section, const char* member) {
  return {section, member,
          [](const AppCfg& cfg) { return number_detail::as_number((cfg.*Section).*Field); },
          [](AppCfg& cfg, std::optional<double> v) {
            number_detail::assign((cfg.*Section).*Field, v);
          }};
}

// A number setting and the values it accepts, wherever it comes from: the window's field, the
// command line's option, config.json or the role table. Every front end checks against its row,
// so all refuse the same values. A new number setting adds one row here.
struct NumberSetting {
  const char* key;       // the snapshot field it sets
  const char16_t* name;  // how the window names it in its notice
  double from;
  double to;
  NumberUnit unit = NumberUnit::whole;
  const char* option = nullptr;  // the command-line option without "--"; null when none
  const char* widget = nullptr;  // the object name of the window's typed field; null when none
  std::optional<StoredNumber> stored = std::nullopt;  // where config.json keeps it
  int RunSnapshot::*field = nullptr;                  // whole numbers: the snapshot's field
  std::span<const int> choices = {};  // the only values taken, when not every one in range
  // The spin box's arrows, where they cover less than what may be typed; 0, 0: the range.
  int arrows_from = 0;
  int arrows_to = 0;
};

// clang-format off
inline constexpr NumberSetting NUMBER_SETTINGS[] = {
    // Any piece length from 1 may be typed; the arrows keep to lengths that suit speech.
    {.key = "max_chars", .name = u"每段最大字数", .from = 1, .to = 5000, .option = "max-chars", .widget = "max_chars",
     .field = &RunSnapshot::max_chars, .arrows_from = 40, .arrows_to = 1000},
    {.key = "pause_ms", .name = u"段间停顿(ms)", .from = 0, .to = 3000, .option = "pause-ms", .widget = "pause_ms",
     .stored = stored_as<&AppCfg::pauses, &PauseCfg::sentence_ms>("pauses", "sentence_ms"), .field = &RunSnapshot::pause_ms},
    {.key = "clause_pause_ms", .name = u"分句停顿(ms)", .from = 0, .to = 3000, .option = "clause-pause-ms", .widget = "clause_pause_ms",
     .stored = stored_as<&AppCfg::pauses, &PauseCfg::clause_ms>("pauses", "clause_ms"), .field = &RunSnapshot::clause_pause_ms},
    {.key = "retry_count", .name = u"失败重试", .from = 0, .to = 10, .option = "retries", .widget = "retry_count",
     .field = &RunSnapshot::retry_count},
    {.key = "retry_wait_ms", .name = u"重试间隔(ms)", .from = 0, .to = 60000, .option = "retry-wait-ms", .widget = "retry_wait_ms",
     .field = &RunSnapshot::retry_wait_ms},
    {.key = "concurrency", .name = u"并发请求数", .from = 1, .to = 16, .option = "concurrency", .widget = "concurrency",
     .stored = stored_as<&AppCfg::synthesis, &SynthesisCfg::concurrency>("synthesis", "concurrency"), .field = &RunSnapshot::concurrency},
    {.key = "cache_max_mb", .name = u"缓存上限(MB)", .from = 1, .to = 1 << 20,
     .stored = stored_as<&AppCfg::synthesis, &SynthesisCfg::cache_max_mb>("synthesis", "cache_max_mb"), .field = &RunSnapshot::cache_max_mb},
    {.key = "rate", .name = u"语速", .from = -50, .to = 100, .unit = NumberUnit::percent, .option = "rate", .widget = "rate_entry"},
    {.key = "volume", .name = u"音量", .from = -50, .to = 100, .unit = NumberUnit::percent, .option = "volume", .widget = "volume_entry"},
    {.key = "video_w", .name = u"视频宽度", .from = 16, .to = 4096, .widget = "video_w",
     .stored = stored_as<&AppCfg::ui_state, &UiStateCfg::video_w>("ui_state", "video_w"), .field = &RunSnapshot::video_w},
    {.key = "video_h", .name = u"视频高度", .from = 16, .to = 4096, .widget = "video_h",
     .stored = stored_as<&AppCfg::ui_state, &UiStateCfg::video_h>("ui_state", "video_h"), .field = &RunSnapshot::video_h},
    {.key = "sub_fontsize", .name = u"字号", .from = 8, .to = 200, .option = "font-size", .widget = "sub_fontsize",
     .field = &RunSnapshot::sub_fontsize},
    {.key = "sub_outline", .name = u"描边", .from = 0, .to = 20, .option = "outline", .widget = "sub_outline",
     .field = &RunSnapshot::sub_outline},
    {.key = "sub_max_lines", .name = u"每屏行数", .from = 1, .to = 4, .option = "max-lines", .widget = "sub_max_lines",
     .stored = stored_as<&AppCfg::ui_state, &UiStateCfg::sub_max_lines>("ui_state", "sub_max_lines"), .field = &RunSnapshot::sub_max_lines},
    {.key = "sub_box_alpha", .name = u"透明度(%)", .from = 0, .to = 100, .option = "box-alpha", .widget = "sub_box_alpha",
     .field = &RunSnapshot::sub_box_alpha},
    {.key = "sub_box_pad", .name = u"内边距(px)", .from = 0, .to = 60, .option = "box-pad", .widget = "sub_box_pad",
     .field = &RunSnapshot::sub_box_pad},
    // Phone apps cover up to about 460 px at the bottom of a 1080x1920 picture.
    {.key = "sub_margin_v", .name = u"底边距", .from = 0, .to = 1000, .option = "margin-v", .widget = "sub_margin_v",
     .field = &RunSnapshot::sub_margin_v},
    // The audiobook's pauses and silences: ten minutes at most each.
    {.key = "chapter_pause_ms", .name = u"章节停顿(ms)", .from = 0, .to = 600'000, .option = "chapter-pause-ms", .widget = "chapter_pause_ms",
     .stored = stored_as<&AppCfg::audiobook, &AudiobookCfg::chapter_pause_ms>("audiobook", "chapter_pause_ms"), .field = &RunSnapshot::chapter_pause_ms},
    {.key = "head_silence_ms", .name = u"片头静音(ms)", .from = 0, .to = 600'000, .option = "head-silence-ms", .widget = "head_silence_ms",
     .stored = stored_as<&AppCfg::audiobook, &AudiobookCfg::head_silence_ms>("audiobook", "head_silence_ms"), .field = &RunSnapshot::head_silence_ms},
    {.key = "tail_silence_ms", .name = u"片尾静音(ms)", .from = 0, .to = 600'000, .option = "tail-silence-ms", .widget = "tail_silence_ms",
     .stored = stored_as<&AppCfg::audiobook, &AudiobookCfg::tail_silence_ms>("audiobook", "tail_silence_ms"), .field = &RunSnapshot::tail_silence_ms},
    {.key = "m4b_kbps", .name = u"码率(kbit/s)", .from = 64, .to = 128, .option = "m4b-bitrate",
     .stored = stored_as<&AppCfg::audiobook, &AudiobookCfg::m4b_kbps>("audiobook", "m4b_kbps"), .field = &RunSnapshot::m4b_kbps, .choices = M4B_KBPS_CHOICES},
    // Quieter than a whisper is no target: the limiter would have nothing left to hold.
    {.key = "loudness_lufs", .name = u"响度(LUFS)", .from = -30, .to = -5, .unit = NumberUnit::decimal, .option = "loudness",
     .stored = stored_as<&AppCfg::audiobook, &AudiobookCfg::loudness_lufs>("audiobook", "loudness_lufs")},
    {.key = "true_peak_dbtp", .name = u"峰值上限(dBTP)", .from = -9, .to = 0, .unit = NumberUnit::decimal, .option = "true-peak", .widget = "true_peak",
     .stored = stored_as<&AppCfg::audiobook, &AudiobookCfg::true_peak_dbtp>("audiobook", "true_peak_dbtp")},
    // The music between sentences against the narration.
    {.key = "bgm_db", .name = u"音乐音量(dB)", .from = -60, .to = 20, .option = "bgm-db", .widget = "bgm_db",
     .stored = stored_as<&AppCfg::ui_state, &UiStateCfg::video_bgm_db>("ui_state", "video_bgm_db"), .field = &RunSnapshot::bgm_db},
};
// clang-format on

// The row of `key`, or null.
const NumberSetting* number_setting(const QString& key);
// The row `key` of the table; for rows the code names itself.
const NumberSetting& number_setting_row(const char* key);

// `text` read as the row writes its numbers (blanks around it allowed, "−" taken as "-"); a
// whole number may carry a fraction, which is cut toward zero. Nothing for text that is no
// number.
std::optional<double> read_number(const NumberSetting& setting, const QString& text);

// Whether `value` is one the row takes.
bool accepts(const NumberSetting& setting, double value);

// The range as the messages show it: "0–600000", "-9–0", "-50%–+100%".
QString range_text(const NumberSetting& setting);

// "每段最大字数：请输入 1–5000 的整数" (a decimal, a percentage, or one of the choices).
QString number_setting_notice(const NumberSetting& setting);

// Whether `text` holds a value the row takes.
bool number_text_ok(const NumberSetting& setting, const QString& text);

// The range as the command line's help and messages show it: "1-5000", "-50%-+100%",
// "64, 96, 128".
QString option_range_text(const NumberSetting& setting);

// The command line's refusal of `text` given for the option of `setting`, or nothing when the
// row takes it; `value` then receives it.
std::optional<QString> number_option_problem(const NumberSetting& setting, const QString& text,
                                             double& value);

// Brings every number of `cfg` that config.json held out of range, or of the wrong type, back to
// its default, and says so for each: "config.json：chapter_pause_ms 超出范围 0–600000，已使用默认值
// 1000". Other members of the wrong type are named as well. The lines are for the user; both
// front ends show them when they load the file.
QStringList enforce_config_ranges(AppCfg& cfg);

}  // namespace vq
