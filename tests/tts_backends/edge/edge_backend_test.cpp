#include <gtest/gtest.h>
#include <QFileInfo>
#include <QTemporaryDir>

#include "../ws_backend_test_util.h"
#include "edge/edge_backend.h"
#include "fakes/fake_edge.h"
#include "fakes/paragraph_check.h"
#include "fakes/timing_check.h"
#include "support/test_util.h"
#include "text/segmentation.h"
#include "tts/factory.h"
#include "tts/synthesis.h"
#include "websocket/ws_endpoint.h"

namespace vq {
namespace {

using test::ScopedEnv;
using Mode = fake::FakeEdge::Mode;

const QByteArray& mp3() {
  static const QByteArray bytes = test::make_encoded(QStringLiteral("mp3"), 24000, 1, 0.4);
  return bytes;
}

class EdgeTest : public ::testing::Test {
 protected:
  fake::FakeEdge server_{mp3()};
  ScopedEnv url_{"VOXQUILL_EDGE_URL", server_.url()};
  ScopedEnv timeout_{"VOXQUILL_WS_TIMEOUT_MS", QStringLiteral("10000")};
  QTemporaryDir dir_;
  QString out_ = dir_.filePath(QStringLiteral("out.mp3"));

  void expect_clean_protocol() {
    EXPECT_TRUE(server_.problems.isEmpty()) << server_.problems.join(u'\n').toStdString();
  }
};

TEST_F(EdgeTest, SpeaksWithTheVoiceAndTheRateAndVolumeTextsAsTyped) {
  struct Case {
    BackendArgs args;
    const char* long_voice;
    const char* rate;
    const char* volume;
  };
  const Case cases[] = {
      {{}, "Microsoft Server Speech Text to Speech Voice (zh-CN, XiaoxiaoNeural)", "+0%", "+0%"},
      {{{QStringLiteral("voice"), QStringLiteral("zh-CN-YunxiNeural")},
        {QStringLiteral("rate"), QStringLiteral("-20%")},
        {QStringLiteral("volume"), QStringLiteral("+50%")}},
       "Microsoft Server Speech Text to Speech Voice (zh-CN, YunxiNeural)",
       "-20%",
       "+50%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.long_voice);
    server_.requests.clear();
    EdgeBackend backend(c.args);
    backend.tts_to_file(QStringLiteral("天色已晚，我们回家吧。"), out_);
    EXPECT_EQ(test::read_file(out_), mp3());
    ASSERT_EQ(server_.requests.size(), 1);
    EXPECT_EQ(server_.requests[0].voice, QString::fromUtf8(c.long_voice));
    EXPECT_EQ(server_.requests[0].rate, QString::fromUtf8(c.rate));
    EXPECT_EQ(server_.requests[0].volume, QString::fromUtf8(c.volume));
    EXPECT_EQ(server_.requests[0].pitch, u"+0Hz");
    EXPECT_EQ(server_.requests[0].text, u"天色已晚，我们回家吧。");
  }
  expect_clean_protocol();
}

TEST_F(EdgeTest, TheServiceReadsBackExactlyTheSentence) {
  const QString sentence = QStringLiteral("Tom & \"Jerry\" <b>'s</b> </prosody></voice> 1<2");
  EdgeBackend({}).tts_to_file(sentence, out_);
  expect_clean_protocol();
  ASSERT_EQ(server_.requests.size(), 1);
  EXPECT_EQ(server_.requests[0].text, sentence);
}

TEST_F(EdgeTest, TextTooLongForOneRequestGoesOutInPiecesWhoseAudioIsJoined) {
  const QString sentence(1500, u'&');  // 7500 bytes once escaped
  EdgeBackend({}).tts_to_file(sentence, out_);
  expect_clean_protocol();
  ASSERT_EQ(server_.requests.size(), 2);
  EXPECT_EQ(server_.requests[0].text + server_.requests[1].text, sentence);
  EXPECT_EQ(server_.handshakes.size(), 2);  // one connection per piece
  EXPECT_EQ(test::read_file(out_), mp3() + mp3());
}

TEST_F(EdgeTest, WordBoundariesReachTheCuesAndEndWhereTheNextWordStarts) {
  server_.performs = true;
  EdgeBackend backend({});
  ServiceWords words;
  backend.tts_to_file_timed(QStringLiteral("天色已晚，R&D来了。"), out_, words);
  expect_clean_protocol();
  ASSERT_EQ(words.size(), 5u);  // 天色 已晚 R D 来了
  EXPECT_EQ(words[2].text, u"R");
  for (size_t i = 1; i < words.size(); ++i) EXPECT_LE(words[i - 1].end_ms, words[i].start_ms);
  EXPECT_EQ(words[0].start_ms, server_.spoken.last().units[0].start_ms);

  server_.spoken.clear();
  // Edge's words are pairs of syllables; a written word starting inside one is placed by weight.
  const int64_t worst =
      test::expect_words_follow_the_voice(backend, server_.spoken, test::timing_sentences(), 250);
  EXPECT_GT(worst, 0);
}

TEST_F(EdgeTest, PiecesOfALongTextKeepTheirWordsInOrder) {
  const QString sentence =
      QStringLiteral("天色已晚，").repeated(700);  // 10,500 bytes: three pieces
  ServiceWords words;
  EdgeBackend({}).tts_to_file_timed(sentence, out_, words);
  ASSERT_EQ(server_.requests.size(), 3);
  ASSERT_FALSE(words.empty());
  for (size_t i = 1; i < words.size(); ++i) EXPECT_LE(words[i - 1].end_ms, words[i].start_ms);
  EXPECT_LE(words.back().end_ms, decode_file(out_).length_ms() + 80);
}

TEST_F(EdgeTest, WorksFromAThreadWithoutItsOwnEventLoop) {
  EdgeBackend backend({});
  test::run_on_worker([&] { backend.tts_to_file(QStringLiteral("你好。"), out_); });
  EXPECT_EQ(test::read_file(out_), mp3());
}

TEST_F(EdgeTest, FailuresAreReportedAndWriteNothing) {
  const QString prefix = QStringLiteral("Edge TTS错误: ");
  struct Case {
    const char* name;
    Mode mode;
    QString expected;
    BackendArgs args = {};
    int refuse = 0;
    QString url_override = {};
  };
  const Case cases[] = {
      {"no audio", Mode::no_audio,
       prefix + QStringLiteral(
                    "没有收到音频（No audio was received），请检查音色名称和语速、音量的写法")},
      {"upgrade refused",
       Mode::normal,
       prefix + QStringLiteral("无法连接服务器：服务器拒绝了连接（HTTP 403 禁止访问）"),
       {},
       1},
      {"connection drops mid-stream", Mode::close_mid_stream,
       prefix + QStringLiteral("服务器在完成前关闭了连接")},
      {"stops answering", Mode::silent,
       prefix + QStringLiteral("等待服务器响应时超过 300 毫秒没有任何进展，已放弃")},
      {"text frame without headers", Mode::malformed_text,
       prefix + QStringLiteral("服务器返回了无法解析的消息")},
      {"unknown path", Mode::unknown_path,
       prefix + QStringLiteral("服务器返回了未知的消息（Path：turn.sideways）")},
      {"audio without a type", Mode::untyped_audio, prefix + QStringLiteral("收到不完整的音频帧")},
      {"rate without a sign",
       Mode::normal,
       prefix + QStringLiteral("无效的语速：'10%'（应为带符号的整数百分比，如 +10%）"),
       {{QStringLiteral("rate"), QStringLiteral("10%")}}},
      {"empty volume",
       Mode::normal,
       prefix + QStringLiteral("无效的音量：''（应为带符号的整数百分比，如 -20%）"),
       {{QStringLiteral("volume"), QString()}}},
      {"empty voice",
       Mode::normal,
       prefix + QStringLiteral("无效的音色：''"),
       {{QStringLiteral("voice"), QString()}}},
      {"plain ws:// to another host",
       Mode::normal,
       prefix +
           QStringLiteral("环境变量 VOXQUILL_EDGE_URL 指向 speech.example.com：不加密的 ws:// "
                          "只允许本机地址（127.0.0.0/8、::1、localhost），其他主机请使用 wss://"),
       {},
       0,
       QStringLiteral("ws://speech.example.com/consumer/speech/synthesize/readaloud/edge/v1")},
  };
  ScopedEnv timeout("VOXQUILL_WS_TIMEOUT_MS", QStringLiteral("300"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.mode = c.mode;
    server_.refuse_handshakes = c.refuse;
    ScopedEnv url("VOXQUILL_EDGE_URL", c.url_override.isEmpty() ? server_.url() : c.url_override);
    EdgeBackend backend(c.args);
    try {
      backend.tts_to_file(QStringLiteral("你好。"), out_);
      ADD_FAILURE() << "no failure";
    } catch (const TtsError& e) {
      EXPECT_EQ(e.message().toStdString(), c.expected.toStdString());
    }
    EXPECT_FALSE(QFileInfo::exists(out_));
  }
  expect_clean_protocol();
}

TEST(EdgeEndpoint, PlainWebSocketIsOnlyForLoopbackHosts) {
  struct Case {
    const char* value;
    bool accepted;
  };
  const Case cases[] = {
      {"", true},  // the real endpoint
      {"wss://speech.example.com/edge/v1", true},
      {"ws://127.0.0.1:8080/edge/v1", true},
      {"ws://127.8.9.10/edge/v1", true},
      {"ws://[::1]:8080/edge/v1", true},
      {"ws://localhost:8080/edge/v1", true},
      {"ws://speech.example.com/edge/v1", false},
      {"ws://128.0.0.1/edge/v1", false},
      {"ws://localhost.example.com/edge/v1", false},
      {"ws://[::2]/edge/v1", false},
      {"http://127.0.0.1/edge/v1", false},
      {"wss:///no-host", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ScopedEnv env("VOXQUILL_EDGE_URL", QString::fromUtf8(c.value));
    const QString fallback = QStringLiteral("wss://real.example.com/v1");
    if (c.accepted) {
      const QUrl url = endpoint_url("VOXQUILL_EDGE_URL", fallback);
      EXPECT_EQ(url, QUrl(*c.value ? QString::fromUtf8(c.value) : fallback));
    } else {
      EXPECT_THROW(endpoint_url("VOXQUILL_EDGE_URL", fallback), WsError);
    }
  }
}

TEST_F(EdgeTest, TwentySentencesThroughTheFactoryDefaultGiveMatchingMp3AndSrt) {
  const auto backend = create_backend(QString());
  ASSERT_EQ(backend->name(), u"edge");
  EXPECT_EQ(backend->voice, QStringLiteral("zh-CN-XiaoxiaoNeural"));

  QStringList lines;
  for (int i = 1; i <= 20; ++i) lines << QStringLiteral("第%1句：Tom & Jerry。").arg(i);
  const QString txt_path = dir_.filePath(QStringLiteral("story.txt"));
  test::write_file(txt_path, lines.join(u'\n').toUtf8());
  const QStringList sentences = sentences_from_txt(txt_path);
  ASSERT_EQ(sentences, lines);
  const auto [narration, cues] = synthesize_with_srt(*backend, sentences);
  const QString mp3_path = dir_.filePath(QStringLiteral("story.mp3"));
  const QString srt_path = dir_.filePath(QStringLiteral("story.srt"));
  export_mp3(narration, mp3_path);
  build_srt(cues, srt_path);

  expect_clean_protocol();
  ASSERT_EQ(server_.requests.size(), 20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(server_.requests[i].text, sentences[i]);
  test::expect_narration(mp3_path, srt_path, sentences, decode_bytes(mp3()).length_ms(), 200);
}

TEST_F(EdgeTest, ParagraphIsOneRequestAndOneCue) {
  const auto backend = create_backend(QString());
  test::expect_long_paragraph_is_one_cue(
      *backend,
      [&] {
        QStringList texts;
        for (const auto& request : server_.requests) texts << request.text;
        return texts;
      },
      dir_.path(), 1);
}

}  // namespace
}  // namespace vq
