/*
 * Drives VolcengineBackend against an in-process fake of the speech service and checks both sides:
 * what was sent, and what came back as an audio file, word times or an error text. The fixture
 * points the backend at the fake through an environment variable, so a backend must be built after
 * the environment it should see. Tests steer the fake with a canned reply, a used-up quota or a
 * function that supplies audio, then read back the requests it recorded. Later tests go through
 * create_backend and shared checks, covering whole narrations and their cues, while a few call the
 * backend's underscore methods directly to pin down a single step.
 */
#include <gtest/gtest.h>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <thread>

#include "fakes/paragraph_check.h"
#include "fakes/service_checks.h"
#include "fakes/timing_check.h"
#include "fakes/volcengine_fake.h"
#include "support/test_util.h"
#include "tts/factory.h"
#include "volcengine_backend.h"

using namespace vq;
using fake::HttpReply;

namespace {

// The expected request body further down spells this value out by hand, so the two have to change
// together.
const QString kAppId = QStringLiteral("app-4471");
// One canned reply below repeats this value inside a service message to see it masked as ***. If
// the two drift apart, that row no longer tests masking.
const QString kToken = QStringLiteral("volc-TOKEN-9f8e7d6c5b4a");

// GoogleTest builds a new fixture for each test, so the fake's recorded requests, its canned reply
// and the output directory start fresh every time.
class Volcengine : public ::testing::Test {
 protected:
  // Values set on a developer's machine would otherwise fill in missing arguments and turn the "no
  // app id" or "no token" rows into successes. The endpoint is set last and sends the backend to
  // the fake instead of the real service.
  void SetUp() override {
    for (const char* var :
         {"VOLCENGINE_APP_ID", "VOLCENGINE_ACCESS_TOKEN", "VOLCENGINE_TTS_CLUSTER",
          "VOLCENGINE_VOICE_TYPE", "VOXQUILL_HTTP_TIMEOUT_MS"}) {
      env.unset(var);
    }
    env.set("VOXQUILL_VOLCENGINE_ENDPOINT", service.endpoint());
  }

  // Builds a complete, working argument set and lays `changes` over it; an entry under the same
  // key replaces the default. Passing an empty string therefore leaves the key present but empty.
  // A test that needs a key to be absent has to write its own map, as the "absent voice" row does.
  static BackendArgs args(const BackendArgs& changes = {}) {
    BackendArgs a{{QStringLiteral("voice"), QStringLiteral("BV001_streaming")},
                  {QStringLiteral("app_id"), kAppId},
                  {QStringLiteral("access_token"), kToken}};
    a.insert(changes);
    return a;
  }

  // The path is the same on each call within a test, so a second synthesis writes over the first,
  // and a file left by one table row would be noticed by the next.
  QString out_path() const { return dir.filePath(QStringLiteral("sentence.mp3")); }

  // Members are destroyed in reverse order, so the environment holder goes last, after the server
  // and the directory.
  test::ScopedEnv env;
  // Holds the same app id and token that args() supplies, so a default backend is accepted; a
  // different token gets the 401 that the failure table expects.
  fake::VolcengineFake service{kAppId, kToken};
  QTemporaryDir dir;
};

}  // namespace

// "Too many at once" is waited out; a quota used up for a period ends the run. The service
// says which by its message, whatever the code.
TEST_F(Volcengine, RefusalsAreToldApartByTheServicesWords) {
  const struct {
    const char* name;
    // With no value the fake composes its own answer, which is how the two quota rows get a
    // refusal from quota_used_up.
    std::optional<HttpReply> canned;
    QString quota_used_up;  // through the fake's own refusal
    const char* kind;
  } cases[] = {
      {"concurrency quota",
       HttpReply::json(R"({"code":3003,"message":"quota exceeded for types: concurrency"})"),
       {},
       "wait"},
      {"backend busy", HttpReply::json(R"({"code":3005,"message":"busy"})"), {}, "wait"},
      {"HTTP 429", HttpReply::json(R"({"message":"too many requests"})", 429), {}, "wait"},
      {"trial used up", {}, QStringLiteral("xxxxxxxxx_lifetime"), "quota"},
      {"day used up", {}, QStringLiteral("tts_daily"), "quota"},
      {"processing error",
       HttpReply::json(R"({"code":3031,"message":"processing error"})"),
       {},
       "fail"},
  };
  // One backend serves all rows. The last row expects "fail" straight after two "quota" refusals,
  // so the backend must judge each reply afresh and not carry an earlier refusal over.
  VolcengineBackend backend(args());
  for (const auto& c : cases) {
    // Both settings are assigned on each turn, empty values included; otherwise the busy reply of
    // one row would still be answering in the next.
    service.server.canned = c.canned;
    service.quota_used_up = c.quota_used_up;
    EXPECT_EQ(test::refusal_kind([&] { backend.tts_to_file(QStringLiteral("你好"), out_path()); }),
              QLatin1String(c.kind))
        << c.name;
  }
}

// An empty argument falls back to the environment, while a blank one counts as given: "   " as app
// id is trimmed to nothing and reported missing even though VOLCENGINE_APP_ID is set. The cluster
// differs in that it has a default, so blank or empty values end as volcano_tts instead of an
// error.
TEST_F(Volcengine, ConstructorTakesArgumentsThenEnvironment) {
  const QString app_id_missing = QStringLiteral("缺少火山/豆包 APP ID。请在软件设置里填写。");
  const QString voice_missing =
      QStringLiteral("缺少火山/豆包 voice_type。请在音色框或设置里填写。");
  const struct {
    const char* name;
    BackendArgs args;
    // Applied on top of the fixture's environment, which is how the last row replaces the fake's
    // endpoint with an address the constructor must refuse.
    QList<std::pair<const char*, QString>> env;
    QString error{};  // empty: construction succeeds with the values below
    QString app_id{}, cluster{}, voice_type{};
  } cases[] = {
      {"arguments trimmed",
       {{QStringLiteral("voice"), QStringLiteral(" BV700_streaming ")},
        {QStringLiteral("app_id"), QStringLiteral(" a1 ")},
        {QStringLiteral("access_token"), QStringLiteral(" t1 ")},
        {QStringLiteral("cluster"), QStringLiteral(" c1 ")}},
       {},
       {},
       QStringLiteral("a1"),
       QStringLiteral("c1"),
       QStringLiteral("BV700_streaming")},
      {"empty arguments fall back to the environment",
       {{QStringLiteral("voice"), QString()},
        {QStringLiteral("app_id"), QString()},
        {QStringLiteral("access_token"), QString()}},
       {{"VOLCENGINE_APP_ID", QStringLiteral("env-app")},
        {"VOLCENGINE_ACCESS_TOKEN", QStringLiteral("env-token")},
        {"VOLCENGINE_TTS_CLUSTER", QStringLiteral(" env_cluster ")},
        {"VOLCENGINE_VOICE_TYPE", QStringLiteral("BV001_streaming")}},
       {},
       QStringLiteral("env-app"),
       QStringLiteral("env_cluster"),
       QStringLiteral("BV001_streaming")},
      {"blank app id ignores the environment",
       args({{QStringLiteral("app_id"), QStringLiteral("   ")}}),
       {{"VOLCENGINE_APP_ID", QStringLiteral("env-app")}},
       app_id_missing},
      {"no app id", args({{QStringLiteral("app_id"), QString()}}), {}, app_id_missing},
      {"no token",
       args({{QStringLiteral("access_token"), QString()}}),
       {},
       QStringLiteral("缺少火山/豆包 Access Token。请在软件设置里填写。")},
      {"no voice", args({{QStringLiteral("voice"), QString()}}), {}, voice_missing},
      {"absent voice",
       {{QStringLiteral("app_id"), kAppId}, {QStringLiteral("access_token"), kToken}},
       {},
       voice_missing},
      {"blank cluster",
       args({{QStringLiteral("cluster"), QStringLiteral("  ")}}),
       {},
       {},
       kAppId,
       QStringLiteral("volcano_tts"),
       QStringLiteral("BV001_streaming")},
      {"empty cluster in the environment",
       args(),
       {{"VOLCENGINE_TTS_CLUSTER", QString()}},
       {},
       kAppId,
       QStringLiteral("volcano_tts"),
       QStringLiteral("BV001_streaming")},
      {"plain http override to another host",
       args(),
       {{"VOXQUILL_VOLCENGINE_ENDPOINT", QStringLiteral("http://10.1.2.3/api/v1/tts")}},
       QStringLiteral(
           "环境变量 VOXQUILL_VOLCENGINE_ENDPOINT 的地址不可用：http://10.1.2.3/api/v1/tts"
           "（必须是 https 地址；http 只允许本机回环地址）")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one row only. If VOLCENGINE_APP_ID stayed set after the "blank app id" row, the
    // next row would pick up env-app and construct without the error it expects.
    test::ScopedEnv case_env;
    for (const auto& [name, value] : c.env) case_env.set(name, value);
    if (!c.error.isEmpty()) {
      // Only the constructor runs here, so bad settings have to be reported on construction,
      // before any text is sent.
      EXPECT_EQ(test::failure_of([&] { VolcengineBackend backend(c.args); }), c.error);
      continue;
    }
    VolcengineBackend backend(c.args);
    EXPECT_EQ(backend.app_id, c.app_id);
    EXPECT_EQ(backend.cluster, c.cluster);
    EXPECT_EQ(backend.voice_type, c.voice_type);
  }
}

TEST_F(Volcengine, RateAndVolumeBecomeRoundedClampedRatios) {
  const struct {
    const char* text;
    double speed, volume;
  } cases[] = {
      {"+0%", 1.0, 1.0},      {"+10%", 1.1, 1.1},  {"-15%", 0.85, 0.85}, {"50", 1.5, 1.5},
      {"+12.5%", 1.12, 1.12}, {"+0.5%", 1.0, 1.0}, {"-95%", 0.2, 0.1},   {"+250%", 2.0, 3.0},
      {"abc", 1.0, 1.0},      {"", 1.0, 1.0},      {"-79.5%", 0.2, 0.2}, {"+37.5%", 1.38, 1.38},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const QString text = QString::fromUtf8(c.text);
    VolcengineBackend backend(
        args({{QStringLiteral("rate"), text}, {QStringLiteral("volume"), text}}));
    // EXPECT_EQ compares doubles exactly, so the ratio must be the very double that the
    // two-decimal literal denotes; a result off in the last bit fails.
    EXPECT_EQ(backend._map_speed_ratio(), c.speed);
    EXPECT_EQ(backend._map_volume_ratio(), c.volume);
  }
}

TEST_F(Volcengine, RequestIsOneAsciiLineAndTheTokenTravelsOnlyInTheHeader) {
  VolcengineBackend backend(args({{QStringLiteral("rate"), QStringLiteral("-15%")}}));
  // The surrounding spaces and newline must be gone from the request, since the expected text
  // below is just the two escaped characters.
  backend.tts_to_file(QStringLiteral("  你好\n"), out_path());
  backend.tts_to_file(QStringLiteral("你好"), out_path());

  // Stops the test here if a request is missing, because the lines below index into the list.
  ASSERT_EQ(service.server.requests.size(), 2);
  const auto& first = service.server.requests[0];
  // Latin-1 turns each byte into one character, so a raw UTF-8 byte in the body would show up as a
  // mismatch instead of being decoded unnoticed.
  const QString body = QString::fromLatin1(first.body);
  // Matches a random (version 4) UUID in lower case: the third group starts with 4 and the fourth
  // with 8, 9, a or b.
  static const QRegularExpression uuid4(QStringLiteral(
      "\"reqid\": \"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})\""));
  // The id changes per call, so it is cut out here and put back into the expected text. With no
  // match the capture is empty and the next check prints the body.
  const QString reqid = uuid4.match(body).captured(1);
  ASSERT_FALSE(reqid.isEmpty()) << body.toStdString();
  // Compares the whole body, so key order, the space after each colon and comma, and 1.0 rather
  // than 1 are all fixed. The speed 0.85 comes from the rate "-15%"; no volume was given, which
  // yields 1.0. The token member holds the literal word access_token, not the real token.
  EXPECT_EQ(
      body,
      QStringLiteral(
          R"({"app": {"appid": "app-4471", "token": "access_token", "cluster": "volcano_tts"}, )"
          R"("user": {"uid": "larkmoor"}, "audio": {"voice_type": "BV001_streaming", )"
          R"("encoding": "mp3", "rate": 24000, "speed_ratio": 0.85, "volume_ratio": 1.0}, )"
          R"("request": {"reqid": ")") +
          reqid +
          QStringLiteral(R"(", "text": "\u4f60\u597d", "text_type": "plain", )"
                         R"("operation": "query"}})"));
  EXPECT_FALSE(first.body.contains(kToken.toUtf8()));
  // The scheme is followed by a semicolon and no space, unlike the usual "Bearer " form.
  EXPECT_EQ(first.header("authorization"), "Bearer;" + kToken.toUtf8());
  EXPECT_EQ(first.header("content-type"), "application/json");
  // Both calls send the same text once it is trimmed, which leaves the reqid as the only part that
  // can differ.
  EXPECT_NE(service.server.requests[1].body, first.body) << "every call has a new reqid";
  EXPECT_EQ(test::read_file(out_path()), fake::default_mp3());
}

// The synthesis call blocks a plain std::thread that runs no Qt event loop, so the backend has to
// bring whatever it needs to wait for the reply. The test's own thread meanwhile runs an event
// loop so that the fake can answer.
TEST_F(Volcengine, RequestWorksFromAThreadWithoutAnEventLoop) {
  VolcengineBackend backend(args());
  // Written by the worker and read only after join(), so it needs no lock.
  QString failure;
  QEventLoop main_loop;
  std::thread worker([&] {
    failure = test::failure_of([&] { backend.tts_to_file(QStringLiteral("你好"), out_path()); });
    // The quit is queued, not called directly: should the worker finish before exec() starts, a
    // direct quit would be lost and the test would hang, while a posted one waits for the loop.
    QMetaObject::invokeMethod(
        &main_loop, [&main_loop] { main_loop.quit(); }, Qt::QueuedConnection);
  });
  main_loop.exec();
  worker.join();
  EXPECT_EQ(failure, QStringLiteral("(no error)"));
  EXPECT_EQ(test::read_file(out_path()), fake::default_mp3());
}

// Runs each kind of failure through tts_to_file and compares the complete error text. Messages and
// log lines are gathered along the way and searched for the token once at the end.
TEST_F(Volcengine, EveryFailureNamesItsCauseWritesNothingAndHidesTheToken) {
  QTcpServer closed;
  // Listening briefly makes the system hand out a free port. Closing again leaves an address where
  // nothing answers, which gives "Connection refused" without fixing a port number.
  closed.listen(QHostAddress::LocalHost);
  const QString closed_endpoint =
      QStringLiteral("http://127.0.0.1:%1/api/v1/tts").arg(closed.serverPort());
  closed.close();

  // Two bytes that are not valid UTF-8, then 1000 characters of three bytes each. The expected
  // message holds exactly 400 of those characters, so the bad bytes must vanish without counting
  // and the cut must count characters, not bytes.
  const QByteArray long_body = "\xff\xfe" + QStringLiteral("错").repeated(1000).toUtf8();
  // The content would be a complete success, so only the early close can cause the failure.
  HttpReply mid_body =
      HttpReply::json("{\"code\": 3000, \"data\": \"" + fake::default_mp3().toBase64() + "\"}");
  mid_body.delivery = HttpReply::Delivery::CloseMidBody;
  // The expected error keeps status 302 and the body "moved", which shows that the Location header
  // was not followed.
  HttpReply redirect = HttpReply::json("moved", 302);
  redirect.headers.append(
      std::pair<QByteArray, QByteArray>("Location", "http://127.0.0.1:1/elsewhere"));
  HttpReply silent;
  silent.delivery = HttpReply::Delivery::NeverAnswer;

  const struct {
    const char* name;
    QString text;
    // With no value the fake judges the request itself, as it does for the wrong token, the
    // unknown voice and the text made of punctuation only.
    std::optional<HttpReply> canned;
    BackendArgs changes;
    // The service's message is preferred, then msg if message is empty, then the whole reply as
    // compact JSON with its keys in order. The code must be the number 3000; the text "3000" is an
    // error even with audio present. In Base64, foreign characters are skipped before counting:
    // "QU*JDR" leaves QUJDR, five characters, one more than a multiple of 4, while "QUJDRA" has a
    // possible length but lacks its padding.
    QString error;
  } cases[] = {
      {"empty text", QStringLiteral(" \t\n"), {}, {}, QStringLiteral("传入文本为空，无法合成。")},
      {"wrong token",
       QStringLiteral("你好"),
       {},
       {{QStringLiteral("access_token"), QStringLiteral("wrong-token-1234")}},
       QStringLiteral(
           "火山/豆包 TTS HTTP错误：401 {\"code\":3001,\"message\":\"authenticate request: "
           "load grant: requested grant not found\",\"reqid\":\"\"}")},
      {"unknown voice",
       QStringLiteral("你好"),
       {},
       {{QStringLiteral("voice"), QStringLiteral("BV999")}},
       QStringLiteral("火山/豆包 TTS错误：Fail to feed text, reason Init Engine Instance failed")},
      {"punctuation only",
       QStringLiteral("。！"),
       {},
       {},
       QStringLiteral("火山/豆包 TTS错误：illegal input text!")},
      {"long HTTP error body is cut at 400 characters",
       QStringLiteral("你好"),
       HttpReply::json(long_body, 404),
       {},
       QStringLiteral("火山/豆包 TTS HTTP错误：404 ") + QStringLiteral("错").repeated(400)},
      {"redirect not followed",
       QStringLiteral("你好"),
       redirect,
       {},
       QStringLiteral("火山/豆包 TTS HTTP错误：302 moved")},
      {"JSON error with HTTP status",
       QStringLiteral("你好"),
       HttpReply::json(
           R"({"reqid":"r1","code":3001,"message":"[resource_id=volc.tts.default] requested resource not granted"})",
           403),
       {},
       QStringLiteral(
           R"(火山/豆包 TTS HTTP错误：403 {"reqid":"r1","code":3001,"message":"[resource_id=volc.tts.default] requested resource not granted"})")},
      {"malformed JSON",
       QStringLiteral("你好"),
       HttpReply::json(R"({"code": 3000, "data": )"),
       {},
       QStringLiteral("火山/豆包 TTS返回解析失败。")},
      {"JSON that is not an object",
       QStringLiteral("你好"),
       HttpReply::json(R"(["code", 3000])"),
       {},
       QStringLiteral("火山/豆包 TTS返回解析失败。")},
      {"error code with message",
       QStringLiteral("你好"),
       HttpReply::json(
           R"({"code": 3003, "message": "quota exceeded for types: concurrency", "msg": "m"})"),
       {},
       QStringLiteral("火山/豆包 TTS错误：quota exceeded for types: concurrency")},
      {"error code with msg only",
       QStringLiteral("你好"),
       HttpReply::json(R"({"code": 3031, "message": "", "msg": "processing error"})"),
       {},
       QStringLiteral("火山/豆包 TTS错误：processing error")},
      {"error code alone",
       QStringLiteral("你好"),
       HttpReply::json(R"({"reqid": "r2", "code": 3030})"),
       {},
       QStringLiteral(R"(火山/豆包 TTS错误：{"reqid":"r2","code":3030})")},
      {"code as text",
       QStringLiteral("你好"),
       HttpReply::json(R"({"code": "3000", "message": "Success", "data": "AAAA"})"),
       {},
       QStringLiteral("火山/豆包 TTS错误：Success")},
      {"service message holding the token",
       QStringLiteral("你好"),
       HttpReply::json(
           R"({"code": 3001, "message": "token volc-TOKEN-9f8e7d6c5b4a is not granted"})"),
       {},
       QStringLiteral("火山/豆包 TTS错误：token *** is not granted")},
      {"empty audio",
       QStringLiteral("你好"),
       HttpReply::json(R"({"code": 3000, "data": ""})"),
       {},
       QStringLiteral(R"(火山/豆包 TTS未返回音频数据：{"code":3000,"data":""})")},
      {"no audio",
       QStringLiteral("你好"),
       HttpReply::json(R"({"code": 3000, "message": "成功"})"),
       {},
       QStringLiteral(R"(火山/豆包 TTS未返回音频数据：{"code":3000,"message":"成功"})")},
      {"padding only",
       QStringLiteral("你好"),
       HttpReply::json(R"({"code": 3000, "data": "===="})"),
       {},
       QStringLiteral(R"(火山/豆包 TTS未返回音频数据：{"code":3000,"data":"===="})")},
      {"Base64 one character too long",
       QStringLiteral("你好"),
       HttpReply::json(R"({"code": 3000, "data": "QU*JDR"})"),
       {},
       QStringLiteral("火山/豆包音频解码失败：Base64 数据字符数（5）不能比 4 的倍数多 1")},
      {"Base64 without padding",
       QStringLiteral("你好"),
       HttpReply::json(R"({"code": 3000, "data": "QUJDRA"})"),
       {},
       QStringLiteral("火山/豆包音频解码失败：Base64 填充不正确")},
      {"connection closed mid-body",
       QStringLiteral("你好"),
       mid_body,
       {},
       QStringLiteral("火山/豆包 TTS请求失败：Connection closed")},
      {"server never answers",
       QStringLiteral("你好"),
       silent,
       {},
       QStringLiteral("火山/豆包 TTS请求失败：请求超时（300 毫秒内没有收到数据）")},
  };

  // Created before the loop so that log lines from all the rows, and from the refused connection
  // after them, are kept for the final search.
  test::LogCapture log;
  QStringList messages;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Scoped to the row so that the short limit for the silent server, the 300 ms quoted in its
    // expected message, does not carry over to the others.
    test::ScopedEnv row_env;
    test::short_timeout_if_silent(row_env, {c.canned});
    service.server.canned = c.canned;
    VolcengineBackend backend(args(c.changes));
    const QString message = test::failure_of([&] { backend.tts_to_file(c.text, out_path()); });
    EXPECT_EQ(message, c.error);
    // No row may succeed, so the shared path has to stay empty throughout; even a partly written
    // file counts as a failure.
    EXPECT_FALSE(QFileInfo::exists(out_path()));
    messages << message;
  }
  {
    // Kept apart from the table because it needs another endpoint. The override must be in place
    // before the backend is constructed, as the constructor already checks the address.
    test::ScopedEnv closed_env;
    closed_env.set("VOXQUILL_VOLCENGINE_ENDPOINT", closed_endpoint);
    VolcengineBackend backend(args());
    const QString message =
        test::failure_of([&] { backend.tts_to_file(QStringLiteral("你好"), out_path()); });
    EXPECT_EQ(message, QStringLiteral("火山/豆包 TTS请求失败：Connection refused"));
    messages << message;
  }
  // Looks through the error texts and the log together, since masking the token in one would not
  // help if the other still showed it.
  test::expect_no_secret(messages + log.lines, {kToken});
}

TEST_F(Volcengine, FactoryBuiltBackendNarratesATwentySentenceScript) {
  QList<QByteArray> clips;
  // The four lengths all differ, so a cue timed from a neighbouring clip gets the wrong duration.
  for (double seconds : {0.35, 0.5, 0.65, 0.8}) {
    clips << test::make_encoded(QStringLiteral("mp3"), 24000, 1, seconds);
  }
  int next = 0;
  // Hands the clips out in turn, starting over after the fourth. The function refers to local
  // variables, so the fake must not be asked for audio once this test body has ended.
  service.audio_for = [&](const QString&) { return clips[next++ % clips.size()]; };

  // The capital V is deliberate input: the factory has to accept it and return the backend that
  // calls itself "volcengine".
  auto backend = create_backend(QStringLiteral("Volcengine"), args());
  ASSERT_EQ(backend->name(), QStringLiteral("volcengine"));
  test::expect_narration_follows(*backend, service.served, dir.path());
}

TEST_F(Volcengine, ParagraphOverTheByteLimitIsTwoRequestsAndOneCue) {
  QStringList texts;
  // Notes each text in the order it arrives, so the check can see how the paragraph was divided
  // between the requests.
  service.audio_for = [&](const QString& text) {
    texts << text;
    return fake::default_mp3();
  };
  auto backend = create_backend(QStringLiteral("volcengine"), args());
  // The texts are passed as a function because the list is still empty here and fills only while
  // the check is narrating.
  test::expect_long_paragraph_is_one_cue(
      *backend, [&] { return texts; }, dir.path(), 2);
}

// Voices ask for word times in different ways: the BV voice through with_frontend and
// frontend_type, the bigtts voice through with_timestamp. A plain call must carry neither.
TEST_F(Volcengine, WordTimesAreAskedOnlyWhenWantedTheWayEachVoiceNeeds) {
  const struct {
    const char* voice;
    QString members;
  } cases[] = {
      {"BV001_streaming", QStringLiteral(R"(, "with_frontend": 1, "frontend_type": "unitTson"}})")},
      {"zh_female_shuangkuaisisi_moon_bigtts", QStringLiteral(R"(, "with_timestamp": 1}})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.voice);
    VolcengineBackend backend(args({{QStringLiteral("voice"), QString::fromUtf8(c.voice)}}));
    // The fixed reqid "r" makes the two bodies comparable, leaving the added members as their only
    // difference.
    const QByteArray plain = backend._request_body(QStringLiteral("你好"), QStringLiteral("r"));
    ASSERT_TRUE(plain.endsWith(R"("operation": "query"}})"));
    // chopped(2) removes the two closing braces of the plain body. The expected members start with
    // a comma and bring both braces back, so they must land inside the request object, right after
    // "operation".
    EXPECT_EQ(backend._request_body(QStringLiteral("你好"), QStringLiteral("r"), true),
              plain.chopped(2) + c.members.toLatin1());

    // Requests from the previous voice would shift the indexes 0 and 1 used below, which stand for
    // the untimed and the timed call.
    service.server.requests.clear();
    ServiceWords words;
    backend.tts_to_file(QStringLiteral("你好。"), out_path());
    backend.tts_to_file_timed(QStringLiteral("你好。"), out_path(), words);
    ASSERT_EQ(service.server.requests.size(), 2);
    EXPECT_TRUE(service.server.requests[0].body.endsWith(R"("operation": "query"}})"));
    EXPECT_TRUE(service.server.requests[1].body.endsWith(c.members.toLatin1()));
    EXPECT_EQ(words.size(), 2u);  // 你, 好: the front end's mark 。 is no word
  }
}

// The unit of the word times is taken from the reply, not from the voice: the reading whose last
// end lies near the stated duration wins. When words cannot be used the list is empty, yet the
// audio is still returned.
TEST_F(Volcengine, FrontendWordsAreReadInTheUnitTheDurationConfirms) {
  // Builds a reply by hand, with no server involved. `duration` is raw JSON, so a text value needs
  // its own quotes, while null can be passed bare.
  const auto reply = [](const QString& frontend, const char* duration = "\"1960\"") {
    http::Response r;
    r.answered = true;
    r.status = 200;
    // The frontend member is JSON text stored as a string inside JSON, so it must be escaped. A
    // one-element array is serialized to get that escaping, and mid(1) and chopped(1) then strip
    // the brackets.
    r.body = QByteArray(R"({"code": 3000, "data": "SUQzBAAAAA==", "addition": {"duration": )") +
             duration + R"(, "frontend": )" +
             QJsonDocument(QJsonArray{frontend}).toJson(QJsonDocument::Compact).mid(1).chopped(1) +
             "}}";
    return r;
  };
  // The last end, 1.8, is near the duration of 1960 ms only when read as seconds, so 0.07 and 0.31
  // become 70 and 310 ms.
  const QString seconds = QStringLiteral(
      R"({"words":[{"word":"天","start_time":0.07,"end_time":0.31,"unit_type":"text"},)"
      R"({"word":"。","start_time":1.5,"end_time":1.8,"unit_type":"mark"}],"phonemes":[]})");
  // Here 1800 fits 1960 as it stands. Some times are numbers and some are text, and both forms
  // must be read. Against a duration of 90000 the same times fit neither as 1800 ms nor as
  // 1,800,000 ms, so that row expects no words.
  const QString millis =
      QStringLiteral(R"({"words":[{"word":"两","start_time":70,"end_time":310,"confidence":0.9},)"
                     R"({"word":"千","start_time":"310","end_time":"1800"}]})");
  // The mark 。 still settles the unit (it ends near the duration) but is no word.
  const ServiceWords in_seconds{{QStringLiteral("天"), 70, 310, -1, -1}};
  const ServiceWords in_millis{{QStringLiteral("两"), 70, 310, -1, -1},
                               {QStringLiteral("千"), 310, 1800, -1, -1}};
  const struct {
    const char* name;
    const char* voice;
    http::Response response;
    ServiceWords expected;
  } cases[] = {
      {"front end in seconds", "BV001_streaming", reply(seconds), in_seconds},
      {"big model in milliseconds", "x_bigtts", reply(millis), in_millis},
      {"front end answering in milliseconds", "BV001_streaming", reply(millis), in_millis},
      {"big model answering in seconds", "x_bigtts", reply(seconds), in_seconds},
      {"no duration: the usual unit", "BV001_streaming", reply(seconds, "null"), in_seconds},
      {"times fitting no unit", "BV001_streaming", reply(millis, "\"90000\""), {}},
      {"frontend that is no JSON", "BV001_streaming", reply(QStringLiteral("{words")), {}},
      {"a word without its time",
       "BV001_streaming",
       reply(QStringLiteral(R"({"words":[{"word":"天","start_time":0.1}]})")),
       {}},
      {"a time that is no number",
       "BV001_streaming",
       reply(QStringLiteral(R"({"words":[{"word":"天","start_time":"soon","end_time":1}]})")),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VolcengineBackend backend(args({{QStringLiteral("voice"), QString::fromUtf8(c.voice)}}));
    // Starts with a leftover entry so that rows expecting an empty list prove that it was cleared,
    // not merely left alone.
    ServiceWords words{{QStringLiteral("stale"), 0, 0, -1, -1}};
    EXPECT_FALSE(backend._audio_from_reply(c.response, &words).isEmpty());  // audio all the same
    EXPECT_EQ(words, c.expected);
  }
}

// Follows word times the whole way, from the fake's reply to the finished cues, once for each of
// the two ways of asking for them.
TEST_F(Volcengine, WordTimesReachTheCuesForBothKindsOfVoice) {
  service.performs = true;
  for (const char* voice : {"BV700_streaming", "zh_female_shuangkuaisisi_moon_bigtts"}) {
    SCOPED_TRACE(voice);
    // Emptied for each voice so that the second check is not compared with what the first voice
    // spoke.
    service.spoken.clear();
    auto backend = create_backend(QStringLiteral("volcengine"),
                                  args({{QStringLiteral("voice"), QString::fromUtf8(voice)}}));
    test::expect_words_follow_the_voice(*backend, service.spoken, test::timing_sentences(), 2);
  }
}
