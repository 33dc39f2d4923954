#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "video/video_renderer.h"

namespace vq {

// How far one file is, as a share of the time it takes and the time left, when a video may
// follow its synthesis: the two steps share the file by the time each is expected to take.
class FileProgress {
 public:
  struct Point {
    double fraction = 0;                  // of the whole file, 0 to 1
    std::optional<int64_t> remaining_ms;  // nothing while there is no pace to go by
    bool operator==(const Point&) const = default;
  };

  // `video_speed`: seconds of narration the render is expected to make per second, or nothing
  // when no video follows.
  explicit FileProgress(std::optional<double> video_speed) : video_speed_(video_speed) {}

  // While sentences are spoken: `elapsed_ms` since the file began, `done` of `total`
  // sentences, `narration_ms` of narration so far, and the synthesis's own estimate of its
  // rest.
  Point synthesis(int64_t elapsed_ms, int64_t done, int64_t total, int64_t narration_ms,
                  std::optional<int64_t> synthesis_left_ms) const;

  // While the video renders: synthesis took `synthesis_ms`, the render has run `render_ms`
  // and made `done` (0 to 1) of a narration of `narration_ms`.
  Point video(int64_t synthesis_ms, int64_t render_ms, double done, int64_t narration_ms) const;

 private:
  std::optional<double> video_speed_;
};

// The speed a render is expected to reach, in seconds of video per second: a still
// background costs little, a moving one is bounded by the encoder.
double expected_video_speed(bool moving_background, VideoEncoding encoding);

// The window's status line while a video renders, e.g.
// "第 1/2 个文件 · 生成视频 45% · 剩余约 0:00:12"; without the estimate while there is none.
QString video_status_line(int file, int files, int percent, std::optional<int64_t> remaining_ms);

}  // namespace vq
