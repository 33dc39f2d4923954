/*
 * Checks that decoding, joining and exporting audio keep time exactly. Input of several rates,
 * channel counts and formats is decoded to clips at one common rate, padded to whole milliseconds,
 * so that lengths in milliseconds can be summed without rounding and turned back into sample
 * offsets. The long test relies on this from decoding through concatenation to MP3 and back. The
 * others cover empty, damaged and misnamed input, a quiet stderr, and the files left after an
 * export succeeds or fails.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "audio/audio_clip.h"
#include "support/test_util.h"

using namespace vq;
using vq::test::make_encoded;
using vq::test::make_wav;

namespace {

// Expected frames after conversion to the common rate, rounded up to whole milliseconds.
int64_t whole_ms_frames(int64_t frames, int rate) {
  // Adding rate - 1 before the integer division rounds up. One frame at 24000 Hz gives (1000 +
  // 23999) / 24000 = 1 ms, not 0.
  const int64_t ms = (frames * 1000 + rate - 1) / rate;
  return ms * AudioClip::kFramesPerMs;
}

}  // namespace

TEST(AudioClip, DecodesWavOfAnyRateToWholeMilliseconds) {
  struct Case {
    int rate, channels;
    int64_t frames;
  };
  // Most lengths are a few frames off a whole millisecond, where the padding shows: 4801 frames at
  // 48000 Hz last just over 100 ms and become 101, and 8003 at 8000 Hz become 1001.
  const Case cases[] = {{16000, 1, 16000},  {22050, 1, 22050 * 3 / 2 + 7},
                        {24000, 1, 1},      {44100, 2, 44100},
                        {48000, 1, 4801},   {11025, 1, 11025},
                        {8000, 1, 8000 + 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.frames << " frames");
    const AudioClip clip = decode_bytes(make_wav(c.rate, c.channels, c.frames));
    EXPECT_EQ(clip.frame_count() % AudioClip::kFramesPerMs, 0);
    // Padding to whole milliseconds adds less than 1 ms; resampling may shift one frame.
    EXPECT_NEAR(clip.frame_count(), whole_ms_frames(c.frames, c.rate), AudioClip::kFramesPerMs);
  }
}

// A WAV with a header and no samples is valid and has length 0, unlike an empty byte array, which
// raises AudioError in the undecodable cases below.
TEST(AudioClip, ZeroSampleWavIsAnEmptyClip) {
  EXPECT_EQ(decode_bytes(make_wav(16000, 1, 0)).length_ms(), 0);
}

TEST(AudioClip, FormatComesFromContentNotName) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("speech.mp3"));
  vq::test::write_file(path, make_wav(16000, 1, 16000 * 2));  // WAV bytes in a ".mp3" file
  EXPECT_EQ(decode_file(path).length_ms(), 2000);
}

TEST(AudioClip, UndecodableInputRaises) {
  QTemporaryDir dir;
  const QString garbage = dir.filePath(QStringLiteral("x.mp3"));
  vq::test::write_file(garbage, QByteArray(5000, '\x7f'));
  EXPECT_THROW(decode_file(garbage), AudioError);
  EXPECT_THROW(decode_file(dir.filePath(QStringLiteral("missing.mp3"))), AudioError);
  EXPECT_THROW(decode_bytes(QByteArray()), AudioError);
  // 30 bytes stop inside the usual 44-byte WAV header, so the format is recognisable but cannot be
  // read.
  EXPECT_THROW(decode_bytes(make_wav(16000, 1, 100).left(30)), AudioError);
}

TEST(AudioClip, LibraryLogStaysOffStderr) {
  const QByteArray mp3 = make_encoded(QStringLiteral("mp3"), 24000, 1, 0.5);
  QByteArray damaged = mp3;
  // Only the stretch from a third to half of the file is overwritten, with the same bytes on every
  // run. The intact start lets decoding begin, so that the decoder meets the damage midway.
  for (qsizetype i = mp3.size() / 3; i < mp3.size() / 2; ++i)
    damaged[i] = static_cast<char>(i * 37);
  ::testing::internal::CaptureStderr();
  // Either outcome is accepted for the damaged file, a clip or an AudioError; what counts is that
  // nothing is printed.
  try {
    decode_bytes(damaged);
  } catch (const AudioError&) {
  }
  EXPECT_THROW(decode_bytes(QByteArray(5000, '\x7f')), AudioError);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(AudioClip, SilenceAndConcatenateKeepExactLengths) {
  EXPECT_EQ(silence(250).length_ms(), 250);
  EXPECT_EQ(silence(0).length_ms(), 0);
  // A negative length is treated as 0 rather than raising an error.
  EXPECT_EQ(silence(-5).length_ms(), 0);
  const AudioClip speech16 = decode_bytes(make_wav(16000, 1, 16000));
  const AudioClip speech44 = decode_bytes(make_wav(44100, 2, 44100 / 2));
  const AudioClip joined = concatenate({speech16, silence(200), speech44, silence(200)});
  EXPECT_EQ(joined.length_ms(), speech16.length_ms() + 200 + speech44.length_ms() + 200);
  // Joining no clips is an error, not an empty clip.
  EXPECT_THROW(concatenate({}), AudioError);
}

// Hundreds of clips of mixed formats: every cue start (running sum of lengths) is the exact
// sample offset of its clip in the narration, and the exported MP3 decodes back to exactly the
// narration's length.
TEST(AudioClip, MixedClipsKeepAnExactTimelineThroughMp3) {
  // The raw lengths are deliberately uneven: 16000 * 7 / 10 + 3 = 11203 frames last about 700.19
  // ms. Without padding to whole milliseconds such fractions would add up over 300 clips and shift
  // the later cues.
  const QByteArray sources[] = {
      make_wav(16000, 1, 16000 * 7 / 10 + 3),
      make_wav(22050, 1, 22050 / 3),
      make_encoded(QStringLiteral("mp3"), 24000, 1, 0.9),
      make_wav(44100, 2, 44100 * 4 / 10 + 11),
      make_encoded(QStringLiteral("mp3"), 16000, 1, 0.35),
  };
  std::vector<AudioClip> prepared;
  for (const QByteArray& bytes : sources) prepared.push_back(decode_bytes(bytes));

  const AudioClip pause = silence(200);
  std::vector<AudioClip> clips;
  std::vector<int64_t> starts_ms;
  std::vector<const AudioClip*> speech;
  int64_t cursor = 0;
  auto* rng = QRandomGenerator::global();
  for (int i = 0; i < 300; ++i) {
    const AudioClip& clip = prepared[rng->bounded(static_cast<int>(std::size(sources)))];
    starts_ms.push_back(cursor);
    // These pointers go into prepared, which must not grow from here on, since a reallocation
    // would leave them dangling.
    speech.push_back(&clip);
    clips.push_back(clip);
    clips.push_back(pause);
    cursor += clip.length_ms() + pause.length_ms();
  }
  const AudioClip narration = concatenate(clips);
  ASSERT_EQ(narration.length_ms(), cursor);

  const auto all = narration.samples();
  for (size_t i = 0; i < speech.size(); ++i) {
    const auto part = speech[i]->samples();
    const size_t offset = static_cast<size_t>(starts_ms[i]) * AudioClip::kFramesPerMs;
    ASSERT_TRUE(std::equal(part.begin(), part.end(), all.begin() + offset)) << "clip " << i;
  }

  QTemporaryDir dir;
  const QString mp3 = dir.filePath(QStringLiteral("narration.mp3"));
  export_mp3(narration, mp3);
  // MP3 encoding adds delay and padding of its own, so equal frame counts show that both are
  // removed again on decoding.
  EXPECT_EQ(decode_file(mp3).frame_count(), narration.frame_count());
  EXPECT_EQ(decoded_length_ms(mp3), narration.length_ms());  // counted, not held
  // Hidden files are listed too, so a temporary file left by the export would make the count 2.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(AudioClip, ExportReplacesAtomicallyAndLeavesNothingOnFailure) {
  QTemporaryDir dir;
  const QString target = dir.filePath(QStringLiteral("out.mp3"));
  vq::test::write_file(target, "old");
  export_mp3(silence(300), target);
  EXPECT_EQ(decode_file(target).length_ms(), 300);

  // The same target worked above, so it is the third argument that is refused here.
  EXPECT_THROW(export_mp3(silence(10), target, QStringLiteral("lots")), AudioError);
  const QString missing_dir = dir.filePath(QStringLiteral("no/such/folder/x.mp3"));
  EXPECT_THROW(export_mp3(silence(10), missing_dir), AudioError);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("out.mp3")});
}
