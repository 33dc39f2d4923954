#include "audio/peak_limiter.h"

#include <algorithm>
#include <cmath>

namespace vq {

namespace {

// A peak reaches its neighbours through the oversampling filter, and a chunk's measured peak
// may show in the next chunk: each chunk heeds the two on either side.
constexpr int64_t kReach = 2;
// The gain climbs back linearly, from no gain at all to the full one in this time, so that it
// is exactly the linear gain again soon after a loud stretch.
constexpr double kReleaseMs = 200.0;

}  // namespace

PeakLimiter::PeakLimiter(double gain, double ceiling)
    : gain_(gain), ceiling_(ceiling), release_((kChunkFrames / 48.0) / kReleaseMs) {}

void PeakLimiter::push(std::span<const int16_t> chunk, double true_peak,
                       std::vector<int16_t>& out) {
  Chunk c;
  c.samples.assign(chunk.begin(), chunk.end());
  c.peak = true_peak;
  const double peak = true_peak * gain_;
  c.allowed = peak > ceiling_ ? ceiling_ / peak : 1.0;
  chunks_.push_back(std::move(c));
  ++pushed_;
  settle(false);
  // A chunk goes out once the envelope of the one after it is known: the gain ramps across
  // each chunk between the values at its two edges.
  while (emitted_ + 1 < enveloped_) emit(emitted_, false, out);
}

void PeakLimiter::finish(std::vector<int16_t>& out) {
  settle(true);
  while (emitted_ < enveloped_) emit(emitted_, emitted_ + 1 == enveloped_, out);
}

void PeakLimiter::settle(bool finishing) {
  while (enveloped_ < pushed_ && (finishing || enveloped_ + kReach < pushed_)) {
    const int64_t from = std::max(first_, enveloped_ - kReach);
    const int64_t to = std::min(pushed_ - 1, enveloped_ + kReach);
    double lowest = 1.0;
    for (int64_t i = from; i <= to; ++i) lowest = std::min(lowest, at(i).allowed);
    const double released = std::min(1.0, previous_envelope_ + release_);
    const double envelope = std::min(lowest, released);
    at(enveloped_).envelope = envelope;
    previous_envelope_ = envelope;
    deepest_ = std::min(deepest_, envelope);
    ++enveloped_;
  }
}

void PeakLimiter::emit(int64_t index, bool last, std::vector<int16_t>& out) {
  Chunk& chunk = at(index);
  const double own = chunk.envelope;
  const double before = index > first_ ? at(index - 1).envelope : own;
  const double after = last ? own : at(index + 1).envelope;
  // Both edges are at most this chunk's own envelope, so every sample between is too.
  const double start = std::min(before, own);
  const double end = std::min(own, after);
  output_peak_ = std::max(output_peak_, chunk.peak * gain_ * std::max(start, end));
  const auto n = static_cast<double>(chunk.samples.size());
  for (size_t i = 0; i < chunk.samples.size(); ++i) {
    const double g = gain_ * (start + (end - start) * (static_cast<double>(i) / n));
    const double v = std::round(static_cast<double>(chunk.samples[i]) * g);
    out.push_back(static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0)));
  }
  ++emitted_;
  // Keep what later chunks still look at: kReach chunks back for the envelope, one for the edge.
  const int64_t keep_from = std::min(enveloped_ - kReach, emitted_ - 1);
  while (first_ < keep_from && !chunks_.empty()) {
    chunks_.pop_front();
    ++first_;
  }
}

}  // namespace vq
