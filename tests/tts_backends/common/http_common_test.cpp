#include <gtest/gtest.h>

#include "fakes/service_checks.h"
#include "http_call.h"
#include "service_reply.h"

using namespace vq;

TEST(HttpCommon, EndpointOverrideAllowsPlainHttpOnlyToLoopback) {
  const QString fallback = QStringLiteral("https://service.example.com/api");
  const struct {
    const char* value;  // nullptr: not set
    QString url;        // empty: refused
  } cases[] = {
      {nullptr, fallback},
      {"", fallback},
      {"https://10.0.0.8:8443/tts", QStringLiteral("https://10.0.0.8:8443/tts")},
      {"http://127.0.0.1:8080/tts", QStringLiteral("http://127.0.0.1:8080/tts")},
      {"http://127.45.6.7/tts", QStringLiteral("http://127.45.6.7/tts")},
      {"http://LOCALHOST:9000/", QStringLiteral("http://localhost:9000/")},
      {"http://[::1]:9000/", QStringLiteral("http://[::1]:9000/")},
      {"http://192.168.1.5/tts", {}},
      {"http://127.0.0.1.example.com/", {}},
      {"http://[::ffff:10.0.0.1]/", {}},
      {"ftp://127.0.0.1/tts", {}},
      {"file:///tmp/tts", {}},
      {"https:///no-host", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(not set)");
    test::ScopedEnv env;
    if (c.value) {
      env.set("VOXQUILL_TEST_ENDPOINT", QString::fromUtf8(c.value));
    } else {
      env.unset("VOXQUILL_TEST_ENDPOINT");
    }
    if (c.url.isEmpty()) {
      EXPECT_TRUE(test::failure_of([&] {
                    http::endpoint("VOXQUILL_TEST_ENDPOINT", fallback);
                  }).startsWith(QStringLiteral("环境变量 VOXQUILL_TEST_ENDPOINT 的地址不可用：")));
    } else {
      EXPECT_EQ(http::endpoint("VOXQUILL_TEST_ENDPOINT", fallback).toString(), c.url);
    }
  }

  test::ScopedEnv env;
  env.set("VOXQUILL_TEST_ENDPOINT", QStringLiteral("http://user:hunter2@example.com/"));
  EXPECT_EQ(test::failure_of([&] { http::endpoint("VOXQUILL_TEST_ENDPOINT", fallback); }),
            QStringLiteral("环境变量 VOXQUILL_TEST_ENDPOINT 的地址不可用：http://example.com/"
                           "（必须是 https 地址；http 只允许本机回环地址）"));
}

TEST(HttpCommon, TimeoutOverrideTakesOnlyPositiveMilliseconds) {
  const struct {
    const char* value;
    int expected;
  } cases[] = {{nullptr, 90000}, {"250", 250}, {"0", 90000}, {"-5", 90000}, {"fast", 90000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(not set)");
    test::ScopedEnv env;
    if (c.value) {
      env.set("VOXQUILL_HTTP_TIMEOUT_MS", QString::fromUtf8(c.value));
    } else {
      env.unset("VOXQUILL_HTTP_TIMEOUT_MS");
    }
    EXPECT_EQ(http::timeout_ms(90000), c.expected);
    EXPECT_EQ(http::request_deadline_ms(), c.expected == 90000 ? 90000 : 2 * c.expected);
  }
}

// A server that never stops sending, one byte at a time, meets the overall deadline; one that
// says nothing meets the wait for data.
TEST(HttpCommon, TrickleMeetsTheDeadlineSilenceTheWaitForData) {
  test::ScopedEnv env;
  env.set("VOXQUILL_HTTP_TIMEOUT_MS", QStringLiteral("300"));
  const struct {
    fake::HttpReply::Delivery delivery;
    QString failure;
  } cases[] = {
      {fake::HttpReply::Delivery::Trickle, QStringLiteral("请求超时（600 毫秒内没有完成）")},
      {fake::HttpReply::Delivery::NeverAnswer,
       QStringLiteral("请求超时（300 毫秒内没有收到数据）")},
  };
  for (const auto& c : cases) {
    fake::HttpReply reply = fake::HttpReply::json(QByteArray(100, 'x'));
    reply.delivery = c.delivery;
    fake::HttpServer server([reply](const fake::HttpRequest&) { return reply; });
    const http::Response r =
        http::post(QUrl(server.url(QStringLiteral("/"))), {}, "{}", http::timeout_ms(60000));
    EXPECT_FALSE(r.answered);
    EXPECT_EQ(r.failure, c.failure);
  }
}

TEST(HttpCommon, ServiceTextIsDecodedLossilyAndCutByCharacters) {
  EXPECT_EQ(http::lossy_utf8("ok\xff\xfe \xe4\xbd\xa0\xe4\xbd"
                             "A"),
            QStringLiteral("ok 你A"));
  EXPECT_EQ(http::lossy_utf8("\xef\xbf\xbd"), QStringLiteral("\uFFFD")) << "a real U+FFFD stays";
  EXPECT_EQ(http::first_chars(QStringLiteral("a😀b你"), 2), QStringLiteral("a😀"));
  EXPECT_EQ(http::first_chars(QStringLiteral("ab"), 400), QStringLiteral("ab"));
}

TEST(HttpCommon, Base64SkipsForeignCharactersButNotBrokenPadding) {
  const struct {
    const char* text;
    std::optional<QByteArray> bytes;
  } cases[] = {
      {"QUJD", QByteArray("ABC")},
      {"QU\nJD RA==", QByteArray("ABCD")},
      {"QU*JD$RA=\r\n=", QByteArray("ABCD")},
      {"", QByteArray()},
      {"====", QByteArray()},
      {"QUJDRA", std::nullopt},
      {"QUJDR", std::nullopt},
      {"QU=JD", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    QString why;
    const auto bytes = http::decode_base64(c.text, &why);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(why.isEmpty(), c.bytes.has_value());
  }
}

TEST(HttpCommon, RedactionHidesEverySecretOfRealLength) {
  EXPECT_EQ(http::redact(QStringLiteral("tok=abcd1234 and abcd1234, id=xyz"),
                         {QStringLiteral("abcd1234"), QStringLiteral("xyz"), QString()}),
            QStringLiteral("tok=*** and ***, id=xyz"));
}
