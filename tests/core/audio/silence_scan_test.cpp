#include <gtest/gtest.h>

#include <cmath>

#include "audio/silence_scan.h"

using namespace vq;

namespace {

// Tone and quiet stretches laid end to end; a quiet stretch may carry a faint hiss.
AudioClip pattern(const std::vector<std::pair<int, bool>>& parts, int16_t hiss = 0) {
  std::vector<int16_t> samples;
  int64_t n = 0;
  for (const auto& [ms, loud] : parts) {
    for (int64_t i = 0; i < int64_t(ms) * AudioClip::kFramesPerMs; ++i, ++n) {
      const int16_t quiet = (n % 2) ? hiss : int16_t(-hiss);
      samples.push_back(loud ? int16_t(8000 * std::sin(double(n) * 0.05)) : quiet);
    }
  }
  return AudioClip::from_samples(std::move(samples));
}

}  // namespace

TEST(SilenceScan, FindsQuietStretchesOfTheMinimumLength) {
  // 300 ms tone, 150 ms pause, 200 ms tone, 100 ms pause (too short), 250 ms tone, 130 ms end.
  const AudioClip clip =
      pattern({{300, true}, {150, false}, {200, true}, {100, false}, {250, true}, {130, false}});
  const std::vector<SilentSpan> want{{300, 450}, {1000, 1130}};
  EXPECT_EQ(find_silent_spans(clip), want);
  EXPECT_EQ(find_silent_spans(clip, 90).size(), 3u);
}

TEST(SilenceScan, ThresholdSeparatesHissFromSpeech) {
  // A hiss of 100 (about -50 dBFS) is quiet at -40 dBFS and loud at -60 dBFS.
  const AudioClip clip = pattern({{200, true}, {200, false}, {200, true}}, 100);
  EXPECT_EQ(find_silent_spans(clip), (std::vector<SilentSpan>{{200, 400}}));
  EXPECT_TRUE(find_silent_spans(clip, 120, -60.0).empty());
}

TEST(SilenceScan, EmptyAndAllQuietClips) {
  EXPECT_TRUE(find_silent_spans(AudioClip()).empty());
  EXPECT_EQ(find_silent_spans(silence(500)), (std::vector<SilentSpan>{{0, 500}}));
}
