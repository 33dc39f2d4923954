/*
 * Tests the Tencent speech backend against a local fake service that checks signatures and records
 * requests. The fixture points the backend at the fake through an environment variable and gives
 * both sides the same key pair, so a test changes only the argument or reply it is about. The
 * tests go from settings and signing through the exact request body and the error messages to
 * whole narrations built by the factory. Replies come from the fake's own logic unless a test sets
 * a canned reply, a refusal or an audio callback on it first.
 */
#include <gtest/gtest.h>
#include <QDateTime>
#include <QTemporaryDir>

#include "fakes/paragraph_check.h"
#include "fakes/service_checks.h"
#include "fakes/tencent_fake.h"
#include "fakes/timing_check.h"
#include "fakes/volcengine_fake.h"
#include "support/test_util.h"
#include "tc3_signer.h"
#include "tencent_backend.h"
#include "tts/factory.h"

using namespace vq;
using fake::HttpReply;

namespace {

const QString kSecretId = QStringLiteral("AKLFk3oqfqP7oKQNMaz18DKfhWOn7ukLjFQK");
// A canned error message further down repeats this literal to check that it gets masked, so the
// two must be changed together.
const QString kSecretKey = QStringLiteral("Gu5x2wMZZXwh28ha33ryWBZE9Pjnx9uK");
// Must equal what test::failure_of returns when nothing is thrown, because tables use it as the
// expected error of a row that succeeds.
const QString kNoError = QStringLiteral("(no error)");

// Common ground for the tests: a clean environment, a running fake and a temporary folder, built
// anew for each test, so recorded requests and canned replies do not carry over.
class Tencent : public ::testing::Test {
 protected:
  void SetUp() override {
    // Values set on the developer's machine would otherwise stand in for missing arguments and
    // change the results of the constructor and timeout tests.
    for (const char* var : {"TENCENT_SECRET_ID", "TENCENT_SECRET_KEY", "TENCENT_REGION",
                            "VOXQUILL_HTTP_TIMEOUT_MS"}) {
      env.unset(var);
    }
    env.set("VOXQUILL_TENCENT_ENDPOINT", service.endpoint());
  }

  // Gives valid credentials plus the wanted changes. An entry in changes replaces the default of
  // the same name, which the rows with an empty or wrong key rely on.
  static BackendArgs args(const BackendArgs& changes = {}) {
    BackendArgs a{{QStringLiteral("secret_id"), kSecretId},
                  {QStringLiteral("secret_key"), kSecretKey}};
    a.insert(changes);
    return a;
  }

  QString out_path() const { return dir.filePath(QStringLiteral("sentence.mp3")); }

  test::ScopedEnv env;
  fake::TencentFake service{kSecretId, kSecretKey};
  QTemporaryDir dir;
};

}  // namespace

TEST_F(Tencent, ConstructorNeedsTheKeyPairAndDefaultsTheRegion) {
  const QString missing = QStringLiteral(
      "缺少腾讯云密钥。请在软件设置里填写，或设置 TENCENT_SECRET_ID / TENCENT_SECRET_KEY。");
  // The rows fix the order of precedence: an argument wins over the environment, and the
  // environment over the built-in region. An empty argument counts as absent, so "" with
  // TENCENT_REGION set gives ap-shanghai. The key pair follows the same path, and lacking either
  // half is an error.
  const struct {
    const char* name;
    BackendArgs args;
    QList<std::pair<const char*, QString>> env;
    QString error;
    // The default lets rows that expect an error leave the region out.
    QString region{};
  } cases[] = {
      {"defaults", args(), {}, kNoError, QStringLiteral("ap-guangzhou")},
      {"region argument",
       args({{QStringLiteral("region"), QStringLiteral("ap-beijing")}}),
       {{"TENCENT_REGION", QStringLiteral("ap-shanghai")}},
       kNoError,
       QStringLiteral("ap-beijing")},
      {"empty region argument, environment set",
       args({{QStringLiteral("region"), QString()}}),
       {{"TENCENT_REGION", QStringLiteral("ap-shanghai")}},
       kNoError,
       QStringLiteral("ap-shanghai")},
      {"key pair from the environment",
       {},
       {{"TENCENT_SECRET_ID", kSecretId}, {"TENCENT_SECRET_KEY", kSecretKey}},
       kNoError,
       QStringLiteral("ap-guangzhou")},
      {"no secret id", args({{QStringLiteral("secret_id"), QString()}}), {}, missing},
      {"no secret key", {{QStringLiteral("secret_id"), kSecretId}}, {}, missing},
      {"plain http override to another host",
       args(),
       {{"VOXQUILL_TENCENT_ENDPOINT", QStringLiteral("http://tts.tencentcloudapi.com/")}},
       QStringLiteral(
           "环境变量 VOXQUILL_TENCENT_ENDPOINT 的地址不可用：http://tts.tencentcloudapi.com/"
           "（必须是 https 地址；http 只允许本机回环地址）")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made inside the loop so that its variables are gone before the next row. The row that sets
    // the key pair comes just before the ones that expect it to be missing.
    test::ScopedEnv case_env;
    for (const auto& [name, value] : c.env) case_env.set(name, value);
    EXPECT_EQ(test::failure_of([&] { TencentBackend backend(c.args); }), c.error);
    // A row that expects an error would throw again here, outside failure_of, and end the test.
    if (c.error == kNoError) {
      EXPECT_EQ(TencentBackend(c.args).region, c.region);
    }
  }
}

TEST_F(Tencent, RateVolumeAndVoiceMapToSpeedVolumeVoiceType) {
  // The speed is the percentage divided by 50 and kept within -2 to 2. The volume is 7 plus the
  // percentage divided by 20, with the fraction dropped toward zero. So "-30%" gives -0.6 and 7 -
  // 1 = 6, while "+250%" would give 5 and 19 and is held at 2 and 10. A bare "50" is read like
  // "+50%", and unreadable text counts as no change.
  const struct {
    const char* text;
    double speed;
    int volume;
  } levels[] = {
      {"+0%", 0.0, 7},    {"+10%", 0.2, 7}, {"-5%", -0.1, 7},    {"-15%", -0.3, 7},
      {"-30%", -0.6, 6},  {"50", 1.0, 9},   {"+12.5%", 0.25, 7}, {"-100%", -2.0, 2},
      {"+250%", 2.0, 10}, {"abc", 0.0, 7},  {"", 0.0, 7},
  };
  for (const auto& c : levels) {
    SCOPED_TRACE(c.text);
    const QString text = QString::fromUtf8(c.text);
    TencentBackend backend(
        args({{QStringLiteral("rate"), text}, {QStringLiteral("volume"), text}}));
    EXPECT_EQ(backend._map_rate(), c.speed);
    EXPECT_EQ(backend._map_volume(), c.volume);
  }

  // Only a whole number, with spaces around it allowed, is taken as a voice type. An argument left
  // out, an empty one, "4.0" and a label with the number in brackets all fall back to 101004.
  const struct {
    std::optional<QString> voice;
    long long voice_type;
  } voices[] = {
      {std::nullopt, 101004},          {QString(), 101004},
      {QStringLiteral("3"), 3},        {QStringLiteral(" 101001 "), 101001},
      {QStringLiteral("4.0"), 101004}, {QStringLiteral("智瑜(101001)"), 101004},
  };
  for (const auto& c : voices) {
    SCOPED_TRACE(c.voice.value_or(QStringLiteral("(absent)")).toStdString());
    // An absent voice is tested by leaving the argument out, which is not the same input as an
    // empty string.
    TencentBackend backend(c.voice ? args({{QStringLiteral("voice"), *c.voice}}) : args());
    EXPECT_EQ(backend._map_voice_type(), c.voice_type);
  }
}

TEST_F(Tencent, SignerAndFakeVerifierAgreeWithKnownVectors) {
  const QByteArray cvm_body =
      R"({"Limit": 1, "Filters": [{"Values": ["\u672a\u547d\u540d"], "Name": "instance-name"}]})";
  const QByteArray tts_body =
      QStringLiteral(
          R"({"Text":"你好，世界。","SessionId":"test-0001","ModelType":1,"VoiceType":101001,)"
          R"("Codec":"mp3","SampleRate":16000,"Speed":0,"Volume":0,"PrimaryLanguage":1})")
          .toUtf8();
  // Each stage of the signature has its own expected value, so a failure shows whether the
  // payload, the canonical request or the final key step went wrong. The two speech rows share a
  // payload hash and differ from the canonical request on, because only one of them signs the
  // action.
  const struct {
    const char* name;
    QString secret_id, secret_key;
    Tc3Request request;
    QByteArray hashed_payload, hashed_canonical_request, signature;
  } cases[] = {
      {"the service's documented vector",
       QStringLiteral("AKID") + QString(32, u'*'),
       QString(32, u'*'),
       {"cvm", "cvm.tencentcloudapi.com", "application/json; charset=utf-8", "DescribeInstances",
        cvm_body, 1551113065},
       "35e9c5b0e3ae67532d3c9f17ead6c90222632e5b1ff7f6e89887f1398934f064",
       "7019a55be8395899b900fb5564e4200d984910f34794a27cb3fb7d10ff6a1e84",
       "10b1a37a7301a02ca19a647ad722d5e43b4b3cff309d421d85b46093f6ab6c4f"},
      {"speech request, action signed",
       QStringLiteral("AKIDEXAMPLEFAKEID000000000000000"),
       QStringLiteral("fake-secret-key-for-local-tests"),
       {"tts", "tts.tencentcloudapi.com", "application/json; charset=utf-8", "TextToVoice",
        tts_body, 1700000000},
       "4b934eb5e445ad456a7b6d05f166085ba303804dd851b44c96edcd562319ff07",
       "e1f70aa42cecbeb06728d672ded5af8eab931011d80243df34dc9728ac9e24b0",
       "fe8b98951c02915b4f22dd8f2cf3f2e6a3644fce064590941fa3d3da26e8ceb4"},
      {"speech request, action not signed",
       QStringLiteral("AKIDEXAMPLEFAKEID000000000000000"),
       QStringLiteral("fake-secret-key-for-local-tests"),
       {"tts",
        "tts.tencentcloudapi.com",
        "application/json; charset=utf-8",
        {},
        tts_body,
        1700000000},
       "4b934eb5e445ad456a7b6d05f166085ba303804dd851b44c96edcd562319ff07",
       "d703d997381b12a94e9dca66cbf5e24ae4c33094da2f0c22c66aef055cea38dd",
       "8868c4bf68fcd3fc99dbbafd963e0942392d29024e26b7bb918602e6b7734cd9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Tc3Signature s = tc3_sign(c.secret_id, c.secret_key, c.request);
    EXPECT_EQ(s.hashed_payload, c.hashed_payload);
    EXPECT_EQ(s.hashed_canonical_request, c.hashed_canonical_request);
    EXPECT_EQ(s.signature, c.signature);
    // The signer's own date and header list are used to rebuild the line, so this checks its
    // layout; the fixed signature already covers their content.
    EXPECT_EQ(s.authorization, "TC3-HMAC-SHA256 Credential=" + c.secret_id.toLatin1() + '/' +
                                   s.date + '/' + c.request.service +
                                   "/tc3_request, SignedHeaders=" + s.signed_headers +
                                   ", Signature=" + c.signature);

    // The request is rebuilt as a server would receive it, and the fake works out the
    // authorization from it on its own. Without this agreement, the fake could refuse correct
    // requests in the other tests or accept wrong ones.
    fake::HttpRequest received;
    received.headers = {{"content-type", c.request.content_type},
                        {"host", c.request.host},
                        {"x-tc-action", c.request.action},
                        {"x-tc-timestamp", QByteArray::number(c.request.timestamp)},
                        {"authorization", s.authorization}};
    received.body = c.request.payload;
    EXPECT_EQ(fake::tc3_expected_authorization(received, c.secret_id, c.secret_key),
              s.authorization);
  }
  // The date is taken in UTC. This timestamp is 16:44:25 on the 25th, which is already the 26th in
  // China, so using local time there would give a wrong credential scope.
  EXPECT_EQ(tc3_sign(cases[0].secret_id, cases[0].secret_key, cases[0].request).date, "2019-02-25");
}

TEST_F(Tencent, SignedRequestCarriesTheParametersInOrder) {
  TencentBackend backend(args({{QStringLiteral("voice"), QStringLiteral("101001")},
                               {QStringLiteral("rate"), QStringLiteral("+10%")},
                               {QStringLiteral("volume"), QStringLiteral("-30%")}}));
  // Read before the request is made, so the signed timestamp can be equal or later but not
  // earlier.
  const qint64 before = QDateTime::currentSecsSinceEpoch();
  ASSERT_EQ(test::failure_of([&] { backend.tts_to_file(QStringLiteral("你好"), out_path()); }),
            kNoError);

  ASSERT_EQ(service.server.requests.size(), 1);
  const auto& request = service.server.requests[0];
  // The body is compared as text, which pins the order of the members and the number format as
  // well as the values. Building it with a JSON writer that sorts its keys would fail here.
  EXPECT_EQ(QString::fromUtf8(request.body),
            QStringLiteral(R"({"Text":"你好","SessionId":"larkmoor","ModelType":1,)"
                           R"("VoiceType":101001,"Codec":"mp3","SampleRate":24000,"Speed":0.2,)"
                           R"("Volume":6})"));
  EXPECT_EQ(request.header("x-tc-region"), "ap-guangzhou");
  // The host includes the port, because the header is signed and must match what the client really
  // sends.
  EXPECT_EQ(request.header("host"), "127.0.0.1:" + QByteArray::number(service.server.port()));
  EXPECT_GE(request.header("x-tc-timestamp").toLongLong(), before);
  // Region and timestamp are sent as headers but are not in the signed list.
  EXPECT_TRUE(request.header("authorization")
                  .contains("SignedHeaders=content-type;host;x-tc-action, Signature="));
  EXPECT_EQ(test::read_file(out_path()), fake::default_mp3());

  TencentBackend plain(args());
  plain.tts_to_file(QStringLiteral("天色已晚"), out_path());
  // The fake keeps its requests in order, so index 1 is this second call. A speed of zero is still
  // written as 0.0, and both levels are sent even when no setting was given.
  EXPECT_TRUE(service.server.requests[1].body.contains(
      R"("VoiceType":101004,"Codec":"mp3","SampleRate":24000,"Speed":0.0,"Volume":7})"));
}

TEST_F(Tencent, EveryFailureNamesItsCauseWritesNothingAndHidesTheKey) {
  const QString id = QLatin1String(fake::TencentFake::kRequestId);
  // Builds the expected text in the one form that errors take here. Failures without a request id,
  // such as a timeout, keep the label and leave its value empty.
  const auto sdk = [](const QString& code, const QString& message, const QString& request_id) {
    return QStringLiteral("[TencentCloudSDKException] code:%1 message:%2 requestId:%3")
        .arg(code, message, request_id);
  };
  // Keeps the content of a reply and changes only how it is delivered, for the rows about broken
  // connections.
  auto delivered = [](HttpReply reply, HttpReply::Delivery delivery) {
    reply.delivery = delivery;
    return reply;
  };
  // The page is 513 bytes long, more than the 400 that an error message may quote, so the row
  // shows the cut.
  HttpReply html = HttpReply::json("<html>" + QByteArray(500, 'y') + "</html>", 502);
  html.content_type = "text/html";
  // The row without a Response member expects 389 characters of this: the JSON before it takes 11,
  // which fills the same limit of 400.
  const QByteArray mp3_base64 = fake::default_mp3().toBase64();

  // Rows without a canned reply are answered by the fake itself, which checks the key, id, region
  // and text length. The others replace its answer to reach the network, HTTP and parsing errors.
  // In the Base64 row the audio has 6 characters and lacks the two padding signs that would make
  // it 8.
  const struct {
    const char* name;
    QString text;
    BackendArgs changes;
    std::optional<HttpReply> canned;
    QString error;
  } cases[] = {
      {"wrong secret key",
       QStringLiteral("你好"),
       {{QStringLiteral("secret_key"), QStringLiteral("not-the-key")}},
       {},
       sdk(QStringLiteral("AuthFailure.SignatureFailure"),
           QStringLiteral("The provided credentials could not be validated. Please check your "
                          "signature is correct."),
           id)},
      {"unknown secret id",
       QStringLiteral("你好"),
       {{QStringLiteral("secret_id"), QStringLiteral("AKIDunknown")}},
       {},
       sdk(QStringLiteral("AuthFailure.SecretIdNotFound"),
           QStringLiteral(
               "The SecretId is not found, please ensure that your SecretId is correct."),
           id)},
      {"unsupported region",
       QStringLiteral("你好"),
       {{QStringLiteral("region"), QStringLiteral("mars-north-1")}},
       {},
       sdk(QStringLiteral("UnsupportedRegion"),
           QStringLiteral("TextToVoice is not supported in this region."), id)},
      {"text too long",
       QString(151, u'字'),
       {},
       {},
       sdk(QStringLiteral("InvalidParameterValue.TextTooLong"), QStringLiteral("Text too long."),
           id)},
      {"service error quoting the key",
       QStringLiteral("你好"),
       {},
       HttpReply::json(
           R"({"Response":{"Error":{"Code":"InternalError","Message":"key Gu5t9xGARNpq86cd98joQYCN3Cozk1qA rejected"},"RequestId":"r-9"}})"),
       sdk(QStringLiteral("InternalError"), QStringLiteral("key *** rejected"),
           QStringLiteral("r-9"))},
      {"HTTP error page",
       QStringLiteral("你好"),
       {},
       html,
       sdk(QStringLiteral("ServerNetworkError"),
           QStringLiteral("HTTP 502 ") + QString::fromLatin1(html.body.left(400)), {})},
      {"malformed JSON",
       QStringLiteral("你好"),
       {},
       HttpReply::json(R"({"Response": {"Audio": )"),
       sdk(QStringLiteral("ResponseParseError"),
           QStringLiteral(R"(HTTP 200 {"Response": {"Audio": )"), {})},
      {"JSON that is not an object",
       QStringLiteral("你好"),
       {},
       HttpReply::json(R"("Response")"),
       sdk(QStringLiteral("ResponseParseError"), QStringLiteral(R"(HTTP 200 "Response")"), {})},
      {"no Response member",
       QStringLiteral("你好"),
       {},
       HttpReply::json("{\"Audio\": \"" + mp3_base64 + "\"}"),
       sdk(QStringLiteral("ResponseParseError"),
           QStringLiteral("HTTP 200 ") +
               QString::fromLatin1("{\"Audio\": \"" + mp3_base64.left(389)),
           {})},
      {"empty audio",
       QStringLiteral("你好"),
       {},
       HttpReply::json(R"({"Response":{"Audio":"","RequestId":"r-1"}})"),
       sdk(QStringLiteral("ResponseParseError"), QStringLiteral("响应中没有音频数据"),
           QStringLiteral("r-1"))},
      {"no audio",
       QStringLiteral("你好"),
       {},
       HttpReply::json(R"({"Response":{"RequestId":"r-2"}})"),
       sdk(QStringLiteral("ResponseParseError"), QStringLiteral("响应中没有音频数据"),
           QStringLiteral("r-2"))},
      {"bad Base64",
       QStringLiteral("你好"),
       {},
       HttpReply::json(R"({"Response":{"Audio":"QUJDRA","RequestId":"r-3"}})"),
       sdk(QStringLiteral("ResponseParseError"), QStringLiteral("音频解码失败：Base64 填充不正确"),
           QStringLiteral("r-3"))},
      {"connection closed mid-body",
       QStringLiteral("你好"),
       {},
       delivered(HttpReply::json("{\"Response\":{\"Audio\":\"" + mp3_base64 + "\"}}"),
                 HttpReply::Delivery::CloseMidBody),
       sdk(QStringLiteral("ClientNetworkError"), QStringLiteral("Connection closed"), {})},
      {"server never answers",
       QStringLiteral("你好"),
       {},
       delivered({}, HttpReply::Delivery::NeverAnswer),
       sdk(QStringLiteral("ClientNetworkError"),
           QStringLiteral("请求超时（300 毫秒内没有收到数据）"), {})},
  };

  // Starts before the first row so that the log lines of all of them are searched for the key.
  test::LogCapture log;
  QStringList messages;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv row_env;
    // Shortens the timeout for the row whose server stays silent, so the test does not wait for
    // the normal one. The 300 milliseconds in that row's expected message come from here.
    test::short_timeout_if_silent(row_env, {c.canned});
    // Set on every pass, also to nothing, so that the reply of one row cannot answer the next.
    service.server.canned = c.canned;
    TencentBackend backend(args(c.changes));
    const QString message = test::failure_of([&] { backend.tts_to_file(c.text, out_path()); });
    EXPECT_EQ(message, c.error);
    // All rows write to the same path, so a file left by one would make the following rows fail as
    // well.
    EXPECT_FALSE(QFileInfo::exists(out_path()));
    messages << message;
  }
  // The check runs over the messages and the log together, since the key could show up in either,
  // for instance when the service quotes it back.
  test::expect_no_secret(messages + log.lines, {kSecretKey});
}

TEST_F(Tencent, RefusalsAreToldApartByTheirCodes) {
  // The part before the dot does not settle the kind: of the two UnauthorizedOperation codes, one
  // means a used-up or unpaid account and the other a plain failure. Rate limits ask the caller to
  // wait.
  const struct {
    const char* code;
    const char* message;
    const char* kind;
  } cases[] = {
      {"RequestLimitExceeded", "Your request rate exceeded the limit.", "wait"},
      {"LimitExceeded.AccessLimit", "Access limit.", "wait"},
      {"ResourceInsufficient.CharsNotEnough", "Characters used up.", "quota"},
      {"UnsupportedOperation.AccountArrears", "Account in arrears.", "quota"},
      {"UnsupportedOperation.NoFreeAccount", "Free quota used up.", "quota"},
      {"UnauthorizedOperation.Unauthorized", "未开通权限/无有效套餐包/账号已欠费", "quota"},
      {"UnauthorizedOperation.CamNoAuth", "No permission for this action.", "fail"},
      {"InternalError", "Internal error.", "fail"},
  };
  // One backend serves all rows, so a refusal must not influence how the next one is classed.
  TencentBackend backend(args());
  for (const auto& c : cases) {
    service.refusal = {QString::fromLatin1(c.code), QString::fromUtf8(c.message)};
    EXPECT_EQ(test::refusal_kind([&] {
                backend.tts_to_file(QStringLiteral("你好"), dir.filePath(QStringLiteral("a.mp3")));
              }),
              QLatin1String(c.kind))
        << c.code;
  }
}

TEST_F(Tencent, FactoryBuiltBackendNarratesATwentySentenceScript) {
  QList<QByteArray> clips;
  // Neighbouring sentences get clips of different length, so a cue timed from the wrong clip would
  // stand out.
  for (double seconds : {0.3, 0.55, 0.7, 0.9}) {
    clips << test::make_encoded(QStringLiteral("mp3"), 24000, 1, seconds);
  }
  int next = 0;
  // The clips are handed out in turn: the first request gets 0.3 seconds and the fifth starts
  // over. The callback refers to locals of this test and must not be called after it ends.
  service.audio_for = [&](const QString&) { return clips[next++ % clips.size()]; };

  auto backend = create_backend(QStringLiteral("tencent"), args());
  ASSERT_EQ(backend->name(), QStringLiteral("tencent"));
  test::expect_narration_follows(*backend, service.served, dir.path());
}

TEST_F(Tencent, ParagraphOverTheCharacterLimitIsThreeRequestsAndOneCue) {
  // Collects the text of each request in order, to compare the pieces with the paragraph they were
  // cut from.
  QStringList texts;
  service.audio_for = [&](const QString& text) {
    texts << text;
    return test::make_encoded(QStringLiteral("mp3"), 24000, 1, 0.4);
  };
  auto backend = create_backend(QStringLiteral("tencent"), args());
  // A function is passed instead of the list because the list is still empty at this point and
  // fills up only while the helper runs.
  test::expect_long_paragraph_is_one_cue(
      *backend, [&] { return texts; }, dir.path(), 3);
}

TEST_F(Tencent, SubtitlesAreAskedOnlyWhenWantedAndReadIntoWords) {
  TencentBackend backend(args());
  ServiceWords words;
  backend.tts_to_file(QStringLiteral("你好"), out_path());
  backend.tts_to_file_timed(QStringLiteral("你好"), out_path(), words);
  ASSERT_EQ(service.server.requests.size(), 2);
  // Comparing the end of the body shows both that the plain call leaves the subtitle member out
  // and that the timed call adds it last.
  EXPECT_TRUE(service.server.requests[0].body.endsWith(R"("Volume":7})"));
  EXPECT_TRUE(service.server.requests[1].body.endsWith(R"("Volume":7,"EnableSubtitle":true})"));
  // Stops the test before words[1] is read from a list that is too short.
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[1].text, QStringLiteral("好"));
  EXPECT_EQ(words[1].begin, 1);
  // The end is exclusive, so the second character spans 1 to 2.
  EXPECT_EQ(words[1].end, 2);

  // Indices count characters: past a character outside the BMP they move two UTF-16 units.
  const QString text = QStringLiteral("𠀋字2025");
  // The subtitles are pasted into the JSON as they are, so a row can supply items of the wrong
  // type. The audio is the same each time and decodes, which leaves the subtitles as the only
  // thing that varies.
  const auto reply = [](const QByteArray& subtitles) {
    http::Response r;
    r.answered = true;
    r.status = 200;
    r.body = R"({"Response": {"Audio": "SUQzBAAAAA==", "Subtitles": )" + subtitles +
             R"(, "RequestId": "r"}})";
    return r;
  };
  // A word keeps the text the service gave, even where it is a reading that differs from the
  // written digits. Unusable indices cost only the position, marked by -1, while a faulty time or
  // item empties the whole list.
  const struct {
    const char* name;
    QByteArray subtitles;
    ServiceWords expected;
  } cases[] = {
      {"characters and a reading of digits",
       R"([{"Text":"字","BeginTime":100,"EndTime":300,"BeginIndex":1,"EndIndex":2,"Phoneme":null},)"
       R"({"Text":"两","BeginTime":300,"EndTime":400,"BeginIndex":2,"EndIndex":6,"Phoneme":"liang3"}])",
       {{QStringLiteral("字"), 100, 300, 2, 3}, {QStringLiteral("两"), 300, 400, 3, 7}}},
      {"an end index naming the last character itself",
       R"([{"Text":"字","BeginTime":100,"EndTime":300,"BeginIndex":1,"EndIndex":1}])",
       {{QStringLiteral("字"), 100, 300, 2, 3}}},
      {"indices past the text are dropped, the times kept",
       R"([{"Text":"字","BeginTime":100,"EndTime":300,"BeginIndex":9,"EndIndex":12}])",
       {{QStringLiteral("字"), 100, 300, -1, -1}}},
      {"a time that is no whole number", R"([{"Text":"字","BeginTime":"100","EndTime":300}])", {}},
      {"an item that is no object", R"([7])", {}},
      {"none asked", R"([])", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The old entry shows that the list is replaced: it must be gone even when no words could be
    // read.
    ServiceWords read{{QStringLiteral("stale"), 0, 0, -1, -1}};
    // Faulty subtitles must not cost the audio, so it is expected in every row.
    EXPECT_FALSE(backend._audio_from_reply(reply(c.subtitles), &read, text).isEmpty());
    EXPECT_EQ(read, c.expected);
  }
}

TEST_F(Tencent, WordTimesReachTheCues) {
  // Set before the backend sends anything, so that it applies from the first request on.
  service.performs = true;
  auto backend = create_backend(QStringLiteral("tencent"), args());
  // Follows the word times through the whole narration, where the tests above stop at the list
  // read from a reply.
  test::expect_words_follow_the_voice(*backend, service.spoken, test::timing_sentences(), 2);
}
