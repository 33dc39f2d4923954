#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cmath>

#include "audio/audio_clip.h"
#include "audio/loudness.h"
#include "publish/narration_outputs.h"
#include "publish/output_set.h"
#include "tts/timed_script.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

// One second of something like speech at `level` (of full scale): three tone syllables with
// gaps, and a short bright click that only the limiter can hold down at a loud target.
AudioClip second_of_speech(double level, int n) {
  std::vector<int16_t> out(48000, 0);
  for (int syllable = 0; syllable < 3; ++syllable) {
    const double hz = 180.0 + 40.0 * ((n + syllable) % 5);
    for (int i = 0; i < 48 * 250; ++i) {
      const size_t at = static_cast<size_t>(syllable * 48 * 320 + i);
      out[at] =
          static_cast<int16_t>(std::lround(32767.0 * level * std::sin(2 * M_PI * hz * i / 48000)));
    }
  }
  for (int i = 0; i < 48 * 4; ++i) {
    out[static_cast<size_t>(48 * 990 + i)] = static_cast<int16_t>(
        std::lround(32767.0 * std::min(0.9, level * 6) * std::sin(2 * M_PI * 3000.0 * i / 48000)));
  }
  return AudioClip::from_samples(std::move(out));
}

struct Case {
  const char* name;
  double target_lufs;
  double later_level;  // from the 30th second on
  bool kept_streamed;
};

TEST(NarrationOutputs, LongNarrationsAreEncodedWhileTheyStreamAtTheGainOfTheirStart) {
  // The gain is set once the level holds for three readings 5 s apart (after 15 s of 60). A
  // voice that keeps its level keeps what was encoded on the way; one that turns louder is made
  // again with the gain of the whole.
  for (const Case& c :
       {Case{"steady, limited", -12.0, 0.1, true}, Case{"steady, never limited", -23.0, 0.1, true},
        Case{"louder later", -12.0, 0.3, false}}) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    NarrationPlan plan;
    plan.mp3 = dir.filePath(u"book.mp3"_s);
    plan.m4b = dir.filePath(u"book.m4b"_s);
    plan.chapters_dir = dir.filePath(u"book_chapters"_s);
    plan.chapter_titles = {u"一"_s, u"二"_s, u"三"_s};
    plan.loudness = LoudnessTarget{c.target_lufs, -1.5};
    plan.early_gain_after_ms = 20000;
    plan.early_gain_step_ms = 5000;
    NarrationOutputs outputs(plan);

    TimedScript timed;
    for (int s = 0; s < 60; ++s) {
      if (s % 20 == 0) {
        if (s > 0) outputs.chapter_starts(s / 20);
        timed.chapters.push_back({plan.chapter_titles[s / 20], s, s * 1000});
      }
      timed.cues.push_back({s * 1000, s * 1000 + 1000, u"句"_s});
      timed.cues.back().chapter = s / 20;
      outputs.append(second_of_speech(s < 30 ? 0.1 : c.later_level, s));
    }
    timed.length_ms = 60000;
    const std::optional<LoudnessReading> reading = outputs.finish(timed);
    ASSERT_TRUE(reading);
    EXPECT_EQ(outputs.encoded_while_streaming(), c.kept_streamed);
    EXPECT_NEAR(reading->integrated_lufs, c.target_lufs,
                c.kept_streamed ? NarrationOutputs::kEarlyGainToleranceLu : 0.1);
    EXPECT_LE(reading->true_peak_dbtp, -1.5 + 0.05);

    OutputSet files;
    outputs.stage(files, plan.m4b, plan.chapters_dir);
    files.commit();

    for (const QString& path : {plan.mp3, plan.m4b}) {
      const AudioClip audio = decode_file(path);
      // AAC may pad its last frame of 1,024 samples (at 64 kbit/s, 24,000 a second).
      EXPECT_NEAR(audio.length_ms(), 60000, 43) << path.toStdString();
      const LoudnessReading r = measure_loudness(audio);
      EXPECT_NEAR(r.integrated_lufs, reading->integrated_lufs, 0.5) << path.toStdString();
      EXPECT_LE(r.true_peak_dbtp, -1.0) << path.toStdString();
    }
    // The chapter files begin where the chapters do, to the millisecond.
    const QDir chapters(plan.chapters_dir);
    const QStringList mp3s = chapters.entryList({u"*.mp3"_s}, QDir::Files, QDir::Name);
    ASSERT_EQ(mp3s.size(), 3);
    for (const QString& mp3 : mp3s) {
      EXPECT_EQ(decode_file(chapters.filePath(mp3)).length_ms(), 20000) << mp3.toStdString();
    }
  }
}

}  // namespace
}  // namespace vq
