/*
 * Checks that narration written piece by piece equals an MP3 exported from the joined clips, and
 * that an abandoned writer leaves its target alone. The first test sends the same clips both ways,
 * through concatenate and export_mp3 and through NarrationWriter, then compares bytes and decoded
 * length. The writer replaces its target in finish(); destroying it earlier discards the work.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>

#include "audio/narration_writer.h"
#include "support/test_util.h"

namespace vq {
namespace {

// Clips whose lengths do not line up with the encoder's frames, with pauses between them.
std::vector<AudioClip> pieces() {
  std::vector<AudioClip> out;
  // The clips of 37, 5 and 410 ms are followed by a 200 ms pause; 0, 1203, 24 and 999 divide by 3
  // and get an empty one, so some clips meet without a gap.
  for (int64_t ms : {37, 0, 1203, 5, 410, 24, 999}) {
    out.push_back(ms == 0 ? AudioClip()
                          : decode_bytes(test::make_wav(48000, 1, ms * 48, 300.0 + ms)));
    out.push_back(silence(ms % 3 == 0 ? 0 : 200));
  }
  return out;
}

TEST(NarrationWriter, StreamingGivesTheWholeNarrationExportByteForByte) {
  QTemporaryDir dir;
  const QString whole = dir.filePath(QStringLiteral("whole.mp3"));
  const QString streamed = dir.filePath(QStringLiteral("streamed.mp3"));
  const std::vector<AudioClip> clips = pieces();
  const AudioClip joined = concatenate(clips);
  export_mp3(joined, whole);

  test::write_file(streamed, "older narration");
  {
    NarrationWriter writer(streamed);
    for (const AudioClip& clip : clips) writer.append(clip);
    writer.append_silence(0);
    EXPECT_EQ(writer.length_ms(), joined.length_ms());
    // Nothing replaces the target before the end.
    EXPECT_EQ(test::read_file(streamed), "older narration");
    writer.finish();
  }
  EXPECT_EQ(test::read_file(streamed), test::read_file(whole));
  const AudioClip back = decode_file(streamed);
  ASSERT_EQ(back.frame_count(), joined.frame_count());
  // Hidden entries are counted too, so a leftover working file would make this more than the two
  // MP3s.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST(NarrationWriter, DroppedBeforeTheEndLeavesNothing) {
  QTemporaryDir dir;
  const QString target = dir.filePath(QStringLiteral("a.mp3"));
  test::write_file(target, "older narration");
  {
    NarrationWriter writer(target);
    writer.append_silence(5000);
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("a.mp3")});
  EXPECT_EQ(test::read_file(target), "older narration");
  EXPECT_THROW(NarrationWriter(dir.filePath(QStringLiteral("missing/b.mp3"))), AudioError);
  EXPECT_THROW(NarrationWriter(target, QStringLiteral("fast")), AudioError);
}

}  // namespace
}  // namespace vq
