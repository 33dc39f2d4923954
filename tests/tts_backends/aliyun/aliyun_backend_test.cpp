/*
 * Tests the DashScope backend from its settings to the files it writes. Tests of settings inspect
 * the backend or the command from run_task_command(); the others start a fake server, point
 * VOXQUILL_DASHSCOPE_URL at it and speak through a real connection. The variable has to be set
 * before the backend is used, and local ScopedEnv objects override the fixture's for the length of
 * a case. Later tests go through the factory to cover whole narrations, cues and word times.
 */
#include <gtest/gtest.h>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "../ws_backend_test_util.h"
#include "aliyun/aliyun_backend.h"
#include "fakes/fake_dashscope.h"
#include "fakes/paragraph_check.h"
#include "fakes/refusal_kind.h"
#include "fakes/timing_check.h"
#include "support/test_util.h"
#include "text/segmentation.h"
#include "tts/factory.h"
#include "tts/synthesis.h"

namespace vq {
namespace {

using json = nlohmann::ordered_json;
using test::ScopedEnv;
using Mode = fake::FakeDashScope::Mode;

// The fake servers accept this key, and the failure test searches messages and logs for it.
const QString kKey = QStringLiteral("sk-4f1c9e2a7b0d44e1a6c3");
// Compared word for word with the backend's message, so a change of wording there has to be made
// here too.
const QString kKeyMessage = QStringLiteral(
    "缺少阿里云 DashScope API Key。请在软件设置里填写，或设置环境变量 DASHSCOPE_API_KEY。");

// Encoded once, since each encoding starts ffmpeg. The fakes serve these bytes and tests compare
// the written file with them.
const QByteArray& mp3() {
  static const QByteArray bytes = test::make_encoded(QStringLiteral("mp3"), 24000, 1, 0.4);
  return bytes;
}

// Each test starts from an environment without any DashScope settings.
class AliyunTest : public ::testing::Test {
 protected:
  // nullopt leaves the variable unset, which is a different case from setting it to an empty
  // string.
  ScopedEnv key_{"DASHSCOPE_API_KEY", std::nullopt};
  ScopedEnv model_{"ALIYUN_TTS_MODEL", std::nullopt};
  ScopedEnv speaker_{"ALIYUN_TTS_SPEAKER", std::nullopt};
  ScopedEnv url_{"VOXQUILL_DASHSCOPE_URL", std::nullopt};
  // Generous, so that a slow machine does not fail the ordinary tests; the failure test lowers it.
  ScopedEnv timeout_{"VOXQUILL_WS_TIMEOUT_MS", QStringLiteral("10000")};
  // Has to be declared before out_, whose initializer asks it for a path.
  QTemporaryDir dir_;
  QString out_ = dir_.filePath(QStringLiteral("out.mp3"));
};

// Keeps the two kinds of nothing in the tables apart: null becomes an unset variable, "" a
// variable that is set but empty.
std::optional<QString> opt(const char* text) {
  return text ? std::optional(QString::fromUtf8(text)) : std::nullopt;
}

TEST_F(AliyunTest, ApiKeyComesFromTheArgumentElseTheEnvironment) {
  struct Case {
    const char* arg;
    const char* env;
    const char* used;  // null: construction fails
  };
  // An empty argument counts as absent and falls through to the environment. With both empty there
  // is no key, and construction itself throws.
  const Case cases[] = {
      {"sk-arg", nullptr, "sk-arg"}, {"sk-arg", "sk-env", "sk-arg"}, {"", "sk-env", "sk-env"},
      {nullptr, "sk-env", "sk-env"}, {nullptr, nullptr, nullptr},    {"", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.arg ? c.arg : "<absent>") << " / " << (c.env ? c.env : "<unset>"));
    ScopedEnv env("DASHSCOPE_API_KEY", opt(c.env));
    BackendArgs args;
    if (c.arg) args[QStringLiteral("api_key")] = QString::fromUtf8(c.arg);
    // The key is checked in the constructor, so no server is needed for these rows.
    if (!c.used) {
      try {
        AliyunBackend backend(args);
        ADD_FAILURE() << "built without a key";
      } catch (const TtsError& e) {
        EXPECT_EQ(e.message().toStdString(), kKeyMessage.toStdString());
      }
      continue;
    }
    // The key that reaches the service is the one that counts.
    fake::FakeDashScope server(QString::fromUtf8(c.used), mp3());
    ScopedEnv url("VOXQUILL_DASHSCOPE_URL", server.url());
    AliyunBackend backend(args);
    EXPECT_NO_THROW(backend.tts_to_file(QStringLiteral("你好。"), out_));
    // Must hold before the first handshake is read below; it also shows that one call opens one
    // connection.
    ASSERT_EQ(server.handshakes.size(), 1);
    EXPECT_EQ(server.handshakes[0].header("Authorization"), "Bearer " + QByteArray(c.used));
  }
}

TEST_F(AliyunTest, ModelComesFromTheArgumentThenTheEnvironmentThenTheDefault) {
  struct Case {
    const char* arg;
    const char* env;
    const char* expected;
  };
  // The rows cover both ways to fall through, an absent argument and an empty one. In the fourth
  // row both sources name a model and the argument wins.
  const Case cases[] = {
      {nullptr, nullptr, "cosyvoice-v1"},
      {"", nullptr, "cosyvoice-v1"},
      {"", "cosyvoice-v2", "cosyvoice-v2"},
      {"cosyvoice-v3-flash", "cosyvoice-v2", "cosyvoice-v3-flash"},
      {"", "", "cosyvoice-v1"},  // an empty variable is no model to send
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ScopedEnv env("ALIYUN_TTS_MODEL", opt(c.env));
    BackendArgs args{{QStringLiteral("api_key"), kKey}};
    if (c.arg) args[QStringLiteral("model")] = QString::fromUtf8(c.arg);
    EXPECT_EQ(AliyunBackend(args).model, QString::fromUtf8(c.expected));
  }
}

TEST_F(AliyunTest, SpeakerPrecedenceIsConfiguredSpeakerThenVoiceThenEnvironmentThenDefault) {
  struct Case {
    const char* speaker;
    const char* voice;
    const char* env;
    const char* expected;
  };
  // The first row sets three different names, so only the right order gives "longxiaomu".
  // "longxiaochu" is replaced by "longxiaochun" whether it comes as the speaker or as the voice,
  // as rows two and three show.
  const Case cases[] = {
      {"longxiaomu", "longxiaochu", "longyue", "longxiaomu"},
      // The default stored by earlier versions names no voice; the one meant is sent.
      {"", "longxiaochu", "longyue", "longxiaochun"},
      {"longxiaochu", "longxiaomu", nullptr, "longxiaochun"},
      {nullptr, "longxiaochun", nullptr, "longxiaochun"},
      {"", "", "longyue", "longyue"},
      {nullptr, nullptr, "longyue", "longyue"},
      {nullptr, nullptr, nullptr, "longxiaochun"},
      {"", "", "", "longxiaochun"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ScopedEnv env("ALIYUN_TTS_SPEAKER", opt(c.env));
    BackendArgs args{{QStringLiteral("api_key"), kKey}};
    if (c.speaker) args[QStringLiteral("speaker")] = QString::fromUtf8(c.speaker);
    if (c.voice) args[QStringLiteral("voice")] = QString::fromUtf8(c.voice);
    const AliyunBackend backend(args);
    // Checked twice, on the member and in the command, because the name that is sent is the one
    // that matters to the service.
    EXPECT_EQ(backend.speaker, QString::fromUtf8(c.expected));
    EXPECT_EQ(json::parse(
                  backend.run_task_command(QStringLiteral("t")))["payload"]["parameters"]["voice"],
              c.expected);
  }
}

TEST_F(AliyunTest, RateTextMapsToAPercentAndASpeedMultiplier) {
  struct Case {
    const char* text;
    long long percent;
    double multiplier;
  };
  // The percent is a whole number capped at 100, and text that does not parse as one, such as
  // "+12.5%" or "fast", gives 0. The multiplier is 1 + percent / 100 held between 0.5 and 2.0:
  // "-30%" gives 0.7, while "-60 %" would give 0.4 and is raised to 0.5.
  const Case cases[] = {
      {"+0%", 0, 1.0},     {"+10%", 10, 1.1},  {"-5%", -5, 0.95},  {"-15%", -15, 0.85},
      {"-30%", -30, 0.7},  {"50", 50, 1.5},    {"+12.5%", 0, 1.0}, {"-100%", -100, 0.5},
      {"+250%", 100, 2.0}, {"fast", 0, 1.0},   {"", 0, 1.0},       {" -60 %", -60, 0.5},
      {"+100%", 100, 2.0}, {"-50%", -50, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    AliyunBackend backend(
        {{QStringLiteral("api_key"), kKey}, {QStringLiteral("rate"), QString::fromUtf8(c.text)}});
    EXPECT_EQ(backend._norm_rate(), c.percent);
    // Compared with a small tolerance, since values such as 1.1 have no exact binary form.
    EXPECT_DOUBLE_EQ(backend.wire_rate(), c.multiplier);
    const json sent = json::parse(backend.run_task_command(QStringLiteral("t")));
    EXPECT_DOUBLE_EQ(sent["payload"]["parameters"]["rate"].get<double>(), c.multiplier);
  }
}

TEST_F(AliyunTest, VolumeTextIsIgnored) {
  // The whole command text serves as the reference, so a volume that leaked into any part of it
  // would show.
  const std::string reference =
      AliyunBackend({{QStringLiteral("api_key"), kKey}}).run_task_command(QStringLiteral("t"));
  EXPECT_FALSE(json::parse(reference)["payload"]["parameters"].contains("volume"));
  for (const char* volume : {"+0%", "-100%", "+50%", "loud", ""}) {
    SCOPED_TRACE(volume);
    AliyunBackend backend(
        {{QStringLiteral("api_key"), kKey}, {QStringLiteral("volume"), QString::fromUtf8(volume)}});
    EXPECT_EQ(backend.run_task_command(QStringLiteral("t")), reference);
  }
}

TEST_F(AliyunTest, SpeaksOneTaskAndWritesTheAudioFrames) {
  fake::FakeDashScope server(kKey, mp3());
  ScopedEnv url("VOXQUILL_DASHSCOPE_URL", server.url());
  AliyunBackend backend({{QStringLiteral("api_key"), kKey},
                         {QStringLiteral("voice"), QStringLiteral("longxiaochun")},
                         {QStringLiteral("rate"), QStringLiteral("+10%")}});
  backend.tts_to_file(QStringLiteral("第一章。天色已晚。"), out_);

  EXPECT_EQ(test::read_file(out_), mp3());
  EXPECT_TRUE(server.problems.isEmpty()) << server.problems.join(u'\n').toStdString();
  // The two sentences arrive as one text: the backend does not split what it is given.
  EXPECT_EQ(server.texts, QStringList{QStringLiteral("第一章。天色已晚。")});
  ASSERT_EQ(server.run_tasks.size(), 1);
  const json& payload = server.run_tasks[0]["payload"];
  EXPECT_EQ(payload["model"], "cosyvoice-v1");
  // Comparing the whole object also catches parameters that should not be sent. Members of an
  // ordered_json compare in order, so the sequence written here counts.
  EXPECT_EQ(payload["parameters"],
            json::parse(R"({"text_type":"PlainText","voice":"longxiaochun","format":"mp3",
                            "sample_rate":24000,"rate":1.1})"));
}

TEST_F(AliyunTest, WorksFromAThreadWithoutItsOwnEventLoop) {
  fake::FakeDashScope server(kKey, mp3());
  ScopedEnv url("VOXQUILL_DASHSCOPE_URL", server.url());
  AliyunBackend backend({{QStringLiteral("api_key"), kKey}});
  // The call runs on a worker thread, so the backend cannot rely on the caller to process socket
  // events.
  test::run_on_worker([&] { backend.tts_to_file(QStringLiteral("你好。"), out_); });
  EXPECT_EQ(test::read_file(out_), mp3());
}

// Every failure carries the service prefix, leaves nothing at out_path and never shows the key,
// neither in the message nor in anything Qt logs on the way.
TEST_F(AliyunTest, FailuresAreReportedWithoutWritingOrRevealingTheKey) {
  const QString prefix = QStringLiteral("Aliyun(DashScope) TTS错误: ");
  struct Case {
    const char* name;
    Mode mode;
    QString expected;  // the message, or its beginning when `exact` is false
    bool exact = true;
    QString fail_message = {};
    QString client_key = kKey;
    QString url_override = {};  // instead of the fake
    bool hang_upgrade = false;
  };
  // Listening on port 0 lets the system choose a free port; closing it again leaves an address
  // where a connection is refused.
  QTcpServer closed_port;
  closed_port.listen(QHostAddress::LocalHost, 0);
  const QString unused_url =
      QStringLiteral("ws://127.0.0.1:%1/api-ws/v1/inference").arg(closed_port.serverPort());
  closed_port.close();

  // Fields left out keep the defaults above: an exact match, the right key and the fake's own
  // address. In the second row the service's message quotes the key, and the expected text has
  // "***" in its place. Only the refused connection is matched by its beginning, as the rest of
  // that message comes from the system.
  const Case cases[] = {
      {"task failed", Mode::task_failed,
       prefix + QStringLiteral("[tts:]Engine return error code: 418")},
      {"service quotes the key", Mode::task_failed, prefix + QStringLiteral("Invalid API-key ***."),
       true, QStringLiteral("Invalid API-key %1.").arg(kKey)},
      {"wrong key",
       Mode::normal,
       prefix + QStringLiteral("无法连接服务器：服务器拒绝了连接（HTTP 401 未授权），请检查密钥"),
       true,
       {},
       kKey + QStringLiteral("-old")},
      {"closed mid-stream", Mode::close_mid_stream,
       prefix + QStringLiteral("服务器在完成前关闭了连接（代码 1011：internal error）")},
      {"never answers the upgrade",
       Mode::normal,
       prefix + QStringLiteral("连接服务器时超过 300 毫秒没有任何进展，已放弃"),
       true,
       {},
       kKey,
       {},
       true},
      {"stops answering", Mode::silent,
       prefix + QStringLiteral("等待服务器响应时超过 300 毫秒没有任何进展，已放弃")},
      {"malformed JSON", Mode::malformed_json,
       prefix + QStringLiteral("服务器返回了无法解析的消息")},
      {"finished without audio", Mode::no_audio,
       prefix + QStringLiteral("任务已结束，但没有收到音频")},
      {"nothing listening",
       Mode::normal,
       prefix + QStringLiteral("无法连接服务器："),
       false,
       {},
       kKey,
       unused_url},
      {"plain ws:// to another host",
       Mode::normal,
       prefix + QStringLiteral(
                    "环境变量 VOXQUILL_DASHSCOPE_URL 指向 dashscope.example.com：不加密的 ws:// "
                    "只允许本机地址（127.0.0.0/8、::1、localhost），其他主机请使用 wss://"),
       true,
       {},
       kKey,
       QStringLiteral("ws://dashscope.example.com/api-ws/v1/inference")},
      {"not a WebSocket URL",
       Mode::normal,
       prefix +
           QStringLiteral(
               "环境变量 VOXQUILL_DASHSCOPE_URL 不是有效的 WebSocket 地址（应为 wss://主机/路径）"),
       true,
       {},
       kKey,
       QStringLiteral("https://dashscope.aliyuncs.com/api-ws/v1/inference")},
  };
  // Started before the first backend exists, so that logging from every case is covered.
  test::QtLogCapture log;
  // Short, so that the two cases that wait for an answer end quickly. Their expected messages
  // quote this 300, so both have to change together.
  ScopedEnv timeout("VOXQUILL_WS_TIMEOUT_MS", QStringLiteral("300"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case keeps the mode and message of one row from reaching the next.
    fake::FakeDashScope server(kKey, mp3());
    server.mode = c.mode;
    server.hang_upgrade = c.hang_upgrade;
    if (!c.fail_message.isEmpty()) server.fail_message = c.fail_message;
    ScopedEnv url("VOXQUILL_DASHSCOPE_URL",
                  c.url_override.isEmpty() ? server.url() : c.url_override);
    AliyunBackend backend({{QStringLiteral("api_key"), c.client_key}});
    try {
      backend.tts_to_file(QStringLiteral("你好。"), out_);
      ADD_FAILURE() << "no failure";
    } catch (const TtsError& e) {
      if (c.exact) {
        EXPECT_EQ(e.message().toStdString(), c.expected.toStdString());
      } else {
        EXPECT_TRUE(e.message().startsWith(c.expected)) << e.message().toStdString();
      }
      // The wrong key in the table is kKey with a suffix, so this search finds that one as well.
      EXPECT_FALSE(e.message().contains(kKey));
      EXPECT_FALSE(QString::fromUtf8(e.what()).contains(kKey));
    }
    // All cases share out_, so a file left by one would also fail those after it.
    EXPECT_FALSE(QFileInfo::exists(out_));
  }
  EXPECT_FALSE(test::QtLogCapture::lines().join(u'\n').contains(kKey));
}

TEST_F(AliyunTest, RefusalsAreToldApartByTheirCodes) {
  // The kind follows the code, not a word in it: "Throttling.RateQuota" contains "Quota" but means
  // waiting, while "Arrearage" is a quota refusal although its message speaks of denied access.
  const struct {
    const char* code;
    const char* message;
    const char* kind;
  } cases[] = {
      {"Throttling.RateQuota", "Requests rate limit exceeded, please try again later.", "wait"},
      {"Arrearage", "Access denied, make sure your account is in good standing.", "quota"},
      {"AllocationQuota.FreeTierOnly", "The free tier of the model has been exhausted.", "quota"},
      {"InvalidParameter", "[tts:]Engine return error code: 418", "fail"},
  };
  for (const auto& c : cases) {
    fake::FakeDashScope server(kKey, mp3());
    server.mode = Mode::task_failed;
    server.fail_code = QString::fromLatin1(c.code);
    server.fail_message = QString::fromLatin1(c.message);
    ScopedEnv url("VOXQUILL_DASHSCOPE_URL", server.url());
    AliyunBackend backend({{QStringLiteral("api_key"), kKey}});
    EXPECT_EQ(test::refusal_kind([&] { backend.tts_to_file(QStringLiteral("你好。"), out_); }),
              QLatin1String(c.kind))
        << c.code;
  }
}

TEST_F(AliyunTest, TwentySentencesThroughTheFactoryGiveMatchingMp3AndSrt) {
  fake::FakeDashScope server(kKey, mp3());
  ScopedEnv url("VOXQUILL_DASHSCOPE_URL", server.url());
  // The factory is called without arguments here, so the key has to come from the environment.
  ScopedEnv key("DASHSCOPE_API_KEY", kKey);
  const auto backend = create_backend(QStringLiteral("aliyun"));
  ASSERT_EQ(backend->name(), u"aliyun");

  QStringList lines;
  for (int i = 1; i <= 20; ++i) lines << QStringLiteral("第%1句，天色已晚。").arg(i);
  const QString txt_path = dir_.filePath(QStringLiteral("story.txt"));
  test::write_file(txt_path, lines.join(u'\n').toUtf8());
  const QStringList sentences = sentences_from_txt(txt_path);
  // The lines must come back unchanged, one sentence each, because the later checks compare them
  // with the texts the server received and with the cues.
  ASSERT_EQ(sentences, lines);
  const auto [narration, cues] = synthesize_with_srt(*backend, sentences);
  const QString mp3_path = dir_.filePath(QStringLiteral("story.mp3"));
  const QString srt_path = dir_.filePath(QStringLiteral("story.srt"));
  export_mp3(narration, mp3_path);
  build_srt(cues, srt_path);

  EXPECT_EQ(server.texts, sentences);
  EXPECT_TRUE(server.problems.isEmpty()) << server.problems.join(u'\n').toStdString();
  // The clip length is measured by decoding instead of assuming 0.4 s, as MP3 encoding can add
  // padding.
  test::expect_narration(mp3_path, srt_path, sentences, decode_bytes(mp3()).length_ms(), 200);
}

TEST_F(AliyunTest, ParagraphIsOneRequestAndOneCue) {
  fake::FakeDashScope server(kKey, mp3());
  ScopedEnv url("VOXQUILL_DASHSCOPE_URL", server.url());
  ScopedEnv key("DASHSCOPE_API_KEY", kKey);
  const auto backend = create_backend(QStringLiteral("aliyun"));
  // The texts are passed as a function because they are known only after the check has made the
  // backend speak.
  test::expect_long_paragraph_is_one_cue(
      *backend, [&] { return server.texts; }, dir_.path(), 1);
  EXPECT_TRUE(server.problems.isEmpty()) << server.problems.join(u'\n').toStdString();
}

TEST_F(AliyunTest, WordTimestampsAreAskedOnlyWhenWantedAndReadFromTheSentenceEvents) {
  AliyunBackend backend({{QStringLiteral("api_key"), kKey}});
  json plain = json::parse(backend.run_task_command(QStringLiteral("t")));
  const json timed = json::parse(backend.run_task_command(QStringLiteral("t"), true));
  EXPECT_FALSE(plain["payload"]["parameters"].contains("word_timestamp_enabled"));
  // Adding the one member to the plain command must give the timed one, which proves that nothing
  // else differs between them.
  plain["payload"]["parameters"]["word_timestamp_enabled"] = true;
  EXPECT_EQ(timed, plain);

  // The first word is complete. The second has text where its end time should be, so it is dropped
  // and reported through words_unreadable, while the good word and the sentence's text are kept.
  const auto event = AliyunBackend::_read_event(
      R"({"header":{"task_id":"t","event":"result-generated","attributes":{}},"payload":{"output":)"
      R"({"sentence":{"index":1,"words":[{"text":"床","begin_index":0,"end_index":1,)"
      R"("begin_time":280,"end_time":640},{"text":"前","begin_time":640,"end_time":"x"}]},)"
      R"("type":"sentence-end","original_text":"床前明月光。"}}})");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->sentence, 1);
  EXPECT_EQ(event->original_text, QStringLiteral("床前明月光。"));
  ASSERT_EQ(event->words.size(), 1u);
  // The order is text, start and end in ms, then begin and end index in the sentence.
  EXPECT_EQ(event->words[0], (ServiceWord{QStringLiteral("床"), 280, 640, 0, 1}));
  EXPECT_TRUE(event->words_unreadable);
}

TEST_F(AliyunTest, WordTimesReachTheCuesAcrossTheServicesSentences) {
  fake::FakeDashScope server(kKey, mp3());
  // Word times can only be checked against a voice that really reads the text, which one fixed
  // clip for every sentence is not.
  server.performs = true;
  ScopedEnv url("VOXQUILL_DASHSCOPE_URL", server.url());
  ScopedEnv key("DASHSCOPE_API_KEY", kKey);
  const auto backend = create_backend(QStringLiteral("aliyun"));
  QStringList sentences = test::timing_sentences();
  sentences << QStringLiteral("天色已晚。我们回家吧！");  // two sentences to the service
  test::expect_words_follow_the_voice(*backend, server.spoken, sentences, 2);
  EXPECT_TRUE(server.problems.isEmpty()) << server.problems.join(u'\n').toStdString();
  for (const json& task : server.run_tasks) {
    EXPECT_EQ(task["payload"]["parameters"]["word_timestamp_enabled"], true);
  }

  // Indices into each sentence become indices into the text sent.
  fake::FakeDashScope again(kKey, mp3());
  // Overrides the address of the first server, which is still in scope; the backend below
  // therefore talks to the second one.
  ScopedEnv again_url("VOXQUILL_DASHSCOPE_URL", again.url());
  AliyunBackend direct({{QStringLiteral("api_key"), kKey}});
  ServiceWords words;
  direct.tts_to_file_timed(QStringLiteral("天色已晚。我们回家吧！"), out_, words);
  // Four characters in the first sentence and five in the second; the punctuation marks give no
  // words.
  ASSERT_EQ(words.size(), 9u);
  EXPECT_EQ(words[4].text, QStringLiteral("我"));
  // "我" has index 0 in its own sentence. The first sentence takes up five places with its full
  // stop, so in the text sent it spans 5 to 6.
  EXPECT_EQ(words[4].begin, 5);
  EXPECT_EQ(words[4].end, 6);
  // The times run on across the sentence break instead of starting again at zero.
  EXPECT_GE(words[4].start_ms, words[3].end_ms);
}

}  // namespace
}  // namespace vq
