#include <gtest/gtest.h>
#include <QTemporaryDir>

#include "espeak_backend.h"
#include "support/test_util.h"
#include "tts/factory.h"

using namespace vq;

TEST(Espeak, RateAndVolumeMapping) {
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
  auto unknown = create_backend(QStringLiteral("espeak"),
                                {{QStringLiteral("voice"), QStringLiteral("no-such-voice")}});
  try {
    unknown->tts_to_file(QStringLiteral("你好"), out);
    FAIL() << "expected an error";
  } catch (const TtsError& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("no-such-voice")));
  }
  EXPECT_FALSE(QFileInfo::exists(out));
}

TEST(Espeak, FasterRateGivesShorterSpeech) {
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
