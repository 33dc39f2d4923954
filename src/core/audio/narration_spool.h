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

  // Ends the writing; the last chunk is measured. Throws AudioError when the disk took less
  // than was written.
  void complete();
  double integrated_lufs() const { return meter_.integrated_lufs(); }
  double true_peak() const { return meter_.true_peak(); }

  // Reads the spool back, chunk by chunk (PeakLimiter::kChunkFrames samples, the last one
  // shorter) with each chunk's true peak, through handles of its own: while the writing goes
  // on, or after complete(), and as many readers as wanted.
  class Follower {
   public:
    // From the first chunk: along with the writing for as long as it goes on, or only over what
    // is measured now. Throws AudioError.
    Follower(NarrationSpool& spool, bool only_what_is_measured_now);
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;
    // The next chunk and its true peak; false when no more is measured yet (after complete():
    // at the end). Throws AudioError.
    bool next(std::vector<int16_t>& chunk, double& true_peak);

   private:
    NarrationSpool& spool_;
    QFile pcm_;
    QFile peaks_;
    int64_t read_ = 0;    // chunks read
    int64_t limit_ = -1;  // chunks it may read; -1: whatever is measured
  };

 private:
  void measure_chunk(const int16_t* samples, int count);
  void write(QFile& file, const char* data, qint64 bytes);
  void write_peaks();
  void publish();

  QFile pcm_;
  QFile peaks_;
  LoudnessMeter meter_{true};
  std::vector<int16_t> pending_;  // under one chunk, waiting to be measured
  std::vector<float> peak_buffer_;
  int64_t frames_ = 0;
  bool completed_ = false;
  int64_t measured_chunks_ = 0;   // chunks whose peak is known
  int64_t published_chunks_ = 0;  // of those, the ones on disk with their peaks
};

}  // namespace vq
