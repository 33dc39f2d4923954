#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "audio/audio_clip.h"

namespace vq {

// An EBU R128 reading of a narration.
struct LoudnessReading {
  double integrated_lufs = -HUGE_VAL;  // -HUGE_VAL for silence
  double true_peak_dbtp = -HUGE_VAL;
};

// Measures audio in the narration's common format (48 kHz mono) as it streams past, with
// libebur128; its memory does not grow with the length. Samples are 16-bit, or float in
// [-1, 1].
class LoudnessMeter {
 public:
  // With `true_peak` the meter also finds the true peak (4× oversampled), which costs more.
  explicit LoudnessMeter(bool true_peak);
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  void add(std::span<const int16_t> samples);
  void add(std::span<const float> samples);

  // Integrated loudness in LUFS; -HUGE_VAL while nothing above the gate has been heard.
  double integrated_lufs() const;
  // Linear true peak (1.0 = full scale) of everything added, and of the last add() alone.
  // Only with `true_peak`.
  double true_peak() const;
  double last_true_peak() const;

  LoudnessReading reading() const;

 private:
  void* state_ = nullptr;  // ebur128_state, whose header stays in the .cpp
  bool true_peak_ = false;
};

// The loudness of a clip (any length; the video's mix, a narration held whole).
LoudnessReading measure_loudness(const AudioClip& clip);

// What a run aims at: integrated loudness and the highest true peak allowed.
struct LoudnessTarget {
  double lufs = -16.0;
  double true_peak_dbtp = -1.5;
  bool operator==(const LoudnessTarget&) const = default;
};

// The one linear gain that brings audio measured at `measured_lufs` to `target_lufs`; 1 for
// silence (nothing to bring anywhere).
double loudness_gain(double measured_lufs, double target_lufs);

double db_to_linear(double db);
double linear_to_db(double linear);  // -HUGE_VAL for 0

}  // namespace vq
