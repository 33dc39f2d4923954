#include "batch/progress_estimate.h"

#include <gtest/gtest.h>

namespace vq {
namespace {

TEST(ProgressEstimate, FollowsTheRecentPace) {
  ProgressEstimate e;
  EXPECT_FALSE(e.remaining_ms(100));
  e.record(0, 0);
  EXPECT_FALSE(e.remaining_ms(100));  // no pace yet
  e.record(10'000, 10);               // 1 s per sentence
  EXPECT_EQ(e.remaining_ms(100), 90'000);
  // Cache hits at the start fade out of the window: a minute later only the new pace counts.
  e.record(20'000, 60);  // 50 sentences in 10 s
  e.record(80'000, 70);  // then 1 s each again
  e.record(140'000, 130);
  EXPECT_EQ(e.remaining_ms(1130), 1000 * 1000);
  e.record(150'000, 1130);
  EXPECT_EQ(e.remaining_ms(1130), 0);
  // A new file starts from scratch.
  e.record(151'000, 1);
  EXPECT_FALSE(e.remaining_ms(10));
}

TEST(ProgressEstimate, TextsOfTheRemainingTime) {
  const struct {
    int64_t ms;
    bool with_hours;
    const char* text;
  } cases[] = {
      {0, false, "0:00"},         {999, false, "0:01"},        {59'001, false, "1:00"},
      {754'000, false, "12:34"},  {3'599'000, false, "59:59"}, {3'600'000, false, "1:00:00"},
      {754'000, true, "0:12:34"}, {-5, false, "0:00"},         {36'000'000, false, "10:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_remaining(c.ms, c.with_hours).toStdString(), c.text) << c.ms;
  }
  EXPECT_EQ(sentence_status_line(2, 5, 1234, 10000, 754'000).toStdString(),
            "第 2/5 个文件 · 第 1234/10000 句 · 剩余约 0:12:34");
  EXPECT_EQ(sentence_status_line(1, 1, 3, 10, std::nullopt).toStdString(),
            "第 1/1 个文件 · 第 3/10 句");
  // While the service throttles the estimate means nothing: the line says why it waits.
  EXPECT_EQ(sentence_status_line(2, 5, 1234, 10000, 754'000, 3, 12, true).toStdString(),
            "第 2/5 个文件 · 第 3/12 章 · 第 1234/10000 句 · 服务限流，等待中…");
  EXPECT_EQ(remaining_text(754'000).toStdString(), "剩余约 0:12:34");
}

// What a user saw: the bar full at "视频 1%" and then back, and the time left jumping from 0:04
// to 0:37 within one step.
TEST(ShownProgress, BarNeverGoesBackAndTimeLeftOnlyFallsWithinAStep) {
  using Step = ShownProgress::Step;
  ShownProgress shown;
  shown.start(2);
  const struct {
    int done_files;
    Step step;
    double fraction;
    std::optional<int64_t> remaining_ms;
    double bar;
    std::optional<int64_t> shown_ms;
  } steps[] = {
      {0, Step::speech, 0.2, std::nullopt, 0.1, std::nullopt},
      {0, Step::speech, 0.4, 60'000, 0.2, 60'000},
      {0, Step::speech, 0.5, 4'000, 0.25, 4'000},
      {0, Step::speech, 0.6, 37'000, 0.3, 4'000},  // the jump up is not shown
      {0, Step::speech, 0.98, std::nullopt, 0.49, 4'000},
      {0, Step::video, 0.01, 30'000, 0.49, 30'000},  // a new step: the bar holds, the time restarts
      {0, Step::video, 0.5, 12'000, 0.49, 12'000},
      {0, Step::video, 0.99, 1'000, 0.495, 1'000},
      {1, Step::speech, 0.1, 50'000, 0.55, 50'000},  // the next file starts afresh
  };
  for (const auto& s : steps) {
    shown.update(s.done_files, s.step, s.fraction, s.remaining_ms);
    EXPECT_DOUBLE_EQ(shown.done(), s.bar) << s.fraction;
    EXPECT_EQ(shown.remaining_ms(), s.shown_ms) << s.fraction;
  }
  shown.files_done(2);
  EXPECT_DOUBLE_EQ(shown.done(), 1.0);
  EXPECT_FALSE(shown.remaining_ms());
}

}  // namespace
}  // namespace vq
