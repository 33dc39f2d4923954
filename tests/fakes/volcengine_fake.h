#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

#include "fakes/fake_http_server.h"

namespace vq::fake {

// The Volcengine HTTP speech interface (POST /api/v1/tts) as the service checks it: the
// "Bearer;<token>" header, the members of the request, a fresh reqid per call, the text limits
// and known voices. Successful answers carry the MP3 from `audio_for` as Base64.
class VolcengineFake {
 public:
  VolcengineFake(QString app_id, QString token);

  QString endpoint() const { return server.url(QStringLiteral("/api/v1/tts")); }

  QStringList voices{QStringLiteral("BV001_streaming"), QStringLiteral("BV700_streaming")};
  // The audio served for a text; by default one short MP3 for every text.
  std::function<QByteArray(const QString& text)> audio_for;
  // The audio of each successful answer, in order.
  QList<QByteArray> served;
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
