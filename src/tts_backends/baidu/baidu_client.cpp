/*
 * Talks to Baidu's token and speech addresses over HTTP form posts. synthesis() asks
 * request_audio() for the sound, which first obtains a token through ensure_token() and the
 * BaiduTokenCache, then posts the text and has _read_audio_reply() sort the answer. Refusals by
 * either address come back as a Result with an error record, while failed transport and unreadable
 * answers are thrown. The token in use is kept in token_, where secrets() finds it for masking and
 * synthesis() for rejecting it.
 */
#include "baidu_client.h"

#include "http_call.h"
#include "service_reply.h"
#include "tts/base_tts.h"

namespace vq {

namespace {

using Json = nlohmann::ordered_json;
using Form = QList<std::pair<QByteArray, QByteArray>>;

// Keys and values are both encoded, so an "&" or "=" inside a value cannot be taken for a
// separator: "a&b" is sent as "a%26b". Fields keep their order, and repeated keys are not merged.
QByteArray form_body(const Form& fields) {
  QByteArray body;
  for (const auto& [key, value] : fields) {
    if (!body.isEmpty()) body += '&';
    body += QUrl::toPercentEncoding(QString::fromLatin1(key)) + '=' +
            QUrl::toPercentEncoding(QString::fromUtf8(value));
  }
  return body;
}

const http::Headers kFormHeaders{{"Content-Type", "application/x-www-form-urlencoded"}};

// Parses a body as a JSON object; anything else gives nothing.
std::optional<Json> json_object(const QByteArray& body) {
  // Parsing is told not to throw; a malformed body comes back as discarded and ends as nothing.
  Json parsed = Json::parse(http::lossy_utf8(body).toStdString(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

// The service's ways of saying that the access token is no longer good.
bool rejects_token(const Json& record) {
  // A missing or non-numeric member reads as -1, which equals none of the codes below.
  const auto number = [&](const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_number() ? it->get<double>() : -1.0;
  };
  // The speech service reports this under err_no, the platform under error_code, so each code is
  // compared only with its own member.
  return number("err_no") == 502 || number("error_code") == 110 || number("error_code") == 111;
}

// An answer that is neither audio nor a record. Under HTTP 429 it still means "too many".
[[noreturn]] void throw_unreadable(const QString& message, const http::Response& response) {
  if (response.status == 429) throw ThrottledError(message, response.retry_after_ms);
  throw TtsError(message);
}

}  // namespace

// Inside the initialisers the parameter names hide the members of the same name, so app_id is
// moved from the parameter into the member.
BaiduSpeechClient::BaiduSpeechClient(QString app_id, QString api_key, QString secret_key)
    : app_id(std::move(app_id)),
      token_url(http::endpoint("VOXQUILL_BAIDU_TOKEN_URL", QLatin1String(kDefaultTokenUrl))),
      tts_url(http::endpoint("VOXQUILL_BAIDU_TTS_URL", QLatin1String(kDefaultTtsUrl))),
      api_key_(std::move(api_key)),
      secret_key_(std::move(secret_key)) {}

// Reflects token_ at the moment of the call. Ask again after a new token has been obtained, or the
// list will hold the old one.
QStringList BaiduSpeechClient::secrets() const {
  return {secret_key_, token_};
}

// Called by the cache through the callback in ensure_token(). A refusal by the service goes into
// `refusal`; it is not thrown.
BaiduTokenCache::Fetched BaiduSpeechClient::fetch_token(std::optional<Result>* refusal) {
  // The key pair travels in the body, never in the URL, so no log of URLs can hold it.
  const http::Response response = http::post(token_url, kFormHeaders,
                                             form_body({{"grant_type", "client_credentials"},
                                                        {"client_id", api_key_.toUtf8()},
                                                        {"client_secret", secret_key_.toUtf8()}}),
                                             http::timeout_ms(kTimeoutMs));
  return _read_token_reply(response, secrets(), refusal);
}

// Has three outcomes: a token with its deadline, an empty Fetched with `refusal` filled in, or an
// exception when there was no answer or no JSON object. `refusal` must not be null.
BaiduTokenCache::Fetched BaiduSpeechClient::_read_token_reply(const http::Response& response,
                                                              const QStringList& secrets,
                                                              std::optional<Result>* refusal) {
  if (!response.answered) {
    throw TtsError(QStringLiteral("Baidu TTS请求失败: ") + http::redact(response.failure, secrets));
  }
  const auto record = json_object(response.body);
  if (!record) {
    // Masking comes before the cut to 400 characters. The other way round, a secret split by the
    // cut would no longer match and its first part would stay in the message.
    const QString body = http::redact(http::lossy_utf8(response.body), secrets);
    throw_unreadable(QStringLiteral("Baidu TTS返回解析失败: HTTP %1 %2")
                         .arg(response.status)
                         .arg(http::first_chars(body, 400)),
                     response);
  }
  const auto token = record->find("access_token");
  // A JSON object without a usable token is the service's refusal. Its record, status and retry
  // delay are handed on, so the caller can tell throttling from a wrong key.
  if (token == record->end() || !token->is_string() || token->get<std::string>().empty()) {
    *refusal = Result{{}, record, response.status, response.retry_after_ms};
    return {};
  }
  // Without a numeric expires_in the deadline stays at forever, and the token is then replaced
  // only after the service rejects it.
  BaiduTokenCache::Fetched fetched{QString::fromStdString(token->get<std::string>()),
                                   QDeadlineTimer(QDeadlineTimer::Forever)};
  const auto expires = record->find("expires_in");
  if (expires != record->end() && expires->is_number()) {
    // Renewed a little early, so that a token never expires between check and use.
    const double seconds = expires->get<double>() - 30.0;
    // An expires_in of 3600 gives 3570 seconds, or 3,570,000 ms. One of 20 would be negative and
    // becomes 0, a deadline that has already passed.
    fetched.valid = QDeadlineTimer(static_cast<qint64>(std::max(seconds, 0.0) * 1000.0));
  }
  return fetched;
}

// Returns nothing on success, with the token left in token_. The callback writes to the local
// `refusal`, so that stays empty when no fetch was needed.
std::optional<BaiduSpeechClient::Result> BaiduSpeechClient::ensure_token(bool* fetched) {
  std::optional<Result> refusal;
  token_ = BaiduTokenCache::token(
      token_url, api_key_, secret_key_, [&] { return fetch_token(&refusal); }, fetched);
  return refusal;
}

// Sends the text at most twice. The second attempt takes place only when a kept token was
// rejected, and its result is returned whatever it is.
BaiduSpeechClient::Result BaiduSpeechClient::synthesis(const QString& text, const QString& lang,
                                                       int ctp, const Form& options) {
  // Only a token kept from an earlier call can have expired; a fresh one is not asked for twice.
  bool fetched = false;
  Result result = request_audio(text, lang, ctp, options, &fetched);
  if (!fetched && result.error && rejects_token(*result.error)) {
    // Must come before the second attempt: token_ still holds the rejected token here, and
    // request_audio() will overwrite it.
    BaiduTokenCache::reject(token_url, api_key_, secret_key_, token_);
    result = request_audio(text, lang, ctp, options, &fetched);
  }
  return result;
}

BaiduSpeechClient::Result BaiduSpeechClient::request_audio(const QString& text, const QString& lang,
                                                           int ctp, const Form& options,
                                                           bool* fetched) {
  // Without a token the text is not sent; the refusal is returned as if it were the answer to the
  // speech request, so callers handle both alike.
  if (auto refusal = ensure_token(fetched)) return std::move(*refusal);

  // The text is percent-encoded once here and once more with the form, so that "+" and "%"
  // in a sentence are read as themselves.
  Form fields{{"tex", QUrl::toPercentEncoding(text)},
              {"tok", token_.toUtf8()},
              {"cuid", "larkmoor"},
              {"ctp", QByteArray::number(ctp)},
              {"lan", lang.toUtf8()}};
  // The text field now holds one level of encoding and form_body() adds the second: "+" became
  // "%2B" above and is sent as "%252B".
  fields.append(options);
  const http::Response response =
      http::post(tts_url, kFormHeaders, form_body(fields), http::timeout_ms(kTimeoutMs));
  // secrets() is called after ensure_token(), so the token just sent is among the masked texts.
  return _read_audio_reply(response, secrets());
}

BaiduSpeechClient::Result BaiduSpeechClient::_read_audio_reply(const http::Response& response,
                                                               const QStringList& secrets) {
  if (!response.answered) {
    throw TtsError(QStringLiteral("Baidu TTS请求失败: ") + http::redact(response.failure, secrets));
  }
  // The content type decides, not the HTTP status. Case and surrounding spaces do not matter, and
  // any audio subtype is accepted.
  if (response.content_type.trimmed().toLower().startsWith("audio/")) {
    // Thrown here because an empty body would otherwise pass for success: the result would carry
    // no error.
    if (response.body.isEmpty())
      throw TtsError(QStringLiteral("Baidu TTS错误: 服务返回的音频为空"));
    return {response.body, std::nullopt, response.status, std::nullopt};
  }
  // Any JSON object in place of audio counts as an error record, even under HTTP 200.
  auto record = json_object(response.body);
  if (!record) {
    const QString body = http::redact(http::lossy_utf8(response.body), secrets);
    throw_unreadable(QStringLiteral("Baidu TTS返回解析失败: HTTP %1 %2")
                         .arg(response.status)
                         .arg(http::first_chars(body, 400)),
                     response);
  }
  // The status and retry delay travel with the record, because the backend needs them to recognise
  // HTTP 429 and to say how long to wait.
  return {{}, std::move(record), response.status, response.retry_after_ms};
}

}  // namespace vq
