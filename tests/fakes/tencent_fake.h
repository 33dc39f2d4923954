#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

#include "fakes/fake_http_server.h"
#include "fakes/fake_speech.h"

namespace vq::fake {

// Tencent Cloud's TextToVoice (API 3.0, POST /) as the service checks it: the X-TC headers,
// the TC3-HMAC-SHA256 signature recomputed from the raw body and the signed headers, the
// timestamp window, the region and the parameters. Answers are {"Response": ...} with HTTP 200,
// errors included. Subtitles[] is empty unless EnableSubtitle is true; then it times every
// character, numbers read out, each character of a reading naming the digits it reads.
class TencentFake {
 public:
  static constexpr auto kRequestId = "0f6a5c1e-7d2b-4c3a-9e8f-1a2b3c4d5e6f";

  TencentFake(QString secret_id, QString secret_key);

  QString endpoint() const { return server.url(QStringLiteral("/")); }

  QStringList regions{QStringLiteral("ap-guangzhou"), QStringLiteral("ap-beijing"),
                      QStringLiteral("ap-shanghai")};
  // The audio served for a text; by default one short MP3 for every text.
  std::function<QByteArray(const QString& text)> audio_for;
  // Speak every text as the fake speaker reads it instead of serving `audio_for`'s clip.
  bool performs = false;
  QList<QByteArray> served;
  QList<Speech> spoken;  // the reading behind each answer
  // When set, a request that passes the checks is refused with this Error code and message
  // (RequestLimitExceeded, ResourceInsufficient.CharsNotEnough, ...).
  std::optional<std::pair<QString, QString>> refusal;

  HttpServer server;

 private:
  HttpReply handle(const HttpRequest& request);

  QString secret_id_;
  QString secret_key_;
};

// The Authorization value the service expects for `request`: signed with `secret_key` over the
// headers that the request's own Authorization names, its X-TC-Timestamp and its raw body.
// Empty when the request's Authorization is not of the TC3 form.
QByteArray tc3_expected_authorization(const HttpRequest& request, const QString& secret_id,
                                      const QString& secret_key);

}  // namespace vq::fake
