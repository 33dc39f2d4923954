#include "audio/silence_scan.h"

#include <cmath>

namespace vq {

std::vector<SilentSpan> find_silent_spans(const AudioClip& clip, int64_t min_ms,
                                          double threshold_dbfs) {
  // Compare mean squares, so no square root or logarithm per millisecond.
  const double full_scale = 32768.0;
  const double limit =
      std::pow(10.0, threshold_dbfs / 10.0) * full_scale * full_scale * AudioClip::kFramesPerMs;
  const std::span<const int16_t> samples = clip.samples();
  const int64_t total_ms = clip.length_ms();

  std::vector<SilentSpan> spans;
  int64_t run_start = -1;
  for (int64_t ms = 0; ms <= total_ms; ++ms) {
    bool quiet = false;
    if (ms < total_ms) {
      double energy = 0.0;
      const int16_t* frame = samples.data() + ms * AudioClip::kFramesPerMs;
      for (int i = 0; i < AudioClip::kFramesPerMs; ++i) energy += double(frame[i]) * frame[i];
      quiet = energy < limit;
    }
    if (quiet && run_start < 0) run_start = ms;
    if (!quiet && run_start >= 0) {
      if (ms - run_start >= min_ms) spans.push_back({run_start, ms});
      run_start = -1;
    }
  }
  return spans;
}

}  // namespace vq
