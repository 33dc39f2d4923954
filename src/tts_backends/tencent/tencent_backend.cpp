#include "tencent_backend.h"

#include <QDateTime>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "http_call.h"
#include "service_reply.h"
#include "tc3_signer.h"

namespace vq {

namespace {

using Json = nlohmann::ordered_json;

// Answers that stay true until the account is topped up or the period ends: no resources or
// free quota left, arrears, and refusals of the billing side.
bool quota_exhausted(const QString& code, const QString& message) {
  if (code.startsWith(u"ResourceInsufficient") || code == u"UnsupportedOperation.AccountArrears" ||
      code == u"UnsupportedOperation.NoBanlance" || code == u"UnsupportedOperation.NoFreeAccount") {
    return true;
  }
  if (!code.startsWith(u"UnauthorizedOperation.")) return false;
  static const QRegularExpression billing(
      QStringLiteral("arrear|balance|quota|package|欠费|余额|额度|套餐|资源包"),
      QRegularExpression::CaseInsensitiveOption);
  return billing.match(code).hasMatch() || billing.match(message).hasMatch();
}

// Failures read as the service's own client kits print them. A rate limit is a wait, not a
// failure; a used-up quota ends the run; a text the service finds too long may pass in shorter
// parts.
[[noreturn]] void fail(const QString& code, const QString& message, const QString& request_id,
                       int http_status = 0, std::optional<int> retry_after_ms = std::nullopt) {
  const QString text = QStringLiteral("[TencentCloudSDKException] code:%1 message:%2 requestId:%3")
                           .arg(code, message, request_id);
  if (quota_exhausted(code, message)) throw QuotaExhaustedError(text);
  if (http_status == 429 || code == u"RequestLimitExceeded" ||
      code.startsWith(u"RequestLimitExceeded.") || code == u"LimitExceeded.AccessLimit") {
    throw ThrottledError(text, retry_after_ms);
  }
  if (code.endsWith(u"TextTooLong")) throw TextTooLongError(text);
  throw TtsError(text);
}

QString text_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  return QString::fromStdString(it->dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The Host header as it goes on the wire, so that the signature covers exactly that value.
QByteArray host_header(const QUrl& url) {
  QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
  if (host.contains(':')) host = '[' + host + ']';
  const int default_port = url.scheme().compare(u"https", Qt::CaseInsensitive) == 0 ? 443 : 80;
  if (url.port() != -1 && url.port() != default_port) host += ':' + QByteArray::number(url.port());
  return host;
}

// A whole number in a JSON member, nothing when it is missing or not one.
std::optional<int64_t> whole_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  if (!std::isfinite(v) || v != std::floor(v) || std::abs(v) > 1e12) return std::nullopt;
  return static_cast<int64_t>(v);
}

// Response.Subtitles[]: Text, BeginTime and EndTime (ms), BeginIndex and EndIndex (characters of
// the text sent, from 0). An EndIndex equal to BeginIndex names that one character. Nothing when
// any item cannot be read.
ServiceWords subtitle_words(const Json& result, const QString& text) {
  const auto list = result.find("Subtitles");
  if (list == result.end() || !list->is_array()) return {};
  // Character index -> UTF-16 index, one past the end included.
  std::vector<qsizetype> unit_of;
  for (qsizetype i = 0; i < text.size(); ++i) {
    unit_of.push_back(i);
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
  }
  unit_of.push_back(text.size());
  const auto unit = [&](int64_t index) -> qsizetype {
    return index >= 0 && index < static_cast<int64_t>(unit_of.size())
               ? unit_of[static_cast<size_t>(index)]
               : -1;
  };
  ServiceWords words;
  for (const Json& item : *list) {
    if (!item.is_object()) return {};
    const auto said = item.find("Text");
    const auto begin_ms = whole_member(item, "BeginTime");
    const auto end_ms = whole_member(item, "EndTime");
    if (said == item.end() || !said->is_string() || !begin_ms || !end_ms) return {};
    ServiceWord word{QString::fromStdString(said->get<std::string>()), *begin_ms, *end_ms, -1, -1};
    const auto begin = whole_member(item, "BeginIndex");
    const auto end = whole_member(item, "EndIndex");
    if (begin && end) {
      word.begin = unit(*begin);
      word.end = unit(*end > *begin ? *end : *begin + 1);
      if (word.begin < 0 || word.end < 0) word.begin = word.end = -1;
    }
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace

TencentBackend::TencentBackend(const BackendArgs& args)
    : BaseTTS(
          QStringLiteral("TencentBackend"), args,
          {QStringLiteral("secret_id"), QStringLiteral("secret_key"), QStringLiteral("region")}) {
  cred.secret_id = value_or_env(arg(QStringLiteral("secret_id")), "TENCENT_SECRET_ID");
  cred.secret_key = value_or_env(arg(QStringLiteral("secret_key")), "TENCENT_SECRET_KEY");
  if (cred.secret_id.isEmpty() || cred.secret_key.isEmpty()) {
    throw TtsError(QStringLiteral(
        "缺少腾讯云密钥。请在软件设置里填写，或设置 TENCENT_SECRET_ID / TENCENT_SECRET_KEY。"));
  }
  const auto region_arg = arg(QStringLiteral("region"));
  if (region_arg && !region_arg->isEmpty()) {
    region = *region_arg;
  } else {
    region = qEnvironmentVariableIsSet("TENCENT_REGION") ? qEnvironmentVariable("TENCENT_REGION")
                                                         : QStringLiteral("ap-guangzhou");
  }
  endpoint = http::endpoint("VOXQUILL_TENCENT_ENDPOINT", QLatin1String(kDefaultEndpoint));
}

double TencentBackend::_map_rate() const {
  const auto v = read_rate_float(rate);
  if (!v) return 0.0;
  return std::clamp(*v / 50.0, -2.0, 2.0);
}

int TencentBackend::_map_volume() const {
  const auto v = read_rate_float(volume);
  if (!v || !std::isfinite(*v)) return 7;
  return static_cast<int>(std::clamp(7.0 + std::trunc(*v / 20.0), 0.0, 10.0));
}

long long TencentBackend::_map_voice_type() const {
  constexpr long long kDefault = 101004;
  if (!voice) return kDefault;
  static const QRegularExpression whole(QStringLiteral("^\\s*([+-]?[0-9]+)\\s*$"));
  const auto match = whole.match(*voice);
  if (!match.hasMatch()) return kDefault;
  bool ok = false;
  const long long voice_type = match.captured(1).toLongLong(&ok);
  return ok ? voice_type : kDefault;
}

QByteArray TencentBackend::_request_body(const QString& text, bool timings) const {
  const long long voice_type = _map_voice_type();
  const double speed = _map_rate();
  const int volume_level = _map_volume();
  Json body;
  body["Text"] = text.toStdString();
  body["SessionId"] = "larkmoor";
  body["ModelType"] = 1;
  body["VoiceType"] = voice_type;
  body["Codec"] = "mp3";
  body["SampleRate"] = 24000;
  body["Speed"] = speed;
  body["Volume"] = volume_level;
  if (timings) body["EnableSubtitle"] = true;
  return QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void TencentBackend::tts_to_file(const QString& text, const QString& out_path) {
  http::save_audio(out_path, _audio_from_reply(_post(_request_body(text))));
}

void TencentBackend::tts_to_file_timed(const QString& text, const QString& out_path,
                                       ServiceWords& words) {
  words.clear();
  http::save_audio(out_path, _audio_from_reply(_post(_request_body(text, true)), &words, text));
}

http::Response TencentBackend::_post(const QByteArray& payload) const {
  const QByteArray content_type = "application/json; charset=utf-8";
  const QByteArray host = host_header(endpoint);
  const qint64 timestamp = QDateTime::currentSecsSinceEpoch();
  const Tc3Signature signature =
      tc3_sign(cred.secret_id, cred.secret_key,
               {"tts", host, content_type, "TextToVoice", payload, timestamp});

  return http::post(endpoint,
                    {{"Host", host},
                     {"Content-Type", content_type},
                     {"X-TC-Action", "TextToVoice"},
                     {"X-TC-Version", "2019-08-23"},
                     {"X-TC-Region", region.toUtf8()},
                     {"X-TC-Timestamp", QByteArray::number(timestamp)},
                     {"Authorization", signature.authorization}},
                    payload, http::timeout_ms(kTimeoutMs));
}

QByteArray TencentBackend::_audio_from_reply(const http::Response& response, ServiceWords* words,
                                             const QString& text) const {
  const QStringList secrets{cred.secret_key};
  if (!response.answered) {
    fail(QStringLiteral("ClientNetworkError"), http::redact(response.failure, secrets), {});
  }
  const QString body_text = http::redact(http::lossy_utf8(response.body), secrets);
  const Json reply = Json::parse(body_text.toStdString(), nullptr, false);
  const bool has_response = !reply.is_discarded() && reply.is_object() &&
                            reply.contains("Response") && reply.at("Response").is_object();
  if (!has_response) {
    const QString shown =
        QStringLiteral("HTTP %1 %2").arg(response.status).arg(http::first_chars(body_text, 400));
    fail(response.success_status() ? QStringLiteral("ResponseParseError")
                                   : QStringLiteral("ServerNetworkError"),
         shown, {}, response.status, response.retry_after_ms);
  }
  const Json& result = reply.at("Response");
  const QString request_id = text_member(result, "RequestId");
  const auto error = result.find("Error");
  if (error != result.end() && !error->is_null()) {
    const Json error_object = error->is_object() ? *error : Json::object();
    fail(text_member(error_object, "Code"), text_member(error_object, "Message"), request_id,
         response.status, response.retry_after_ms);
  }
  const auto audio_text = result.find("Audio");
  if (audio_text == result.end() || !audio_text->is_string() ||
      audio_text->get<std::string>().empty()) {
    fail(QStringLiteral("ResponseParseError"), QStringLiteral("响应中没有音频数据"), request_id);
  }
  QString why;
  const auto audio =
      http::decode_base64(QByteArray::fromStdString(audio_text->get<std::string>()), &why);
  if (!audio || audio->isEmpty()) {
    fail(QStringLiteral("ResponseParseError"),
         audio ? QStringLiteral("响应中没有音频数据") : QStringLiteral("音频解码失败：") + why,
         request_id);
  }
  if (words) *words = subtitle_words(result, text);
  return *audio;
}

int64_t TencentBackend::request_cost(const QString& text) const {
  return request_units::tencent_units(text);
}

QMap<QString, QString> TencentBackend::audio_identity() const {
  return {{QStringLiteral("voice_type"), QString::number(_map_voice_type())},
          {QStringLiteral("speed"), QString::number(_map_rate(), 'g', 17)},
          {QStringLiteral("volume"), QString::number(_map_volume())},
          {QStringLiteral("region"), region},
          {QStringLiteral("model_type"), QStringLiteral("1")},
          {QStringLiteral("codec"), QStringLiteral("mp3")},
          {QStringLiteral("sample_rate"), QStringLiteral("24000")}};
}

VOXQUILL_BACKEND_CLASS(TencentBackend)

}  // namespace vq
