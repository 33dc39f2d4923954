#include "volcengine_backend.h"

#include <QUuid>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "http_call.h"
#include "service_reply.h"
#include "tts/request_split.h"

namespace vq {

namespace {

using Json = nlohmann::ordered_json;

// Rounds to two decimal places on the exact binary value, ties to even (as printf does).
double round_2(double v) {
  char buffer[512];
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 2);
  if (written.ec != std::errc()) return v;
  double rounded = v;
  std::from_chars(buffer, written.ptr, rounded);
  return rounded;
}

double ratio(const QString& text, double lo, double hi) {
  const auto v = read_rate_float(text);
  if (!v) return 1.0;
  return std::clamp(round_2(1.0 + *v / 100.0), lo, hi);
}

// The shortest text that reads back as `v`, always with a fraction part ("1.0", "0.85").
std::string decimal_text(double v) {
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, v);
  std::string text(buffer, written.ptr);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// A JSON string with every character outside ASCII escaped as \u of its UTF-16 units.
std::string ascii_string(const QString& text) {
  return Json(text.toStdString()).dump(-1, ' ', true, Json::error_handler_t::replace);
}

bool truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

QString as_text(const Json& v) {
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  return QString::fromStdString(v.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// What a refusal means: too many requests at once (the same request may pass after a wait), a
// text too long for one request, or a plain failure. The service says so by its code or its
// message, under any HTTP status.
[[noreturn]] void refuse(const QString& message, int http_status, const Json& reply,
                         std::optional<int> retry_after_ms) {
  const auto code = reply.is_object() ? reply.find("code") : reply.end();
  const double code_value = code != reply.end() && code->is_number() ? code->get<double>() : 0.0;
  const auto text = reply.is_object() ? reply.find("message") : reply.end();
  const std::string said = text != reply.end() && text->is_string() ? text->get<std::string>() : "";
  // "quota exceeded for types: <kinds>": the concurrency quota is of the moment, any other kind
  // (a trial's lifetime, a day's or a month's total) stays used up for its period.
  const std::string quota = "quota exceeded for types:";
  const size_t kinds = said.find(quota);
  const bool concurrency = kinds != std::string::npos &&
                           said.find("concurrency", kinds + quota.size()) != std::string::npos;
  if (kinds != std::string::npos && !concurrency) throw QuotaExhaustedError(message);
  if (http_status == 429 || code_value == 3003.0 || code_value == 3005.0 || concurrency) {
    throw ThrottledError(message, retry_after_ms);
  }
  if (code_value == 3010.0) throw TextTooLongError(message);
  throw TtsError(message);
}

// A number the service may send as a JSON number or as text ("1960").
std::optional<double> number_of(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return std::nullopt;
  const std::string& text = v.get_ref<const std::string&>();
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The words of addition.frontend, a JSON text of its own holding words[] with word, start_time
// and end_time. The front end counts in seconds and big-model voices in milliseconds; the end
// of the last unit must fall near addition.duration (milliseconds), which settles the unit when
// the answer does not follow the usual one. Punctuation marks are left out. Nothing when any
// word cannot be read.
ServiceWords frontend_words(const Json& reply, bool big_model) {
  const auto addition = reply.find("addition");
  if (addition == reply.end() || !addition->is_object()) return {};
  const auto frontend = addition->find("frontend");
  if (frontend == addition->end()) return {};
  const Json inner = frontend->is_string()
                         ? Json::parse(frontend->get_ref<const std::string&>(), nullptr, false)
                         : *frontend;
  if (!inner.is_object()) return {};
  const auto list = inner.find("words");
  if (list == inner.end() || !list->is_array() || list->empty()) return {};

  struct Raw {
    QString text;
    double start;
    double end;
  };
  std::vector<Raw> raw;
  double last_end = 0.0;
  for (const Json& item : *list) {
    if (!item.is_object()) return {};
    const auto word = item.find("word");
    const auto start = item.find("start_time");
    const auto end = item.find("end_time");
    if (word == item.end() || !word->is_string() || start == item.end() || end == item.end()) {
      return {};
    }
    const std::optional<double> s = number_of(*start);
    const std::optional<double> e = number_of(*end);
    if (!s || !e || !std::isfinite(*s) || !std::isfinite(*e)) return {};
    last_end = std::max(last_end, *e);
    // The front end also times punctuation as "mark" units: silent, so no word to show.
    const auto unit = item.find("unit_type");
    if (unit != item.end() && unit->is_string() && unit->get_ref<const std::string&>() == "mark") {
      continue;
    }
    raw.push_back({QString::fromStdString(word->get<std::string>()), *s, *e});
  }

  const double usual = big_model ? 1.0 : 1000.0;
  double scale = usual;
  const auto duration = addition->find("duration");
  const std::optional<double> duration_ms =
      duration != addition->end() ? number_of(*duration) : std::nullopt;
  if (duration_ms && *duration_ms > 0) {
    // Speech fills most of a clip: the last word ends in its second half, never after it.
    const auto fits = [&](double s) {
      return last_end * s <= *duration_ms + 100.0 && last_end * s >= *duration_ms * 0.4;
    };
    const double other = big_model ? 1000.0 : 1.0;
    if (!fits(usual)) {
      if (!fits(other)) return {};
      scale = other;
    }
  }
  ServiceWords words;
  words.reserve(raw.size());
  for (const Raw& r : raw) {
    if (std::abs(r.start * scale) > 1e12 || std::abs(r.end * scale) > 1e12) return {};
    words.push_back({r.text, std::llround(r.start * scale), std::llround(r.end * scale), -1, -1});
  }
  return words;
}

}  // namespace

VolcengineBackend::VolcengineBackend(const BackendArgs& args)
    : BaseTTS(
          QStringLiteral("VolcengineBackend"), args,
          {QStringLiteral("app_id"), QStringLiteral("access_token"), QStringLiteral("cluster")}) {
  app_id = value_or_env(arg(QStringLiteral("app_id")), "VOLCENGINE_APP_ID").trimmed();
  access_token =
      value_or_env(arg(QStringLiteral("access_token")), "VOLCENGINE_ACCESS_TOKEN").trimmed();
  const auto cluster_arg = arg(QStringLiteral("cluster"));
  if (cluster_arg && !cluster_arg->isEmpty()) {
    cluster = *cluster_arg;
  } else {
    cluster = qEnvironmentVariableIsSet("VOLCENGINE_TTS_CLUSTER")
                  ? qEnvironmentVariable("VOLCENGINE_TTS_CLUSTER")
                  : QStringLiteral("volcano_tts");
  }
  cluster = cluster.trimmed();
  if (cluster.isEmpty()) cluster = QStringLiteral("volcano_tts");
  voice_type = value_or_env(voice, "VOLCENGINE_VOICE_TYPE").trimmed();

  if (app_id.isEmpty())
    throw TtsError(QStringLiteral("缺少火山/豆包 APP ID。请在软件设置里填写。"));
  if (access_token.isEmpty()) {
    throw TtsError(QStringLiteral("缺少火山/豆包 Access Token。请在软件设置里填写。"));
  }
  if (voice_type.isEmpty()) {
    throw TtsError(QStringLiteral("缺少火山/豆包 voice_type。请在音色框或设置里填写。"));
  }
  endpoint = http::endpoint("VOXQUILL_VOLCENGINE_ENDPOINT", QLatin1String(kDefaultEndpoint));
}

double VolcengineBackend::_map_speed_ratio() const {
  return ratio(rate, 0.2, 2.0);
}

double VolcengineBackend::_map_volume_ratio() const {
  return ratio(volume, 0.1, 3.0);
}

QByteArray VolcengineBackend::_request_body(const QString& text, const QString& reqid,
                                            bool timings) const {
  std::string body;
  body += "{\"app\": {\"appid\": " + ascii_string(app_id);
  body += ", \"token\": \"access_token\", \"cluster\": " + ascii_string(cluster) + "}";
  body += ", \"user\": {\"uid\": \"larkmoor\"}";
  body += ", \"audio\": {\"voice_type\": " + ascii_string(voice_type);
  body += ", \"encoding\": \"mp3\", \"rate\": 24000";
  body += ", \"speed_ratio\": " + decimal_text(_map_speed_ratio());
  body += ", \"volume_ratio\": " + decimal_text(_map_volume_ratio()) + "}";
  body += ", \"request\": {\"reqid\": " + ascii_string(reqid);
  body += ", \"text\": " + ascii_string(text);
  body += ", \"text_type\": \"plain\", \"operation\": \"query\"";
  if (timings) {
    body += _big_model() ? ", \"with_timestamp\": 1"
                         : ", \"with_frontend\": 1, \"frontend_type\": \"unitTson\"";
  }
  body += "}}";
  return QByteArray::fromStdString(body);
}

bool VolcengineBackend::_big_model() const {
  return voice_type.contains(QStringLiteral("bigtts"));
}

void VolcengineBackend::tts_to_file(const QString& text, const QString& out_path) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) throw TtsError(QStringLiteral("传入文本为空，无法合成。"));

  const QString reqid = QUuid::createUuid().toString(QUuid::WithoutBraces);
  const http::Response response = http::post(
      endpoint,
      {{"Authorization", "Bearer;" + access_token.toUtf8()}, {"Content-Type", "application/json"}},
      _request_body(trimmed, reqid), http::timeout_ms(kTimeoutMs));

  http::save_audio(out_path, _audio_from_reply(response));
}

void VolcengineBackend::tts_to_file_timed(const QString& text, const QString& out_path,
                                          ServiceWords& words) {
  words.clear();
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) throw TtsError(QStringLiteral("传入文本为空，无法合成。"));

  const QString reqid = QUuid::createUuid().toString(QUuid::WithoutBraces);
  const http::Response response = http::post(
      endpoint,
      {{"Authorization", "Bearer;" + access_token.toUtf8()}, {"Content-Type", "application/json"}},
      _request_body(trimmed, reqid, true), http::timeout_ms(kTimeoutMs));

  http::save_audio(out_path, _audio_from_reply(response, &words));
}

QByteArray VolcengineBackend::_audio_from_reply(const http::Response& response,
                                                ServiceWords* words) const {
  const QStringList secrets{access_token};
  if (!response.answered) {
    throw TtsError(QStringLiteral("火山/豆包 TTS请求失败：") +
                   http::redact(response.failure, secrets));
  }
  if (!response.success_status()) {
    const QString body = http::redact(http::lossy_utf8(response.body), secrets);
    refuse(QStringLiteral("火山/豆包 TTS HTTP错误：%1 %2")
               .arg(response.status)
               .arg(http::first_chars(body, 400)),
           response.status, Json::parse(body.toStdString(), nullptr, false),
           response.retry_after_ms);
  }

  const Json reply = Json::parse(http::lossy_utf8(response.body).toStdString(), nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) {
    throw TtsError(QStringLiteral("火山/豆包 TTS返回解析失败。"));
  }
  const QString whole = http::redact(as_text(reply), secrets);

  const auto code = reply.find("code");
  if (code == reply.end() || !code->is_number() || code->get<double>() != 3000.0) {
    QString reason = whole;
    for (const char* key : {"message", "msg"}) {
      const auto it = reply.find(key);
      if (it != reply.end() && truthy(*it)) {
        reason = http::redact(as_text(*it), secrets);
        break;
      }
    }
    refuse(QStringLiteral("火山/豆包 TTS错误：") + reason, response.status, reply,
           response.retry_after_ms);
  }

  const auto data = reply.find("data");
  if (data == reply.end() || !truthy(*data)) {
    throw TtsError(QStringLiteral("火山/豆包 TTS未返回音频数据：") + whole);
  }
  if (!data->is_string()) {
    throw TtsError(QStringLiteral("火山/豆包音频解码失败：data 不是 Base64 文本"));
  }
  QString why;
  const auto audio = http::decode_base64(QByteArray::fromStdString(data->get<std::string>()), &why);
  if (!audio) throw TtsError(QStringLiteral("火山/豆包音频解码失败：") + why);
  // Padding alone decodes to nothing; an empty file would only fail later, far from the cause.
  if (audio->isEmpty()) throw TtsError(QStringLiteral("火山/豆包 TTS未返回音频数据：") + whole);
  if (words) *words = frontend_words(reply, _big_model());
  return *audio;
}

int64_t VolcengineBackend::request_cost(const QString& text) const {
  return request_units::utf8_bytes(text);
}

QMap<QString, QString> VolcengineBackend::audio_identity() const {
  return {
      {QStringLiteral("voice_type"), voice_type},
      {QStringLiteral("cluster"), cluster},
      {QStringLiteral("speed_ratio"), QString::fromStdString(decimal_text(_map_speed_ratio()))},
      {QStringLiteral("volume_ratio"), QString::fromStdString(decimal_text(_map_volume_ratio()))},
      {QStringLiteral("encoding"), QStringLiteral("mp3")},
      {QStringLiteral("sample_rate"), QStringLiteral("24000")}};
}

VOXQUILL_BACKEND_CLASS(VolcengineBackend)

}  // namespace vq
