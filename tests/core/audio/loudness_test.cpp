#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <vector>

#include "audio/loudness.h"
#include "audio/narration_spool.h"
#include "audio/peak_limiter.h"

namespace vq {
namespace {

// A 1 kHz tone at `amplitude` (of full scale) for `ms`.
std::vector<int16_t> tone(double amplitude, int ms, double hz = 1000.0) {
  std::vector<int16_t> out(static_cast<size_t>(ms) * 48);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<int16_t>(
        std::lround(32767.0 * amplitude * std::sin(2 * M_PI * hz * i / 48000.0)));
  }
  return out;
}

TEST(Loudness, MeasuresAToneAndFindsTheGainToATarget) {
  // A full-scale sine reads -3.01 LUFS at 1 kHz; -20 dB of it reads -23.
  const std::vector<int16_t> quiet = tone(0.1, 3000);
  LoudnessMeter meter(true);
  meter.add(quiet);
  EXPECT_NEAR(meter.integrated_lufs(), -23.0, 0.1);
  EXPECT_NEAR(linear_to_db(meter.true_peak()), -20.0, 0.1);
  EXPECT_NEAR(linear_to_db(loudness_gain(meter.integrated_lufs(), -16.0)), 7.0, 0.15);
  EXPECT_EQ(loudness_gain(-HUGE_VAL, -16.0), 1.0);  // silence stays silence
  EXPECT_EQ(measure_loudness(silence(1000)).integrated_lufs, -HUGE_VAL);
}

// The tone through the spool and the limiter, sliced as clips would arrive.
std::vector<int16_t> through_limiter(const std::vector<int16_t>& input, double gain, double ceiling,
                                     const QString& near) {
  NarrationSpool spool(near);
  for (size_t at = 0; at < input.size();) {
    const size_t n = std::min<size_t>(input.size() - at, 777 + at % 1000);
    spool.append(std::span<const int16_t>(input.data() + at, n));
    at += n;
  }
  spool.complete();
  NarrationSpool::Follower reader(spool, true);
  PeakLimiter limiter(gain, ceiling);
  std::vector<int16_t> chunk;
  std::vector<int16_t> out;
  double peak = 0;
  while (reader.next(chunk, peak)) limiter.push(chunk, peak, out);
  limiter.finish(out);
  return out;
}

TEST(Loudness, LimiterHoldsTheCeilingAndMovesNoSample) {
  QTemporaryDir dir;
  std::vector<int16_t> input = tone(0.4, 1000);
  const std::vector<int16_t> burst = tone(0.95, 60, 3000.0);
  input.insert(input.end(), burst.begin(), burst.end());
  const std::vector<int16_t> after = tone(0.4, 1000);
  input.insert(input.end(), after.begin(), after.end());

  const double gain = 2.0;  // the quiet part reaches 0.8, the burst would reach 1.9
  const double ceiling = db_to_linear(-1.5);
  const std::vector<int16_t> out =
      through_limiter(input, gain, ceiling, dir.filePath(QStringLiteral("n.mp3")));
  ASSERT_EQ(out.size(), input.size());

  LoudnessMeter meter(true);
  meter.add(out);
  EXPECT_LE(linear_to_db(meter.true_peak()), -1.4);
  // Away from the burst the gain is the plain linear one, sample for sample: nothing is delayed.
  for (size_t i = 0; i < 48 * 800; ++i) {
    ASSERT_EQ(out[i], static_cast<int16_t>(std::lround(input[i] * gain))) << i;
  }
  const size_t tail = input.size() - 48 * 500;
  for (size_t i = tail; i < input.size(); ++i) {
    ASSERT_EQ(out[i], static_cast<int16_t>(std::lround(input[i] * gain))) << i;
  }

  // Below the ceiling the limiter never acts.
  const std::vector<int16_t> calm =
      through_limiter(tone(0.2, 500), 2.0, ceiling, dir.filePath(QStringLiteral("c.mp3")));
  const std::vector<int16_t> calm_in = tone(0.2, 500);
  for (size_t i = 0; i < calm.size(); ++i) {
    ASSERT_EQ(calm[i], static_cast<int16_t>(std::lround(calm_in[i] * 2.0))) << i;
  }
}

}  // namespace
}  // namespace vq
