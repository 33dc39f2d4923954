#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace vq {

// One linear gain plus a true-peak limiter, over audio that arrives in chunks of kChunkFrames
// samples (the last may be shorter), each with the true peak it had before the gain. The
// limiter only ever lowers the gain, smoothly, where a chunk or its neighbours would pass the
// ceiling; it never delays or moves a sample: output sample n is input sample n times its
// gain. Memory holds a few chunks, whatever the length.
class PeakLimiter {
 public:
  static constexpr int kChunkFrames = 480;  // 10 ms at 48 kHz

  // `gain` and `ceiling` are linear (1.0 = full scale).
  PeakLimiter(double gain, double ceiling);

  // Takes the next chunk and appends whatever output is ready to `out` (it lags a few chunks
  // behind, for the look-ahead).
  void push(std::span<const int16_t> chunk, double true_peak, std::vector<int16_t>& out);
  // Appends the rest of the output.
  void finish(std::vector<int16_t>& out);

  // The lowest gain the limiter applied on top of the linear one (1 when it never acted).
  double deepest_reduction() const { return deepest_; }
  // The true peak of the output so far (linear), from each chunk's measured peak and the gain
  // it got: what a meter would read, without oversampling the audio again.
  double output_peak() const { return output_peak_; }

 private:
  struct Chunk {
    std::vector<int16_t> samples;
    double peak = 0;      // its true peak before the gain
    double allowed = 1;   // the most gain this chunk itself allows
    double envelope = 1;  // after the look-ahead minimum and the release
  };
  Chunk& at(int64_t index) { return chunks_[static_cast<size_t>(index - first_)]; }
  void settle(bool finishing);
  void emit(int64_t index, bool last, std::vector<int16_t>& out);

  double gain_;
  double ceiling_;
  double release_;  // how much the gain may climb back per chunk
  std::deque<Chunk> chunks_;
  int64_t first_ = 0;      // index of chunks_.front()
  int64_t pushed_ = 0;     // chunks taken so far
  int64_t enveloped_ = 0;  // chunks whose envelope is known
  int64_t emitted_ = 0;    // chunks written out
  double previous_envelope_ = 1;
  double deepest_ = 1;
  double output_peak_ = 0;
};

}  // namespace vq
