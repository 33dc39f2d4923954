#pragma once

#include <QFile>
#include <QString>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/loudness.h"

namespace vq {

// The narration kept as raw samples in a hidden temporary file beside `near`, while it is
// measured: its integrated loudness and, per PeakLimiter chunk, its true peak (kept in a second
// file). Both files go with the spool. This is what lets a loudness target be met with one
// gain for the whole narration without holding it in memory.
class NarrationSpool {
 public:
  // Throws AudioError when the files cannot be made.
  explicit NarrationSpool(const QString& near);
  ~NarrationSpool();
  NarrationSpool(const NarrationSpool&) = delete;
  NarrationSpool& operator=(const NarrationSpool&) = delete;

  void append(std::span<const int16_t> samples);
  void append_silence(int64_t frames);
  int64_t frame_count() const { return frames_; }

  // Ends the writing. Throws AudioError when the disk took less than was written.
  void complete();
  double integrated_lufs() const { return meter_.integrated_lufs(); }
  double true_peak() const { return meter_.true_peak(); }

  // Reading back, after complete(): the next chunk (PeakLimiter::kChunkFrames samples, the
  // last one shorter) and its true peak; false at the end. Throws AudioError.
  bool read_chunk(std::vector<int16_t>& chunk, double& true_peak);
  // Back to the first chunk, to read it all once more. Throws AudioError.
  void rewind();

 private:
  void measure_chunk(const int16_t* samples, int count);
  void write(QFile& file, const char* data, qint64 bytes);

  QFile pcm_;
  QFile peaks_;
  LoudnessMeter meter_{true};
  std::vector<int16_t> pending_;  // under one chunk, waiting to be measured
  std::vector<float> peak_buffer_;
  int64_t frames_ = 0;
  bool reading_ = false;
};

}  // namespace vq
