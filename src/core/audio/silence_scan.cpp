/*
 * Splits a clip into whole milliseconds and calls one quiet when its energy is under a limit
 * worked out once per scan. quiet_ends() walks inward from both ends, while find_silent_spans()
 * goes through the clip once and keeps the long enough runs.
 */
#include "audio/silence_scan.h"

#include <cmath>

namespace vq {

namespace {

// The mean square of a quiet millisecond stays below this. Mean squares are compared, so no
// square root or logarithm is taken per millisecond.
double quiet_limit(double threshold_dbfs) {
  const double full_scale = 32768.0;
  // The frame count is a factor, so the limit compares with a plain sum of squares: at -40 dBFS
  // and 48 frames it is about 5,153,961, which a steady sample value of 327 passes under and 328
  // does not.
  return std::pow(10.0, threshold_dbfs / 10.0) * full_scale * full_scale * AudioClip::kFramesPerMs;
}

// Nothing here checks `ms`; callers keep it below length_ms().
bool quiet_at(std::span<const int16_t> samples, int64_t ms, double limit) {
  double energy = 0.0;
  const int16_t* frame = samples.data() + ms * AudioClip::kFramesPerMs;
  for (int i = 0; i < AudioClip::kFramesPerMs; ++i) energy += double(frame[i]) * frame[i];
  return energy < limit;
}

}  // namespace

std::pair<SilentSpan, SilentSpan> quiet_ends(const AudioClip& clip, double threshold_dbfs) {
  const double limit = quiet_limit(threshold_dbfs);
  const std::span<const int16_t> samples = clip.samples();
  const int64_t total_ms = clip.length_ms();
  int64_t head = 0;
  while (head < total_ms && quiet_at(samples, head, limit)) ++head;
  // Stopping at `head` keeps the spans apart: a quiet 500 ms clip gives {0, 500} and {500, 500}.
  int64_t tail = total_ms;
  while (tail > head && quiet_at(samples, tail - 1, limit)) --tail;
  return {{0, head}, {tail, total_ms}};
}

std::vector<SilentSpan> find_silent_spans(const AudioClip& clip, int64_t min_ms,
                                          double threshold_dbfs) {
  const double limit = quiet_limit(threshold_dbfs);
  const std::span<const int16_t> samples = clip.samples();
  const int64_t total_ms = clip.length_ms();

  std::vector<SilentSpan> spans;
  int64_t run_start = -1;
  // The extra step at total_ms counts as loud, which closes a run that lasts to the end.
  for (int64_t ms = 0; ms <= total_ms; ++ms) {
    const bool quiet = ms < total_ms && quiet_at(samples, ms, limit);
    if (quiet && run_start < 0) run_start = ms;
    if (!quiet && run_start >= 0) {
      if (ms - run_start >= min_ms) spans.push_back({run_start, ms});
      run_start = -1;
    }
  }
  return spans;
}

}  // namespace vq
