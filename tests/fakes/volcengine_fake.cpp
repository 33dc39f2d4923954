/*
 * Stands in for the speech service so that client code can be tested without reaching it. handle()
 * puts a request through a chain of checks, the first one that fails decides the reply, and what
 * passes is turned into audio and a reading by answer_for(). Tests steer it through the public
 * members before a call and read back what was served afterwards. Used reqids are remembered for
 * the life of the object.
 */
#include "fakes/volcengine_fake.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

#include "support/test_util.h"

namespace vq::fake {

namespace {

// The reply carries two codes, the HTTP status and the service's own code in the body. Several
// refusals go out with HTTP 200, so a client has to read the body to notice them.
HttpReply error_reply(int http_status, const QString& reqid, int code, const QString& message) {
  const QJsonObject body{{QStringLiteral("reqid"), reqid},
                         {QStringLiteral("code"), code},
                         {QStringLiteral("message"), message}};
  return HttpReply::json(QJsonDocument(body).toJson(QJsonDocument::Compact), http_status);
}

// A request member the service reads as "yes": 1, "1" or true.
bool flag(const QJsonObject& object, const char* key) {
  const QJsonValue v = object.value(QLatin1String(key));
  // toInt() and toBool() do not convert between JSON types, so each accepted spelling needs its
  // own test. An absent member fails all three and reads as no.
  return v.toInt(0) == 1 || v.toString() == u"1" || v.toBool(false);
}

}  // namespace

QByteArray default_mp3() {
  static const QByteArray mp3 = test::make_encoded(QStringLiteral("mp3"), 24000, 1, 0.4);
  return mp3;
}

VolcengineFake::VolcengineFake(QString app_id, QString token)
    : audio_for([](const QString&) { return default_mp3(); }),
      server([this](const HttpRequest& r) { return handle(r); }),
      app_id_(std::move(app_id)),
      token_(std::move(token)) {}

HttpReply VolcengineFake::handle(const HttpRequest& request) {
  if (request.method != "POST" || request.path != "/api/v1/tts") {
    return HttpReply::json("{\"message\":\"not found\"}", 404);
  }
  const QString grant_missing =
      QStringLiteral("authenticate request: load grant: requested grant not found");
  if (request.header("authorization") != "Bearer;" + token_.toUtf8()) {
    // The reqid is empty because the body has not been parsed at this point.
    return error_reply(401, {}, 3001, grant_missing);
  }
  if (!request.header("content-type").startsWith("application/json")) {
    return error_reply(400, {}, 3001, QStringLiteral("invalid request"));
  }

  // A body that is not JSON becomes an empty object and is then refused by the completeness check
  // below.
  const QJsonObject body = QJsonDocument::fromJson(request.body).object();
  const QJsonObject app = body.value(QStringLiteral("app")).toObject();
  const QJsonObject user = body.value(QStringLiteral("user")).toObject();
  const QJsonObject audio = body.value(QStringLiteral("audio")).toObject();
  const QJsonObject req = body.value(QStringLiteral("request")).toObject();
  const QString reqid = req.value(QStringLiteral("reqid")).toString();
  const QString text = req.value(QStringLiteral("text")).toString();
  // The text only has to be present: an empty one passes here and is refused further down as 3011.
  const bool complete = !app.value(QStringLiteral("appid")).toString().isEmpty() &&
                        !app.value(QStringLiteral("token")).toString().isEmpty() &&
                        !app.value(QStringLiteral("cluster")).toString().isEmpty() &&
                        !user.value(QStringLiteral("uid")).toString().isEmpty() &&
                        !audio.value(QStringLiteral("voice_type")).toString().isEmpty() &&
                        !reqid.isEmpty() && req.contains(QStringLiteral("text")) &&
                        req.value(QStringLiteral("operation")).toString() == u"query";
  if (!complete) return error_reply(400, reqid, 3001, QStringLiteral("invalid request"));
  if (app.value(QStringLiteral("appid")).toString() != app_id_) {
    return error_reply(401, reqid, 3001, grant_missing);
  }
  if (reqids_.contains(reqid)) return error_reply(200, reqid, 3006, QStringLiteral("reqid reused"));
  // Recorded before the quota, text and voice checks, so a refusal from those uses up the reqid
  // too: repeating the request with the same one gives 3006, not the earlier error.
  reqids_.insert(reqid);
  if (!quota_used_up.isEmpty()) {
    return error_reply(200, reqid, 3003,
                       QStringLiteral("quota exceeded for types: ") + quota_used_up);
  }
  // The comparison is strict: with a quota of 2, an in_flight() of 2 passes and 3 is refused.
  if (concurrency_quota > 0 && server.in_flight() > concurrency_quota) {
    ++refused_over_quota;
    return error_reply(200, reqid, 3003, QStringLiteral("quota exceeded for types: concurrency"));
  }
  // The limit counts UTF-8 bytes, not characters: 341 Chinese characters of three bytes make 1023
  // and pass, 342 make 1026 and are refused.
  if (text.toUtf8().size() > 1024) {
    return error_reply(200, reqid, 3010, QStringLiteral("text too long"));
  }
  // One letter or digit of any script is enough, so "……" is refused while "3。" passes.
  static const QRegularExpression speakable(QStringLiteral("[\\p{L}\\p{N}]"));
  if (!text.contains(speakable)) {
    return error_reply(200, reqid, 3011, QStringLiteral("illegal input text!"));
  }
  if (!voices.contains(audio.value(QStringLiteral("voice_type")).toString())) {
    return error_reply(200, reqid, 3050,
                       QStringLiteral("Fail to feed text, reason Init Engine Instance failed"));
  }

  const QString voice = audio.value(QStringLiteral("voice_type")).toString();
  const bool big_model = voice.contains(QStringLiteral("bigtts"));
  const Answer spoken_answer = answer_for(text, performs, big_model, false, audio_for);
  const QByteArray& mp3 = spoken_answer.audio;
  // No refusal can follow, so both lists grow together and one index belongs to the same answer in
  // each.
  served.append(mp3);
  spoken.append(spoken_answer.speech);
  QJsonObject addition{
      {QStringLiteral("duration"), QString::number(spoken_answer.speech.length_ms)}};
  const bool timestamps = flag(req, "with_timestamp");
  const bool front_end = flag(req, "with_frontend") &&
                         req.value(QStringLiteral("frontend_type")).toString() == u"unitTson";
  // When both forms are asked for, the front-end form wins: marks stay in and times are in
  // seconds, so 280 ms is sent as 0.28 instead of 280.
  if (timestamps || front_end) {
    QJsonArray words;
    for (const SpokenUnit& u : spoken_answer.speech.units) {
      if (u.mark && !front_end) continue;
      QJsonObject word{{QStringLiteral("word"), u.said}};
      if (front_end) {
        word.insert(QStringLiteral("start_time"), double(u.start_ms) / 1000.0);
        word.insert(QStringLiteral("end_time"), double(u.end_ms) / 1000.0);
        word.insert(QStringLiteral("unit_type"),
                    u.mark ? QStringLiteral("mark") : QStringLiteral("text"));
      } else {
        word.insert(QStringLiteral("start_time"), qint64(u.start_ms));
        word.insert(QStringLiteral("end_time"), qint64(u.end_ms));
        word.insert(QStringLiteral("confidence"), 0.98);
      }
      words.append(word);
    }
    const QJsonObject frontend{{QStringLiteral("words"), words},
                               {QStringLiteral("phonemes"), QJsonArray()}};
    // The word list goes in as a string of JSON, not as a nested object, so a client has to parse
    // it a second time.
    addition.insert(QStringLiteral("frontend"),
                    QString::fromUtf8(QJsonDocument(frontend).toJson(QJsonDocument::Compact)));
  }
  const QJsonObject answer{{QStringLiteral("reqid"), reqid},
                           {QStringLiteral("code"), 3000},
                           {QStringLiteral("operation"), QStringLiteral("query")},
                           {QStringLiteral("message"), QStringLiteral("Success")},
                           {QStringLiteral("sequence"), -1},
                           {QStringLiteral("data"), QString::fromLatin1(mp3.toBase64())},
                           {QStringLiteral("addition"), addition}};
  HttpReply reply = HttpReply::json(QJsonDocument(answer).toJson(QJsonDocument::Compact));
  reply.headers.append(
      {"X-Tt-Logid", QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1()});
  return reply;
}

}  // namespace vq::fake
