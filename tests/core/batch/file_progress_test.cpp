#include "batch/file_progress.h"

#include <gtest/gtest.h>

namespace vq {
namespace {

TEST(FileProgress, SynthesisAloneFollowsTheSentences) {
  const FileProgress alone(std::nullopt);
  EXPECT_EQ(alone.synthesis(1000, 5, 10, 30'000, 1000), (FileProgress::Point{0.5, 1000}));
  EXPECT_EQ(alone.synthesis(1000, 0, 10, 0, std::nullopt), (FileProgress::Point{0, std::nullopt}));
}

TEST(FileProgress, SynthesisAndVideoShareTheFileByTheirTime) {
  // Half the sentences in 10 s, 10 s to go; 60 s of narration so far, 120 s in all, which a
  // render at 12 times real time makes in 10 s: the file is a third done, 20 s are left.
  const FileProgress with_video(12.0);
  const FileProgress::Point speaking = with_video.synthesis(10'000, 5, 10, 60'000, 10'000);
  EXPECT_NEAR(speaking.fraction, 1 / 3.0, 1e-9);
  EXPECT_EQ(speaking.remaining_ms, 20'000);
  // Without a pace yet, the share still moves with the time spent; the time left is unknown.
  const FileProgress::Point early = with_video.synthesis(10'000, 5, 10, 60'000, std::nullopt);
  EXPECT_NEAR(early.fraction, 10 / 30.0, 1e-9);
  EXPECT_EQ(early.remaining_ms, std::nullopt);
  EXPECT_EQ(with_video.synthesis(50, 0, 10, 0, std::nullopt).fraction, 0);

  // The render starts from the expected speed, then follows its own pace.
  const FileProgress::Point starting = with_video.video(20'000, 0, 0, 120'000);
  EXPECT_NEAR(starting.fraction, 20 / 30.0, 1e-9);
  EXPECT_EQ(starting.remaining_ms, 10'000);
  const FileProgress::Point slow = with_video.video(20'000, 10'000, 0.25, 120'000);
  EXPECT_NEAR(slow.fraction, 30 / 60.0, 1e-9);
  EXPECT_EQ(slow.remaining_ms, 30'000);
  EXPECT_EQ(with_video.video(20'000, 40'000, 1.0, 120'000), (FileProgress::Point{1.0, 0}));
}

TEST(FileProgress, StatusLineOfTheRender) {
  EXPECT_EQ(video_status_line(1, 2, 45, 12'000).toStdString(),
            "第 1/2 个文件 · 生成视频 45% · 剩余约 0:00:12");
  EXPECT_EQ(video_status_line(1, 1, 0, std::nullopt).toStdString(), "第 1/1 个文件 · 生成视频 0%");
  EXPECT_EQ(video_status_line(1, 1, 100, 0).toStdString(), "第 1/1 个文件 · 生成视频 100%");
}

}  // namespace
}  // namespace vq
