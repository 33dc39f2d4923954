#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "audio/silence_scan.h"

namespace vq {

// A cue as the video step sees it: the text shown, its times in the narration, and where the
// spoken clip is quiet, so that a long cue can turn into several screens that follow the
// speech without reading the narration again.
struct TimedCue {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  QString text;
  std::vector<SilentSpan> pauses;  // narration milliseconds, inside [start_ms, end_ms]
  bool operator==(const TimedCue&) const = default;
};

}  // namespace vq
