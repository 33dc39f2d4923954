/*
 * Runs synthesize_with_srt against a scripted backend whose clip lengths are set in advance, so
 * each cue time and the narration's length can be worked out by hand. The tests compare the
 * returned cues with those sums, look at the samples to see that sound and silence lie where the
 * cues say, and read back the requested texts to see what was asked and in which order.
 */
#include <gtest/gtest.h>
#include <algorithm>

#include "support/scripted_backend.h"
#include "tts/synthesis.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

// The range is half-open, and an empty one counts as silent. The cases without a pause rely on
// that, since one cue's end is then the next one's start.
bool all_silent(const AudioClip& clip, int64_t from_ms, int64_t to_ms) {
  const auto s = clip.samples().subspan(from_ms * AudioClip::kFramesPerMs,
                                        (to_ms - from_ms) * AudioClip::kFramesPerMs);
  return std::all_of(s.begin(), s.end(), [](int16_t v) { return v == 0; });
}

// With clips of 1500, 2300 and 800 ms and a 200 ms pause, the second cue starts at 1500 + 200 =
// 1700 and ends at 1700 + 2300 = 4000. The last clip gets a pause too, so 5000 becomes 5200. A
// negative pause counts as zero: 1500 + 2300 = 3800.
TEST(SynthesizeWithSrt, CuesAreRunningSumsOfClipsAndPauses) {
  const struct {
    QList<int64_t> lengths_ms;
    int pause_ms;
    QList<SrtEntry> expected;
    int64_t narration_ms;
  } cases[] = {
      {{1500, 2300, 800},
       200,
       {{1, 0, 1500, u"s1"_s}, {2, 1700, 4000, u"s2"_s}, {3, 4200, 5000, u"s3"_s}},
       5200},
      {{2000}, 200, {{1, 0, 2000, u"s1"_s}}, 2200},
      {{1500, 2300, 800},
       0,
       {{1, 0, 1500, u"s1"_s}, {2, 1500, 3800, u"s2"_s}, {3, 3800, 4600, u"s3"_s}},
       4600},
      {{1500, 2300}, -300, {{1, 0, 1500, u"s1"_s}, {2, 1500, 3800, u"s2"_s}}, 3800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pause_ms);
    auto backend = test::ScriptedBackend::with_lengths_ms(c.lengths_ms);
    QStringList sentences;
    for (int i = 1; i <= c.lengths_ms.size(); ++i) sentences.append(u"s%1"_s.arg(i));

    const auto [narration, entries] = synthesize_with_srt(backend, sentences, c.pause_ms);

    EXPECT_EQ(backend.texts(), sentences);
    EXPECT_EQ(entries, c.expected);
    EXPECT_EQ(narration.length_ms(), c.narration_ms);
    // Each pause lies between one cue's end and the next one's start (or the narration's end).
    for (qsizetype i = 0; i < entries.size(); ++i) {
      const int64_t gap_end = i + 1 < entries.size() ? entries[i + 1].start_ms : c.narration_ms;
      EXPECT_TRUE(all_silent(narration, entries[i].end_ms, gap_end)) << i;
      // The opposite check keeps a narration of nothing but zeros from passing.
      EXPECT_FALSE(all_silent(narration, entries[i].start_ms, entries[i].end_ms)) << i;
    }
  }
}

TEST(SynthesizeWithSrt, NoSentencesGiveHalfASecondOfSilence) {
  // The scripted clip is a full second, so 500 ms cannot have come from a request.
  auto backend = test::ScriptedBackend::with_lengths_ms({1000});
  const auto [narration, entries] = synthesize_with_srt(backend, {}, 200);
  EXPECT_EQ(narration.length_ms(), 500);
  EXPECT_TRUE(entries.isEmpty());
  EXPECT_TRUE(backend.texts().isEmpty());
}

TEST(SynthesizeWithSrt, FailingSentenceEndsTheCall) {
  auto backend = test::ScriptedBackend::with_lengths_ms({1000});
  backend.fail_on_call(2, u"服务返回错误"_s);
  try {
    synthesize_with_srt(backend, {u"一"_s, u"二"_s, u"三"_s});
    ADD_FAILURE() << "no error";
  } catch (const TtsError& e) {
    EXPECT_EQ(e.message(), u"服务返回错误"_s);
  }
  // The third sentence is missing because the failure stops the loop before it is requested.
  EXPECT_EQ(backend.texts(), (QStringList{u"一"_s, u"二"_s}));
}

}  // namespace
}  // namespace vq
