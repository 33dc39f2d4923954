#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "audio/audio_clip.h"

namespace vq {

// A quiet stretch of a clip, in whole milliseconds from the clip's first sample.
struct SilentSpan {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  bool operator==(const SilentSpan&) const = default;
};

// The stretches of at least `min_ms` whose every millisecond stays below `threshold_dbfs`
// (RMS of the millisecond's 48 frames against full scale). A speaker's breath between two
// clauses shows up here; the silence that pads a clip's ends does too.
std::vector<SilentSpan> find_silent_spans(const AudioClip& clip, int64_t min_ms = 120,
                                          double threshold_dbfs = -40.0);

// The quiet at the clip's two ends, however short: the span from its first sample to the first
// millisecond above `threshold_dbfs`, and from the last one to its end (each possibly empty;
// both the whole clip when it is quiet throughout).
std::pair<SilentSpan, SilentSpan> quiet_ends(const AudioClip& clip, double threshold_dbfs = -40.0);

}  // namespace vq
