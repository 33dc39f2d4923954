/*
 * Tests two parts of the backend base: tts_to_audiosegment, which has a backend write a temporary
 * file and decodes it, and the two readers of rate text. FileBackend supplies chosen bytes and
 * keeps the path it was given, so a test can check that the file is gone after success, after a
 * failure in the backend and after a failure in decoding.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>

#include "support/test_util.h"
#include "tts/base_tts.h"

using namespace vq;

namespace {

// Writes what it is told into the file it is given and remembers the path.
class FileBackend : public BaseTTS {
 public:
  FileBackend(QByteArray bytes, bool fail)
      : BaseTTS(QStringLiteral("FileBackend"), {}, {}), bytes_(std::move(bytes)), fail_(fail) {}
  QString name() const override { return QStringLiteral("file"); }
  // The bytes are written before the throw, so a failing call also leaves a file behind for the
  // caller to remove.
  void tts_to_file(const QString&, const QString& out_path) override {
    last_path = out_path;
    vq::test::write_file(out_path, bytes_);
    if (fail_) throw TtsError(QStringLiteral("服务拒绝"));
  }
  QString last_path;

 private:
  QByteArray bytes_;
  bool fail_;
};

}  // namespace

TEST(BaseTTS, AudiosegmentDecodesByContentAndRemovesTheTemporaryFile) {
  // 8000 frames at 16000 per second make 500 ms. The bytes are WAV although the path ends in .mp3,
  // so decoding by extension would fail here.
  FileBackend wav(vq::test::make_wav(16000, 1, 8000), false);
  EXPECT_EQ(wav.tts_to_audiosegment(QStringLiteral("你好")).length_ms(), 500);
  EXPECT_TRUE(wav.last_path.endsWith(QStringLiteral(".mp3")));
  EXPECT_FALSE(QFileInfo::exists(wav.last_path));

  FileBackend failing(vq::test::make_wav(16000, 1, 800), true);
  try {
    failing.tts_to_audiosegment(QString());
    FAIL() << "expected the backend's failure";
  } catch (const TtsError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("服务拒绝"));
  }
  EXPECT_FALSE(QFileInfo::exists(failing.last_path));

  FileBackend garbage(QByteArray(100, 'x'), false);
  EXPECT_THROW(garbage.tts_to_audiosegment(QStringLiteral("x")), Error);
  EXPECT_FALSE(QFileInfo::exists(garbage.last_path));
}

TEST(RateText, WholeAndDecimalReadings) {
  // An empty optional means the text is not readable that way: "+12.5%" has no whole reading but a
  // decimal one. One percent sign and spaces around the number are accepted, while a second sign
  // or a space after the minus is not.
  const struct {
    const char* text;
    std::optional<long long> whole;
    std::optional<double> decimal;
  } cases[] = {
      {"+0%", 0, 0.0},    {"-20%", -20, -20.0}, {" 15 ", 15, 15.0}, {"+12.5%", {}, 12.5},
      {"1e2", {}, 100.0}, {"fast", {}, {}},     {"", {}, {}},       {"%", {}, {}},
      {"10%%", {}, {}},   {"- 5", {}, {}},      {".5", {}, 0.5},    {"50 %", 50, 50.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_rate_int(QString::fromUtf8(c.text)), c.whole);
    EXPECT_EQ(read_rate_float(QString::fromUtf8(c.text)), c.decimal);
  }
}
