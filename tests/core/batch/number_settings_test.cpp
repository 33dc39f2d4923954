// The one table of number settings: what each kind of row reads, and config.json's numbers
// brought back into range with a line for the user.
#include <gtest/gtest.h>
#include <QTemporaryDir>

#include "batch/number_settings.h"
#include "support/test_util.h"

namespace vq {
namespace {

// Tries texts at the edges of each row's range: max_chars takes 1 but not 0 or 5001, and rate
// takes +100% but not +101%. The percent sign may be left out and outer spaces are allowed, while
// an empty text is refused. m4b_kbps refuses 80 although it lies between two accepted values,
// because that row is a choice among fixed numbers and not a range.
TEST(NumberSettings, EachRowTakesItsOwnValues) {
  const struct {
    const char* key;
    const char* text;
    bool ok;
  } cases[] = {
      {"max_chars", "1", true},
      {"max_chars", "12.7", true},
      {"max_chars", "0", false},
      {"max_chars", "5001", false},
      {"max_chars", "", false},
      {"rate", "+100%", true},
      {"rate", "-50", true},
      {"rate", " +7.5% ", true},
      {"rate", "+101%", false},
      {"rate", "abc", false},
      {"rate", "", false},
      {"volume", "+500%", false},
      {"true_peak_dbtp", "−1.5", true},
      {"true_peak_dbtp", "+3", false},
      {"true_peak_dbtp", "-9.5", false},
      {"loudness_lufs", "-30", true},
      {"loudness_lufs", "-40", false},
      {"m4b_kbps", "96", true},
      {"m4b_kbps", "80", false},
      {"chapter_pause_ms", "600001", false},
  };
  for (const auto& c : cases) {
    // fromUtf8 matters for the true_peak_dbtp row with −1.5: its minus is U+2212, not the ASCII
    // hyphen, and has to be read as a minus sign all the same.
    EXPECT_EQ(number_text_ok(number_setting_row(c.key), QString::fromUtf8(c.text)), c.ok)
        << c.key << " " << c.text;
  }
  EXPECT_EQ(number_setting_notice(number_setting_row("rate")),
            QStringLiteral("语速：请输入 -50%–+100% 的百分比"));
  EXPECT_EQ(number_setting_notice(number_setting_row("max_chars")),
            QStringLiteral("每段最大字数：请输入 1–5000 的整数"));
}

// The lines come in an order of their own, not the file's: the fourth case writes loudness_lufs
// first, yet tail_silence_ms is reported first. A mistyped number gets the same line as one out of
// range, while open_after, a 1 where a bool belongs, gets a line that names no default.
TEST(NumberSettings, ConfigNumbersOutOfRangeOrMistypedFallBackToTheirDefaults) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("config.json"));
  const auto note = [](const char* text) { return QString::fromUtf8(text); };
  const struct {
    QByteArray file;
    QStringList notes;
  } cases[] = {
      {R"({"audiobook": {"chapter_pause_ms": 600001}})",
       {note("config.json：chapter_pause_ms 超出范围 0–600000，已使用默认值 1000")}},
      {R"({"audiobook": {"chapter_pause_ms": "long"}})",
       {note("config.json：chapter_pause_ms 超出范围 0–600000，已使用默认值 1000")}},
      {R"({"audiobook": {"loudness_lufs": -100, "true_peak_dbtp": -200}})",
       {note("config.json：loudness_lufs 超出范围 -30–-5，已使用默认值 关"),
        note("config.json：true_peak_dbtp 超出范围 -9–0，已使用默认值 -1.5")}},
      {R"({"audiobook": {"loudness_lufs": 1e308, "tail_silence_ms": 2147483647}})",
       {note("config.json：tail_silence_ms 超出范围 0–600000，已使用默认值 0"),
        note("config.json：loudness_lufs 超出范围 -30–-5，已使用默认值 关")}},
      {R"({"audiobook": {"m4b_kbps": 80}})",
       {note("config.json：m4b_kbps 不是可选值 64、96、128，已使用默认值 64")}},
      {R"({"pauses": {"sentence_ms": -1}, "synthesis": {"concurrency": 0}})",
       {note("config.json：sentence_ms 超出范围 0–3000，已使用默认值 200"),
        note("config.json：concurrency 超出范围 1–16，已使用默认值 4")}},
      {R"({"ui_state": {"sub_max_lines": 9, "video_bgm_db": 1e308, "open_after": 1}})",
       {note("config.json：sub_max_lines 超出范围 1–4，已使用默认值 2"),
        note("config.json：video_bgm_db 超出范围 -60–20，已使用默认值 -20"),
        note("config.json：open_after 类型不对，已使用默认值")}},
  };
  for (const auto& c : cases) {
    test::write_file(path, c.file);
    AppCfg cfg = AppCfg::load(path);
    EXPECT_EQ(enforce_config_ranges(cfg), c.notes) << c.file.toStdString();
    // The call above changes cfg in place, so this comparison has to come after it. Comparing the
    // whole struct also catches a change to a setting that the case does not mention.
    EXPECT_EQ(cfg, AppCfg{}) << c.file.toStdString();
  }

  // Values at the ends of their ranges are kept, without a word.
  test::write_file(path, R"({"audiobook": {"chapter_pause_ms": 0, "loudness_lufs": -30,
                                           "true_peak_dbtp": 0, "m4b_kbps": 128}})");
  AppCfg cfg = AppCfg::load(path);
  EXPECT_TRUE(enforce_config_ranges(cfg).isEmpty());
  // Each value kept here differs from its default in the lines above (1000, off, -1.5 and 64), so
  // a silent fallback would show. The two zeros must count as set values.
  EXPECT_EQ(cfg.audiobook.chapter_pause_ms, 0);
  EXPECT_EQ(cfg.audiobook.loudness_lufs, -30.0);
  EXPECT_EQ(cfg.audiobook.true_peak_dbtp, 0.0);
  EXPECT_EQ(cfg.audiobook.m4b_kbps, 128);
}

}  // namespace
}  // namespace vq
