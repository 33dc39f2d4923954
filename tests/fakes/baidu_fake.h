#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "fakes/fake_http_server.h"
#include "fakes/fake_speech.h"

namespace vq::fake {

// Baidu's OAuth token endpoint (/oauth/2.0/token) and short-text speech endpoint
// (/text2audio) as the service checks them: the key pair, a valid token, the required form
// fields and the ranges of the options. Audio answers carry the Content-Type of the asked
// format; errors are JSON records.
class BaiduFake {
 public:
  BaiduFake(QString api_key, QString secret_key);

  QString token_url() const { return server.url(QStringLiteral("/oauth/2.0/token")); }
  QString tts_url() const { return server.url(QStringLiteral("/text2audio")); }

  // Every token issued so far stops working, as when it expires.
  void expire_tokens() { valid_tokens_.clear(); }

  // The audio served for a text; by default one short WAV for every text.
  std::function<QByteArray(const QString& text)> audio_for;
  qint64 expires_in = 2592000;
  // When set, the speech endpoint answers with this (tokens are still checked first); "{tok}"
  // in its body becomes the token of the request.
  std::optional<HttpReply> tts_canned;
  // When set, the token endpoint answers with this.
  std::optional<HttpReply> token_canned;
  // When true, the speech endpoint rejects every token (as with an exhausted quota).
  bool reject_all_tokens = false;
  // The speech endpoint's refusal as the service words it, for `tts_canned`: a JSON record
  // with err_no (13 requests per second, 18 the cluster's limit, 4/17/19 the day's or total
  // requests, 16 the character quota, ...).
  static HttpReply speech_error(int err_no, const QString& message);

  int tokens_issued = 0;
  QStringList tokens;
  // The form of each speech request, `tex` decoded to the text.
  QList<QMap<QString, QString>> syntheses;
  QList<QByteArray> served;
  // Speak every text as the fake speaker reads it (as WAV) instead of serving `audio_for`'s
  // clip. The service reports no word times; `spoken` keeps the true ones.
  bool performs = false;
  QList<Speech> spoken;

  HttpServer server;

 private:
  HttpReply token(const HttpRequest& request);
  HttpReply speech(const HttpRequest& request);

  QString api_key_;
  QString secret_key_;
  QSet<QString> valid_tokens_;
};

// A short WAV (0.3 s of a tone at 16 kHz), as the service sends for aue 6.
QByteArray default_wav();

}  // namespace vq::fake
