/*
 * Blends the time spent on synthesis and on the video render into one completion share and a time
 * left for a file. The expected render speed given at construction decides how the two steps split
 * the file; without one, synthesis fills it alone. Nothing is remembered between calls, so the
 * caller passes running totals each time.
 */
#include "batch/file_progress.h"

#include "batch/progress_estimate.h"

#include <algorithm>
#include <cmath>

namespace vq {

namespace {

// Before the render has made this much, its own pace says little.
constexpr double kPaceFrom = 0.05;
constexpr int64_t kPaceAfterMs = 500;

int64_t rounded(double ms) {
  return static_cast<int64_t>(std::llround(std::max(0.0, ms)));
}

}  // namespace

FileProgress::Point FileProgress::synthesis(int64_t elapsed_ms, int64_t done, int64_t total,
                                            int64_t narration_ms,
                                            std::optional<int64_t> synthesis_left_ms) const {
  Point point;
  const double share = total > 0 ? std::clamp(double(done) / double(total), 0.0, 1.0) : 0.0;
  if (!video_speed_) {
    point.fraction = share;
    point.remaining_ms = synthesis_left_ms;
    return point;
  }
  // Nothing to extrapolate from yet, and a zero share would divide by zero below.
  if (done <= 0 || total <= 0) return point;
  // With 5 of 20 sentences after 10 s and no estimate, synthesis should take 40 s. If those
  // sentences gave 30 s of narration, the whole is 120 s, which at speed 12 renders in 10 s: the
  // fraction is 10 / 50 = 0.2.
  const double synthesis_ms =
      synthesis_left_ms ? double(elapsed_ms + *synthesis_left_ms) : double(elapsed_ms) / share;
  const double video_ms = double(narration_ms) / share / *video_speed_;
  point.fraction =
      std::clamp(double(elapsed_ms) / std::max(1.0, synthesis_ms + video_ms), 0.0, 1.0);
  if (synthesis_left_ms) point.remaining_ms = rounded(double(*synthesis_left_ms) + video_ms);
  return point;
}

FileProgress::Point FileProgress::video(int64_t synthesis_ms, int64_t render_ms, double done,
                                        int64_t narration_ms) const {
  const double speed = video_speed_.value_or(1.0);
  const double made = std::clamp(done, 0.0, 1.0);
  // A quarter made in 2000 ms gives 8000 in total. Until both thresholds are met the expected
  // speed stands in, held at or above the time already run.
  const double render_total = made >= kPaceFrom && render_ms >= kPaceAfterMs
                                  ? double(render_ms) / made
                                  : std::max(double(render_ms), double(narration_ms) / speed);
  Point point;
  point.remaining_ms = rounded(render_total - double(render_ms));
  point.fraction = std::clamp(
      double(synthesis_ms + render_ms) / std::max(1.0, double(synthesis_ms) + render_total), 0.0,
      1.0);
  // A render finished before the thresholds would otherwise still show time left.
  if (made >= 1.0) point = {1.0, 0};
  return point;
}

double expected_video_speed(bool moving_background, VideoEncoding encoding) {
  // Measured on a two-core machine at 1080x1920, for the fast, balanced and high choices.
  static constexpr double kStill[] = {14, 12, 3};
  static constexpr double kMoving[] = {4, 2, 0.8};
  // The tables are indexed by the enum's numeric order.
  const int i = std::clamp(static_cast<int>(encoding), 0, 2);
  return moving_background ? kMoving[i] : kStill[i];
}

QString video_status_line(int file, int files, int percent, std::optional<int64_t> remaining_ms) {
  QString line = QStringLiteral("第 %1/%2 个文件 · 生成视频 %3%").arg(file).arg(files).arg(percent);
  if (remaining_ms && percent < 100) {
    line += QStringLiteral(" · ") + remaining_text(*remaining_ms);
  }
  return line;
}

}  // namespace vq
