/*
 * Plays the server side of a signed TextToVoice call. The handler takes a request through its
 * form, secret id, timestamp, signature, region and parameters, and returns an error reply at the
 * first check that fails. The signature check rebuilds the whole Authorization value from the
 * request and the configured secrets and compares the two strings. A request that passes gets
 * audio and a reading from answer_for; both are recorded for the tests, and the reading also
 * supplies the subtitle times.
 */
#include "fakes/tencent_fake.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QTimeZone>
#include <cstdlib>

#include "fakes/volcengine_fake.h"

namespace vq::fake {

namespace {

// Captures in order: secret id, date, service, signed header names, signature. The match is
// strict: one space after each comma and 64 lowercase hex digits, which is the form toHex()
// produces below.
const QRegularExpression kAuthorization(QStringLiteral(
    "^TC3-HMAC-SHA256 Credential=([^/]+)/(\\d{4}-\\d{2}-\\d{2})/([a-z]+)/tc3_request, "
    "SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64})$"));

// Qt takes the message first and the key second, the reverse of this helper. The result is raw
// bytes, because the key derivation feeds each digest into the next step as its key.
QByteArray hmac(const QByteArray& key, const QByteArray& message) {
  return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

QByteArray sha256_hex(const QByteArray& data) {
  return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

HttpReply error(const QString& code, const QString& message) {
  const QJsonObject response{
      {QStringLiteral("Error"),
       QJsonObject{{QStringLiteral("Code"), code}, {QStringLiteral("Message"), message}}},
      {QStringLiteral("RequestId"), QLatin1String(TencentFake::kRequestId)}};
  return HttpReply::json(QJsonDocument(QJsonObject{{QStringLiteral("Response"), response}})
                             .toJson(QJsonDocument::Compact));
}

}  // namespace

QByteArray tc3_expected_authorization(const HttpRequest& request, const QString& secret_id,
                                      const QString& secret_key) {
  const auto match = kAuthorization.match(QString::fromLatin1(request.header("authorization")));
  if (!match.hasMatch()) return {};
  const QByteArray service = match.captured(3).toLatin1();
  const QByteArray signed_headers = match.captured(4).toLatin1();

  QByteArray canonical_headers;
  // Headers are taken in the order the client listed them, so the rebuilt text follows the
  // client's own list.
  for (const QByteArray& name : signed_headers.split(';')) {
    QByteArray value = request.header(name).trimmed();
    // Only the action is lowercased, so TextToVoice is signed as texttovoice. The other values
    // count as sent, apart from outer whitespace.
    if (name == "x-tc-action") value = value.toLower();
    canonical_headers += name + ':' + value + '\n';
  }
  // Method, path and an empty query string are fixed here, which fits because handle() refuses
  // anything but POST on / before it calls this. canonical_headers already ends in a newline, so
  // the extra one makes the blank line before the list of names.
  const QByteArray canonical_request =
      "POST\n/\n\n" + canonical_headers + '\n' + signed_headers + '\n' + sha256_hex(request.body);
  // The date comes from the timestamp in UTC, not from the Credential field: 86400 gives
  // 1970-01-02. A client that puts its local date in the Credential therefore gets a mismatch near
  // midnight.
  const qint64 timestamp = request.header("x-tc-timestamp").toLongLong();
  const QByteArray date = QDateTime::fromSecsSinceEpoch(timestamp, QTimeZone::utc())
                              .toString(QStringLiteral("yyyy-MM-dd"))
                              .toLatin1();
  const QByteArray scope = date + '/' + service + "/tc3_request";
  const QByteArray string_to_sign = "TC3-HMAC-SHA256\n" + QByteArray::number(timestamp) + '\n' +
                                    scope + '\n' + sha256_hex(canonical_request);
  // The signing key is derived in three steps, over date, service and the fixed terminator, so it
  // holds for one day and one service only.
  const QByteArray key =
      hmac(hmac(hmac("TC3" + secret_key.toUtf8(), date), service), "tc3_request");
  return "TC3-HMAC-SHA256 Credential=" + secret_id.toUtf8() + '/' + scope +
         ", SignedHeaders=" + signed_headers + ", Signature=" + hmac(key, string_to_sign).toHex();
}

TencentFake::TencentFake(QString secret_id, QString secret_key)
    : audio_for([](const QString&) { return default_mp3(); }),
      server([this](const HttpRequest& r) { return handle(r); }),
      secret_id_(std::move(secret_id)),
      secret_key_(std::move(secret_key)) {}

HttpReply TencentFake::handle(const HttpRequest& request) {
  // Without a match every capture is empty. That is harmless here, since hasMatch() is part of the
  // test below and the captures are used further only after it.
  const auto auth = kAuthorization.match(QString::fromLatin1(request.header("authorization")));
  const QStringList signed_headers = auth.captured(4).split(u';');
  const bool well_formed = request.method == "POST" && request.path == "/" && auth.hasMatch() &&
                           request.header("x-tc-action") == "TextToVoice" &&
                           request.header("x-tc-version") == "2019-08-23" &&
                           !request.header("x-tc-region").isEmpty() &&
                           !request.header("x-tc-timestamp").isEmpty() &&
                           request.header("content-type") == "application/json; charset=utf-8" &&
                           signed_headers.contains(QStringLiteral("content-type")) &&
                           signed_headers.contains(QStringLiteral("host"));
  if (!well_formed) {
    return error(QStringLiteral("AuthFailure.InvalidAuthorization"),
                 QStringLiteral("Authorization is invalid."));
  }
  // Checked ahead of the signature, which also covers the id, so that a wrong id gets its own
  // error code instead of a signature failure.
  if (auth.captured(1) != secret_id_) {
    return error(QStringLiteral("AuthFailure.SecretIdNotFound"),
                 QStringLiteral("The SecretId is not found, please ensure that your SecretId is "
                                "correct."));
  }
  const qint64 timestamp = request.header("x-tc-timestamp").toLongLong();
  // The window is 300 seconds either way, both ends included: 300 passes and 301 is refused. A
  // timestamp that is not a number reads as 0 and so counts as expired.
  if (std::abs(QDateTime::currentSecsSinceEpoch() - timestamp) > 300) {
    return error(QStringLiteral("AuthFailure.SignatureExpire"),
                 QStringLiteral("Signature expired."));
  }
  // The service needs its own test because the expected value is built with the service the
  // request names; a request consistently signed for another service would otherwise match.
  if (auth.captured(3) != u"tts" ||
      request.header("authorization") !=
          tc3_expected_authorization(request, secret_id_, secret_key_)) {
    return error(QStringLiteral("AuthFailure.SignatureFailure"),
                 QStringLiteral("The provided credentials could not be validated. Please check "
                                "your signature is correct."));
  }
  if (!regions.contains(QString::fromUtf8(request.header("x-tc-region")))) {
    return error(QStringLiteral("UnsupportedRegion"),
                 QStringLiteral("TextToVoice is not supported in this region."));
  }

  const QJsonObject body = QJsonDocument::fromJson(request.body).object();
  // A body that is not a JSON object, or has no Text string, yields an empty text and ends in the
  // TextEmpty error.
  const QString text = body.value(QStringLiteral("Text")).toString();
  const double speed = body.value(QStringLiteral("Speed")).toDouble(0);
  const double volume = body.value(QStringLiteral("Volume")).toDouble(0);
  if (text.isEmpty()) {
    return error(QStringLiteral("InvalidParameterValue.TextEmpty"),
                 QStringLiteral("Text is empty."));
  }
  // Counts UTF-16 units: 150 pass and 151 fail, and a character beyond the basic plane counts as
  // two.
  if (text.size() > 150) {
    return error(QStringLiteral("InvalidParameterValue.TextTooLong"),
                 QStringLiteral("Text too long."));
  }
  if (body.value(QStringLiteral("SessionId")).toString().isEmpty()) {
    return error(QStringLiteral("MissingParameter"), QStringLiteral("SessionId is missing."));
  }
  if (speed < -2 || speed > 6) {
    return error(QStringLiteral("InvalidParameterValue.Speed"),
                 QStringLiteral("Speed is invalid."));
  }
  if (volume < -10 || volume > 10) {
    return error(QStringLiteral("InvalidParameterValue.Volume"),
                 QStringLiteral("Volume is invalid."));
  }
  // Placed after the checks above so that a badly signed request still gets its own error.
  // Returning here leaves served and spoken as they were.
  if (refusal) return error(refusal->first, refusal->second);
  const QString codec = body.value(QStringLiteral("Codec")).toString(QStringLiteral("wav"));
  if (codec != u"wav" && codec != u"mp3" && codec != u"pcm") {
    return error(QStringLiteral("InvalidParameterValue.Codec"),
                 QStringLiteral("Codec is invalid."));
  }
  const int rate = body.value(QStringLiteral("SampleRate")).toInt(16000);
  if (rate != 8000 && rate != 16000 && rate != 24000) {
    return error(QStringLiteral("InvalidParameterValue.SampleRate"),
                 QStringLiteral("SampleRate is invalid."));
  }

  // The flags after performs ask for digit runs to be read as Chinese numbers and for MP3 rather
  // than WAV.
  const Answer answer = answer_for(text, performs, true, false, audio_for);
  const QByteArray& audio = answer.audio;
  // Both lists grow together, once per answered request, so the same index in each belongs to the
  // same answer.
  served.append(audio);
  spoken.append(answer.speech);
  QJsonArray subtitles;
  if (body.value(QStringLiteral("EnableSubtitle")).toBool(false)) {
    // Units hold UTF-16 offsets while the reply counts whole characters. After one surrogate pair,
    // offset 2 becomes index 1.
    const auto character = [&text](qsizetype utf16) { return text.left(utf16).toUcs4().size(); };
    for (const SpokenUnit& u : answer.speech.units) {
      // Punctuation gets no entry, so times and indices may jump between neighbours. In 会议在2025年,
      // the six characters of 两千零二十五 each get BeginIndex 3 and EndIndex 7, and 年 follows with 7
      // and 8.
      if (u.mark) continue;
      subtitles.append(QJsonObject{{QStringLiteral("Text"), u.said},
                                   {QStringLiteral("BeginTime"), qint64(u.start_ms)},
                                   {QStringLiteral("EndTime"), qint64(u.end_ms)},
                                   {QStringLiteral("BeginIndex"), character(u.begin)},
                                   {QStringLiteral("EndIndex"), character(u.end)},
                                   {QStringLiteral("Phoneme"), QJsonValue::Null}});
    }
  }
  const QJsonObject response{{QStringLiteral("Audio"), QString::fromLatin1(audio.toBase64())},
                             {QStringLiteral("SessionId"), body.value(QStringLiteral("SessionId"))},
                             {QStringLiteral("Subtitles"), subtitles},
                             {QStringLiteral("RequestId"), QLatin1String(kRequestId)}};
  return HttpReply::json(QJsonDocument(QJsonObject{{QStringLiteral("Response"), response}})
                             .toJson(QJsonDocument::Compact));
}

}  // namespace vq::fake
