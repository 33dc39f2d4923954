/*
 * Runs real espeak synthesis and checks how settings, errors and word times come out. The mapping
 * test reads the computed numbers without speaking; the others synthesise short texts and measure
 * the audio or the file. Lengths are checked by comparison or against loose bounds, not as exact
 * values.
 */
#include <gtest/gtest.h>
#include <QTemporaryDir>

#include "espeak_backend.h"
#include "support/test_util.h"
#include "tts/factory.h"

using namespace vq;

TEST(Espeak, RateAndVolumeMapping) {
  // The percentage scales 175 words per minute and an amplitude of 100, then the result is rounded
  // and limited. "+50%" gives 262.5, so 263; "+300%" would give 700 and 400 but stops at 450 and
  // 200; "-100%" stops at 80 words per minute. Unreadable text counts as no change.
  const struct {
    const char* text;
    int wpm, amplitude;
  } cases[] = {
      {"+0%", 175, 100},   {"+50%", 263, 150}, {"-50%", 88, 50}, {"-100%", 80, 0},
      {"+300%", 450, 200}, {"abc", 175, 100},  {"", 175, 100},   {"+10.5%", 193, 111},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const QString text = QString::fromUtf8(c.text);
    EspeakBackend backend({{QStringLiteral("rate"), text}, {QStringLiteral("volume"), text}});
    EXPECT_EQ(backend.words_per_minute(), c.wpm);
    EXPECT_EQ(backend.amplitude(), c.amplitude);
  }
}

TEST(Espeak, SpeaksMandarinByDefaultAndRejectsUnknownVoices) {
  auto backend = create_backend(QStringLiteral("espeak"));
  EXPECT_EQ(backend->voice, QStringLiteral("cmn"));
  const AudioClip clip = backend->tts_to_audiosegment(QStringLiteral("今天天气很好。"));
  EXPECT_GT(clip.length_ms(), 300);

  QTemporaryDir dir;
  const QString out = dir.filePath(QStringLiteral("x.wav"));
  // An unknown voice must not make construction throw, as this call stands outside the try block;
  // the error is due when speech is made.
  auto unknown = create_backend(QStringLiteral("espeak"),
                                {{QStringLiteral("voice"), QStringLiteral("no-such-voice")}});
  try {
    unknown->tts_to_file(QStringLiteral("你好"), out);
    FAIL() << "expected an error";
  } catch (const TtsError& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("no-such-voice")));
  }
  // A failed synthesis must leave no output file behind.
  EXPECT_FALSE(QFileInfo::exists(out));
}

TEST(Espeak, FasterRateGivesShorterSpeech) {
  // Voice and text are the same for both, so only the rate can change the length: 105 against 350
  // words per minute.
  auto slow =
      create_backend(QStringLiteral("espeak"), {{QStringLiteral("voice"), QStringLiteral("en-us")},
                                                {QStringLiteral("rate"), QStringLiteral("-40%")}});
  auto fast =
      create_backend(QStringLiteral("espeak"), {{QStringLiteral("voice"), QStringLiteral("en-us")},
                                                {QStringLiteral("rate"), QStringLiteral("+100%")}});
  const QString text = QStringLiteral("The quick brown fox jumps over the lazy dog.");
  EXPECT_GT(slow->tts_to_audiosegment(text).length_ms(),
            fast->tts_to_audiosegment(text).length_ms());
}

TEST(Espeak, WordEventsTimeTheWordsOfTheText) {
  // The last two make the voice mark punctuation as words of no characters.
  const struct {
    const char* voice;
    const char* text;
    const char* first;
  } cases[] = {{"en-us", "The old conductor stayed behind, 天色已晚。", "The"},
               {"cmn", "The old conductor stayed behind, 天色已晚。", "The"},
               {"cmn", "他说：“别急，慢慢来——总会好的。”", "他"},
               {"cmn", "2025年3月14日，气温12.5℃，湿度80%。", "2025"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EspeakBackend backend({{QStringLiteral("voice"), QString::fromUtf8(c.voice)}});
    const QString text = QString::fromUtf8(c.text);
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("x.wav"));
    ServiceWords words;
    backend.tts_to_file_timed(text, out, words);
    const int64_t length_ms = decode_file(out).length_ms();
    // This has to stop the test when it fails, since front() is called on the list below.
    ASSERT_GE(words.size(), 4u);
    // Starting from zero also rules out negative times and positions for the first word.
    int64_t last_start = 0;
    qsizetype last_end = 0;
    for (const ServiceWord& w : words) {
      EXPECT_GE(w.start_ms, last_start);
      EXPECT_GE(w.end_ms, w.start_ms);
      EXPECT_LE(w.end_ms, length_ms + 5);
      // Word spans may leave gaps, for spaces and punctuation, but must not overlap or go back.
      // They index the original text in UTF-16 units, as the next check shows by cutting the word
      // out again.
      EXPECT_GE(w.begin, last_end);
      EXPECT_EQ(text.mid(w.begin, w.end - w.begin), w.text);
      last_start = w.start_ms;
      last_end = w.end;
    }
    // Only the start is compared, so the engine may join more characters to the first word.
    EXPECT_TRUE(words.front().text.startsWith(QString::fromUtf8(c.first)))
        << words.front().text.toStdString();
  }
}
