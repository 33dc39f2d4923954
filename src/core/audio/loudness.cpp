/*
 * Wraps one mono libebur128 state: both add() overloads feed it, and the readings can be queried
 * at whatever point the stream has reached. A failed init or add throws AudioError, while a failed
 * query reads as silence: -HUGE_VAL for loudness, 0 for a peak. The free functions convert between
 * decibels and linear gain and measure a whole clip in one pass.
 */
#include "audio/loudness.h"

#include <cmath>

#include <ebur128.h>

namespace vq {

namespace {

ebur128_state* st(void* state) {
  return static_cast<ebur128_state*>(state);
}

}  // namespace

LoudnessMeter::LoudnessMeter(bool true_peak) : true_peak_(true_peak) {
  // The histogram keeps the gating blocks in a fixed table instead of a list that grows with
  // every 100 ms of audio.
  const int mode =
      EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM | (true_peak ? EBUR128_MODE_TRUE_PEAK : 0);
  // One channel, so a frame is one sample and add() can pass a span's size as the frame count.
  state_ = ebur128_init(1, AudioClip::kSampleRate, mode);
  if (!state_) throw AudioError(QStringLiteral("响度测量失败：内存不足"));
}

LoudnessMeter::~LoudnessMeter() {
  auto* state = st(state_);
  ebur128_destroy(&state);
}

void LoudnessMeter::add(std::span<const int16_t> samples) {
  if (samples.empty()) return;
  if (ebur128_add_frames_short(st(state_), samples.data(), samples.size()) != EBUR128_SUCCESS) {
    throw AudioError(QStringLiteral("响度测量失败"));
  }
}

void LoudnessMeter::add(std::span<const float> samples) {
  if (samples.empty()) return;
  if (ebur128_add_frames_float(st(state_), samples.data(), samples.size()) != EBUR128_SUCCESS) {
    throw AudioError(QStringLiteral("响度测量失败"));
  }
}

double LoudnessMeter::integrated_lufs() const {
  double out = -HUGE_VAL;
  if (ebur128_loudness_global(st(state_), &out) != EBUR128_SUCCESS) return -HUGE_VAL;
  return out;
}

double LoudnessMeter::true_peak() const {
  double out = 0;
  if (!true_peak_ || ebur128_true_peak(st(state_), 0, &out) != EBUR128_SUCCESS) return 0;
  return out;
}

double LoudnessMeter::last_true_peak() const {
  double out = 0;
  // libebur128 keeps this peak per add-frames call, so a caller that wants the peak of one block
  // must pass exactly that block in one add().
  if (!true_peak_ || ebur128_prev_true_peak(st(state_), 0, &out) != EBUR128_SUCCESS) return 0;
  return out;
}

LoudnessReading LoudnessMeter::reading() const {
  return {integrated_lufs(), linear_to_db(true_peak())};
}

LoudnessReading measure_loudness(const AudioClip& clip) {
  LoudnessMeter meter(true);
  meter.add(clip.samples());
  return meter.reading();
}

double loudness_gain(double measured_lufs, double target_lufs) {
  // Silence reads as -HUGE_VAL and would give an infinite gain. Otherwise -20 measured with -16
  // wanted is +4 dB, a factor of about 1.585.
  if (!std::isfinite(measured_lufs)) return 1.0;
  return db_to_linear(target_lufs - measured_lufs);
}

double db_to_linear(double db) {
  return std::pow(10.0, db / 20.0);
}

double linear_to_db(double linear) {
  return linear > 0 ? 20.0 * std::log10(linear) : -HUGE_VAL;
}

}  // namespace vq
