#pragma once

#include <cstdint>

#include "batch/run_snapshot.h"
#include "video/video_renderer.h"

namespace vq {

// The first screen of the video that a run of `snap` would make, as a still-frame render.
struct PreviewFrame {
  VideoJob job;       // no sound; one cue
  int64_t at_ms = 0;  // the moment shown
};

// The first cue of the first TXT file of the input (the whole cue, laid out as the video lays
// it out; "预览字幕示例" when there is none or it cannot be read), timed as if spoken at an even
// pace, over the run's background in its size, style and title card. With a title card the
// moment shown is one second in, when the title stands fully faded in.
PreviewFrame preview_frame(const RunSnapshot& snap);

}  // namespace vq
