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

}  // namespace
}  // namespace vq
