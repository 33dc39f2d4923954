/*
 * Answers token and speech requests the way Baidu's endpoints do, for tests of a client. The
 * constructor routes each POST to token() or speech(), and valid_tokens_ links the two: token()
 * adds to it and speech() accepts only what it holds, so a client has to fetch a token first.
 * Requests, issued tokens and served audio are kept in public lists for tests to read.
 */
#include "fakes/baidu_fake.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

#include "support/test_util.h"

namespace vq::fake {

namespace {

// Speech errors keep the default status 200, so a client has to read err_no; token errors pass 400
// or 401.
HttpReply record(const QJsonObject& fields, int status = 200) {
  return HttpReply::json(QJsonDocument(fields).toJson(QJsonDocument::Compact), status);
}

// Both ends are inclusive, and empty or non-numeric text fails: for 0 to 15, "15" passes, "16" and
// "5.5" do not.
bool in_range(const QString& text, int lo, int hi) {
  bool ok = false;
  const int v = text.toInt(&ok);
  return ok && v >= lo && v <= hi;
}

// GBK needs two bytes for a CJK character and one for ASCII.
qsizetype gbk_size(const QString& text) {
  qsizetype size = 0;
  for (const QChar c : text) size += c.unicode() < 0x80 ? 1 : 2;
  return size;
}

}  // namespace

HttpReply BaiduFake::speech_error(int err_no, const QString& message) {
  return record({{QStringLiteral("err_no"), err_no},
                 {QStringLiteral("err_msg"), message},
                 {QStringLiteral("sn"), QStringLiteral("fake-sn")},
                 {QStringLiteral("idx"), 1}});
}

QByteArray default_wav() {
  return test::make_wav(16000, 1, 4800);
}

// The handler captures `this`, so the fake has to stay at one address while the server can call
// it.
BaiduFake::BaiduFake(QString api_key, QString secret_key)
    : audio_for([](const QString&) { return default_wav(); }),
      server([this](const HttpRequest& r) {
        if (r.method == "POST" && r.path == "/oauth/2.0/token") return token(r);
        if (r.method == "POST" && r.path == "/text2audio") return speech(r);
        return HttpReply::json("{\"error\":\"not found\"}", 404);
      }),
      api_key_(std::move(api_key)),
      secret_key_(std::move(secret_key)) {}

HttpReply BaiduFake::token(const HttpRequest& request) {
  if (token_canned) return *token_canned;
  // The key pair may come in the query or in a form body.
  QMap<QString, QString> params = request.form();
  const QUrlQuery query(QString::fromLatin1(request.query));
  // Runs after the form is read, and insert() replaces, so a query value wins over a form value of
  // the same name.
  for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) params.insert(key, value);

  if (params.value(QStringLiteral("grant_type")) != u"client_credentials") {
    return record({{QStringLiteral("error"), QStringLiteral("unsupported_grant_type")},
                   {QStringLiteral("error_description"),
                    QStringLiteral("The authorization grant type is not supported")}},
                  400);
  }
  if (params.value(QStringLiteral("client_id")) != api_key_) {
    return record({{QStringLiteral("error"), QStringLiteral("invalid_client")},
                   {QStringLiteral("error_description"), QStringLiteral("unknown client id")}},
                  401);
  }
  if (params.value(QStringLiteral("client_secret")) != secret_key_) {
    return record(
        {{QStringLiteral("error"), QStringLiteral("invalid_client")},
         {QStringLiteral("error_description"), QStringLiteral("Client authentication failed")}},
        401);
  }
  // The counter rises first, so the first token holds `fake1` and the next `fake2`.
  const QString token =
      QStringLiteral("24.fake%1.2592000.1485516651.282335-8574074").arg(++tokens_issued);
  // `tokens` is the history; expire_tokens() empties only valid_tokens_.
  tokens << token;
  valid_tokens_.insert(token);
  return record({{QStringLiteral("access_token"), token},
                 {QStringLiteral("expires_in"), expires_in},
                 {QStringLiteral("scope"), QStringLiteral("public audio_tts_post")}});
}

HttpReply BaiduFake::speech(const HttpRequest& request) {
  QMap<QString, QString> form = request.form();
  // The text may be percent-encoded once more inside the form; decoding again accepts both.
  const QString text = QUrl::fromPercentEncoding(form.value(QStringLiteral("tex")).toUtf8());
  form.insert(QStringLiteral("tex"), text);
  // Logged before any check, so refused requests appear here too.
  syntheses.append(form);

  // An empty field counts as missing, and this 501 comes before the token's 502.
  for (const char* field : {"tex", "tok", "cuid", "ctp", "lan"}) {
    if (form.value(QLatin1String(field)).isEmpty()) {
      return speech_error(501, QStringLiteral("parameter error."));
    }
  }
  if (!valid_tokens_.contains(form.value(QStringLiteral("tok"))) || reject_all_tokens) {
    return speech_error(502, QStringLiteral("authentication failed."));
  }
  // Stands before the option checks, so a canned reply also answers out-of-range options; it adds
  // nothing to `served` or `spoken`.
  if (tts_canned) {
    // A copy, so that `{tok}` is still in tts_canned for the next request.
    HttpReply reply = *tts_canned;
    reply.body.replace("{tok}", form.value(QStringLiteral("tok")).toUtf8());
    return reply;
  }
  // A default applies only to an absent field; one sent empty fails in_range(). The text limit is
  // exclusive: 511 CJK characters make 1022 bytes and pass, 512 make 1024 and fail.
  const bool valid = form.value(QStringLiteral("ctp")) == u"1" &&
                     form.value(QStringLiteral("lan")) == u"zh" &&
                     in_range(form.value(QStringLiteral("spd"), QStringLiteral("5")), 0, 15) &&
                     in_range(form.value(QStringLiteral("pit"), QStringLiteral("5")), 0, 15) &&
                     in_range(form.value(QStringLiteral("vol"), QStringLiteral("5")), 0, 15) &&
                     in_range(form.value(QStringLiteral("per"), QStringLiteral("0")), 0, 1 << 30) &&
                     in_range(form.value(QStringLiteral("aue"), QStringLiteral("3")), 3, 6) &&
                     gbk_size(text) < 1024;
  if (!valid) return speech_error(501, QStringLiteral("parameter error."));

  // A wider aue range above needs entries here too, or the Content-Type comes out empty.
  static const QMap<QString, QByteArray> content_types{
      {QStringLiteral("3"), "audio/mp3"},
      {QStringLiteral("4"), "audio/basic;codec=pcm;rate=16000;channel=1"},
      {QStringLiteral("5"), "audio/basic;codec=pcm;rate=8000;channel=1"},
      {QStringLiteral("6"), "audio/wav"}};
  HttpReply reply;
  reply.content_type = content_types.value(form.value(QStringLiteral("aue"), QStringLiteral("3")));
  Answer answer = answer_for(text, performs, false, true, audio_for);
  reply.body = std::move(answer.audio);
  served.append(reply.body);
  spoken.append(std::move(answer.speech));
  return reply;
}

}  // namespace vq::fake
