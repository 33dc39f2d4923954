#include <gtest/gtest.h>
#include <QTemporaryDir>

#include "baidu_backend.h"
#include "fakes/baidu_fake.h"
#include "fakes/paragraph_check.h"
#include "fakes/service_checks.h"
#include "fakes/timing_check.h"
#include "support/test_util.h"
#include "tts/factory.h"

using namespace vq;
using fake::HttpReply;

namespace {

const QString kAppId = QStringLiteral("11223344");
const QString kApiKey = QStringLiteral("baidu-api-key-A1B2");
const QString kSecretKey = QStringLiteral("baidu-SECRET-7c6b5a4d3e");

class Baidu : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* var :
         {"BAIDU_APP_ID", "BAIDU_API_KEY", "BAIDU_SECRET_KEY", "VOXQUILL_HTTP_TIMEOUT_MS"}) {
      env.unset(var);
    }
    env.set("VOXQUILL_BAIDU_TOKEN_URL", service.token_url());
    env.set("VOXQUILL_BAIDU_TTS_URL", service.tts_url());
  }

  static BackendArgs args(const BackendArgs& changes = {}) {
    BackendArgs a{{QStringLiteral("app_id"), kAppId},
                  {QStringLiteral("api_key"), kApiKey},
                  {QStringLiteral("secret_key"), kSecretKey}};
    a.insert(changes);
    return a;
  }

  QString out_path() const { return dir.filePath(QStringLiteral("sentence.mp3")); }
  QString speak(BaiduBackend& backend, const QString& text = QStringLiteral("你好")) {
    return test::failure_of([&] { backend.tts_to_file(text, out_path()); });
  }

  test::ScopedEnv env;
  fake::BaiduFake service{kApiKey, kSecretKey};
  QTemporaryDir dir;
};

const QString kNoError = QStringLiteral("(no error)");

}  // namespace

TEST_F(Baidu, ConstructorNeedsAllThreeCredentials) {
  const QString missing =
      QStringLiteral("缺少百度 AppID/ApiKey/SecretKey。请在软件设置里填写，或设置环境变量。");
  const struct {
    const char* name;
    BackendArgs args;
    QList<std::pair<const char*, QString>> env;
    QString error;
  } cases[] = {
      {"all given", args(), {}, kNoError},
      {"no app id", args({{QStringLiteral("app_id"), QString()}}), {}, missing},
      {"no api key", args({{QStringLiteral("api_key"), QString()}}), {}, missing},
      {"no secret key",
       {{QStringLiteral("app_id"), kAppId}, {QStringLiteral("api_key"), kApiKey}},
       {},
       missing},
      {"empty arguments, environment set",
       args({{QStringLiteral("app_id"), QString()},
             {QStringLiteral("api_key"), QString()},
             {QStringLiteral("secret_key"), QString()}}),
       {{"BAIDU_APP_ID", kAppId}, {"BAIDU_API_KEY", kApiKey}, {"BAIDU_SECRET_KEY", kSecretKey}},
       kNoError},
      {"only two in the environment",
       {},
       {{"BAIDU_APP_ID", kAppId}, {"BAIDU_SECRET_KEY", kSecretKey}},
       missing},
      {"plain http token override to another host",
       args(),
       {{"VOXQUILL_BAIDU_TOKEN_URL", QStringLiteral("http://aip.baidubce.com/oauth/2.0/token")}},
       QStringLiteral(
           "环境变量 VOXQUILL_BAIDU_TOKEN_URL 的地址不可用：http://aip.baidubce.com/oauth/"
           "2.0/token（必须是 https 地址；http 只允许本机回环地址）")},
      {"plain http speech override to another host",
       args(),
       {{"VOXQUILL_BAIDU_TTS_URL", QStringLiteral("http://tsn.baidu.com/text2audio")}},
       QStringLiteral("环境变量 VOXQUILL_BAIDU_TTS_URL 的地址不可用：http://tsn.baidu.com/"
                      "text2audio（必须是 https 地址；http 只允许本机回环地址）")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv case_env;
    for (const auto& [name, value] : c.env) case_env.set(name, value);
    EXPECT_EQ(test::failure_of([&] { BaiduBackend backend(c.args); }), c.error);
  }
}

TEST_F(Baidu, RateVolumeAndVoiceMapToSpdVolPer) {
  const struct {
    const char* text;
    int spd, vol;
  } levels[] = {
      {"+0%", 5, 9},  {"+10%", 6, 10},  {"-5%", 4, 8},   {"-15%", 3, 7},    {"-30%", 2, 6},
      {"50", 10, 14}, {"+12.5%", 5, 9}, {"-100%", 0, 0}, {"+250%", 15, 15}, {"abc", 5, 9},
      {"", 5, 9},     {" +7 %", 5, 9},  {"-1%", 4, 8},
  };
  for (const auto& c : levels) {
    SCOPED_TRACE(c.text);
    const QString text = QString::fromUtf8(c.text);
    BaiduBackend backend(args({{QStringLiteral("rate"), text}, {QStringLiteral("volume"), text}}));
    EXPECT_EQ(backend._map_rate(), c.spd);
    EXPECT_EQ(backend._map_volume(), c.vol);
  }

  const struct {
    std::optional<QString> voice;
    long long per;
  } voices[] = {
      {std::nullopt, 0},
      {QString(), 0},
      {QStringLiteral("3"), 3},
      {QStringLiteral(" -7 "), -7},
      {QStringLiteral("+5003"), 5003},
      {QStringLiteral("度丫丫(4)"), 0},
      {QStringLiteral("4.0"), 0},
      {QStringLiteral("4%"), 0},
  };
  for (const auto& c : voices) {
    SCOPED_TRACE(c.voice.value_or(QStringLiteral("(absent)")).toStdString());
    BaiduBackend backend(c.voice ? args({{QStringLiteral("voice"), *c.voice}}) : args());
    EXPECT_EQ(backend._map_per(), c.per);
  }
}

TEST_F(Baidu, SendsTheKeyPairInTheBodyAndTheTextEncodedTwice) {
  BaiduBackend backend(args({{QStringLiteral("voice"), QStringLiteral("4")},
                             {QStringLiteral("rate"), QStringLiteral("-5%")},
                             {QStringLiteral("volume"), QStringLiteral("+10%")}}));
  ASSERT_EQ(speak(backend, QStringLiteral("A+B 你好%")), kNoError);

  ASSERT_EQ(service.server.requests.size(), 2);
  const auto& token_request = service.server.requests[0];
  EXPECT_TRUE(token_request.query.isEmpty());
  EXPECT_EQ(
      token_request.form(),
      (QMap<QString, QString>{{QStringLiteral("grant_type"), QStringLiteral("client_credentials")},
                              {QStringLiteral("client_id"), kApiKey},
                              {QStringLiteral("client_secret"), kSecretKey}}));

  const auto& speech_request = service.server.requests[1];
  EXPECT_TRUE(
      speech_request.body.startsWith("tex=A%252BB%2520%25E4%25BD%25A0%25E5%25A5%25BD%2525&tok="))
      << speech_request.body.toStdString();
  EXPECT_TRUE(speech_request.body.endsWith("&spd=4&vol=10&pit=5&per=4&aue=6"))
      << speech_request.body.toStdString();
  EXPECT_EQ(service.syntheses[0],
            (QMap<QString, QString>{{QStringLiteral("tex"), QStringLiteral("A+B 你好%")},
                                    {QStringLiteral("tok"), service.tokens[0]},
                                    {QStringLiteral("cuid"), QStringLiteral("larkmoor")},
                                    {QStringLiteral("ctp"), QStringLiteral("1")},
                                    {QStringLiteral("lan"), QStringLiteral("zh")},
                                    {QStringLiteral("spd"), QStringLiteral("4")},
                                    {QStringLiteral("vol"), QStringLiteral("10")},
                                    {QStringLiteral("pit"), QStringLiteral("5")},
                                    {QStringLiteral("per"), QStringLiteral("4")},
                                    {QStringLiteral("aue"), QStringLiteral("6")}}));
  EXPECT_EQ(test::read_file(out_path()), fake::default_wav());
}

TEST_F(Baidu, KeepsTheTokenAndFetchesItAgainOnceWhenRejected) {
  const QString rejected = QStringLiteral(
      R"(Baidu TTS错误: {"err_msg":"authentication failed.","err_no":502,"idx":1,"sn":"fake-sn"})");
  const struct {
    const char* name;
    qint64 expires_in;
    bool expire_between_calls, reject_all;
    QString second_result;
    int tokens_issued, speech_requests;
  } cases[] = {
      {"kept for the backend's life", 2592000, false, false, kNoError, 1, 2},
      {"expired token fetched again", 2592000, true, false, kNoError, 2, 3},
      {"token about to expire renewed early", 20, false, false, kNoError, 2, 2},
      {"still rejected after one new token", 2592000, false, true, rejected, 2, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::BaiduFake fresh(kApiKey, kSecretKey);
    fresh.expires_in = c.expires_in;
    test::ScopedEnv case_env;
    case_env.set("VOXQUILL_BAIDU_TOKEN_URL", fresh.token_url());
    case_env.set("VOXQUILL_BAIDU_TTS_URL", fresh.tts_url());
    BaiduBackend backend(args());
    ASSERT_EQ(speak(backend), kNoError);
    if (c.expire_between_calls) fresh.expire_tokens();
    fresh.reject_all_tokens = c.reject_all;
    EXPECT_EQ(speak(backend), c.second_result);
    EXPECT_EQ(fresh.tokens_issued, c.tokens_issued);
    EXPECT_EQ(fresh.syntheses.size(), c.speech_requests);
  }
}

TEST_F(Baidu, EveryFailureNamesItsCauseWritesNothingAndHidesTheSecrets) {
  auto with_type = [](HttpReply reply, const QByteArray& type) {
    reply.content_type = type;
    return reply;
  };
  auto delivered = [](HttpReply reply, HttpReply::Delivery delivery) {
    reply.delivery = delivery;
    return reply;
  };
  const QByteArray html = "<html><body>" + QByteArray(600, 'x') + "</body></html>";
  const QString parse_failed = QStringLiteral("Baidu TTS返回解析失败: ");

  const struct {
    const char* name;
    BackendArgs changes;
    std::optional<HttpReply> token_reply, tts_reply;
    QString error;
  } cases[] = {
      {"wrong secret key",
       {{QStringLiteral("secret_key"), QStringLiteral("not-the-secret")}},
       {},
       {},
       QStringLiteral(
           R"(Baidu TTS错误: {"error":"invalid_client","error_description":"Client authentication failed"})")},
      {"unknown API key",
       {{QStringLiteral("api_key"), QStringLiteral("nobody")}},
       {},
       {},
       QStringLiteral(
           R"(Baidu TTS错误: {"error":"invalid_client","error_description":"unknown client id"})")},
      {"token endpoint answers HTML",
       {},
       with_type(HttpReply::json(html, 500), "text/html"),
       {},
       parse_failed + QStringLiteral("HTTP 500 ") + QString::fromLatin1(html.left(400))},
      {"token endpoint never answers",
       {},
       delivered({}, HttpReply::Delivery::NeverAnswer),
       {},
       QStringLiteral("Baidu TTS请求失败: 请求超时（300 毫秒内没有收到数据）")},
      {"parameter out of range",
       {{QStringLiteral("voice"), QStringLiteral("-3")}},
       {},
       {},
       QStringLiteral(
           R"(Baidu TTS错误: {"err_msg":"parameter error.","err_no":501,"idx":1,"sn":"fake-sn"})")},
      {"error record with details",
       {},
       {},
       HttpReply::json(
           R"({"err_detail":"Params error.","err_msg":"parameter error.","err_no":501,"err_subcode":29,"tts_logid":3390002925})"),
       QStringLiteral(
           R"(Baidu TTS错误: {"err_detail":"Params error.","err_msg":"parameter error.","err_no":501,"err_subcode":29,"tts_logid":3390002925})")},
      {"error record holding the token",
       {},
       {},
       HttpReply::json(R"({"err_no":500,"err_msg":"bad tok {tok}"})"),
       QStringLiteral(R"(Baidu TTS错误: {"err_no":500,"err_msg":"bad tok ***"})")},
      {"HTTP error page",
       {},
       {},
       with_type(HttpReply::json(html, 502), "text/html"),
       parse_failed + QStringLiteral("HTTP 502 ") + QString::fromLatin1(html.left(400))},
      {"malformed JSON",
       {},
       {},
       HttpReply::json(R"({"err_no":)"),
       parse_failed + QStringLiteral(R"(HTTP 200 {"err_no":)")},
      {"JSON that is not an object",
       {},
       {},
       HttpReply::json("[502]"),
       parse_failed + QStringLiteral("HTTP 200 [502]")},
      {"empty audio",
       {},
       {},
       with_type(HttpReply::json({}), "audio/wav"),
       QStringLiteral("Baidu TTS错误: 服务返回的音频为空")},
      {"audio cut off",
       {},
       {},
       delivered(with_type(HttpReply::json(fake::default_wav()), "audio/wav"),
                 HttpReply::Delivery::CloseMidBody),
       QStringLiteral("Baidu TTS请求失败: Connection closed")},
      {"speech endpoint never answers",
       {},
       {},
       delivered({}, HttpReply::Delivery::NeverAnswer),
       QStringLiteral("Baidu TTS请求失败: 请求超时（300 毫秒内没有收到数据）")},
  };

  test::LogCapture log;
  QStringList messages;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv row_env;
    test::short_timeout_if_silent(row_env, {c.token_reply, c.tts_reply});
    service.token_canned = c.token_reply;
    service.tts_canned = c.tts_reply;
    BaiduBackend backend(args(c.changes));
    const QString message = speak(backend);
    EXPECT_EQ(message, c.error);
    EXPECT_FALSE(QFileInfo::exists(out_path()));
    messages << message;
  }
  test::expect_no_secret(messages + log.lines, QStringList{kSecretKey} + service.tokens);
}

TEST_F(Baidu, RefusalsAreToldApartByTheirNumbers) {
  const struct {
    int err_no;
    const char* kind;
  } cases[] = {
      {13, "wait"},  {15, "wait"},  {18, "wait"},   // per second, at once, the cluster's
      {4, "quota"},  {17, "quota"}, {19, "quota"},  // the day's or all requests
      {16, "quota"},                                // the character quota
      {500, "fail"},
  };
  BaiduBackend backend(args());
  for (const auto& c : cases) {
    service.tts_canned = fake::BaiduFake::speech_error(c.err_no, QStringLiteral("refused"));
    EXPECT_EQ(test::refusal_kind([&] { backend.tts_to_file(QStringLiteral("你好"), out_path()); }),
              QLatin1String(c.kind))
        << c.err_no;
  }
}

TEST_F(Baidu, FactoryBuiltBackendNarratesATwentySentenceScript) {
  QList<QByteArray> clips;
  for (int frames : {5600, 8000, 10400, 12800}) clips << test::make_wav(16000, 1, frames);
  int next = 0;
  service.audio_for = [&](const QString&) { return clips[next++ % clips.size()]; };

  auto backend = create_backend(QStringLiteral("baidu"), args());
  ASSERT_EQ(backend->name(), QStringLiteral("baidu"));
  test::expect_narration_follows(*backend, service.served, dir.path());
  EXPECT_EQ(service.tokens_issued, 1);
}

TEST_F(Baidu, ParagraphUnderTheGbkLimitIsOneRequestAndOneCue) {
  QStringList texts;
  service.audio_for = [&](const QString& text) {
    texts << text;
    return test::make_wav(16000, 1, 8000);
  };
  auto backend = create_backend(QStringLiteral("baidu"), args());
  test::expect_long_paragraph_is_one_cue(
      *backend, [&] { return texts; }, dir.path(), 1);
}

TEST_F(Baidu, WithoutWordTimesTheCuesAreEstimatedFromTheVoice) {
  service.performs = true;
  auto backend = create_backend(QStringLiteral("baidu"), args());
  ServiceWords words{{QStringLiteral("stale"), 0, 0, -1, -1}};
  backend->tts_to_file_timed(QStringLiteral("你好。"), out_path(), words);
  EXPECT_TRUE(words.empty());
  service.spoken.clear();
  test::expect_words_follow_the_voice(*backend, service.spoken, test::timing_sentences(), 0,
                                      TimingSource::Estimated);
}
