#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

#include "fakes/fake_http_server.h"
#include "fakes/fake_speech.h"

namespace vq::fake {

// The Volcengine HTTP speech interface (POST /api/v1/tts) as the service checks it: the
// "Bearer;<token>" header, the members of the request, a fresh reqid per call, the text limits
// and known voices. Successful answers carry the MP3 (from `audio_for`, or the fake speaker's
// reading when `performs`) as Base64 and its length in addition.duration. Asked
// request.with_timestamp = 1, addition.frontend holds the words in milliseconds; asked
// with_frontend = 1 and frontend_type "unitTson", every unit (punctuation as "mark") in seconds.
// Big-model voices (an id holding "bigtts") read numbers out and report their reading.
class VolcengineFake {
 public:
  VolcengineFake(QString app_id, QString token);

  QString endpoint() const { return server.url(QStringLiteral("/api/v1/tts")); }

  QStringList voices{QStringLiteral("BV001_streaming"), QStringLiteral("BV700_streaming"),
                     QStringLiteral("zh_female_shuangkuaisisi_moon_bigtts")};
  // The audio served for a text; by default one short MP3 for every text.
  std::function<QByteArray(const QString& text)> audio_for;
  // Speak every text as the fake speaker reads it instead of serving `audio_for`'s clip: then
  // the times reported are the true ones.
  bool performs = false;
  // The audio of each successful answer, in order, and the reading behind it.
  QList<QByteArray> served;
  QList<Speech> spoken;
  // More requests than this in flight at once are refused as the account's concurrency limit
  // (3003, "quota exceeded for types: concurrency"); 0: no limit. Set the server's latency so
  // that requests overlap.
  int concurrency_quota = 0;
  int refused_over_quota = 0;
  // When set, every request is refused as the service words a quota used up for a period:
  // "quota exceeded for types: <this>" (a trial's "…_lifetime", a day's total, ...).
  QString quota_used_up;

  HttpServer server;

 private:
  HttpReply handle(const HttpRequest& request);

  QString app_id_;
  QString token_;
  QSet<QString> reqids_;
};

// A short MP3 (0.4 s of a tone), made once per test program.
QByteArray default_mp3();

}  // namespace vq::fake
