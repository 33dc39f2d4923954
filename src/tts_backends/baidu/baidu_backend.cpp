/*
 * Turns a text into an audio file through BaiduSpeechClient, which handles the access token and
 * the HTTP calls. The constructor gathers the credentials and builds the client; tts_to_file()
 * then maps rate, volume and voice to the service's numbers, sends them and either saves the audio
 * or turns the error record into an exception. The same mappings feed audio_identity(), so it
 * describes what is really requested.
 */
#include "baidu_backend.h"

#include <QRegularExpression>
#include <algorithm>

#include "service_reply.h"
#include "tts/request_split.h"

namespace vq {

namespace {

// `base` plus the number divided by ten and rounded down, within 0..15.
int scale_of_fifteen(const QString& text, int base) {
  // Unreadable text leaves the base, the neutral setting.
  const auto v = read_rate_int(text);
  if (!v) return base;
  // C++ division rounds toward zero, so negative numbers with a remainder need one more step down.
  // With base 5, -25 gives -2, corrected to -3, and the result is 2; +25 gives 2 and the result is
  // 7.
  const long long tenths = *v / 10 - (*v % 10 < 0 ? 1 : 0);
  return static_cast<int>(std::clamp(base + tenths, 0LL, 15LL));
}

// Gives -1 for a member that is missing or not a number, a value that matches none of the codes
// compared below.
double number_member(const nlohmann::ordered_json& record, const char* key) {
  const auto it = record.find(key);
  return it != record.end() && it->is_number() ? it->get<double>() : -1.0;
}

// err_no of the speech service or error_code of the platform: 13 (requests per second), 15
// (requests at once) and 18 (the per-second or cluster limit) pass after a wait.
bool is_throttled(const nlohmann::ordered_json& record) {
  for (const char* key : {"err_no", "error_code"}) {
    const double code = number_member(record, key);
    if (code == 13 || code == 15 || code == 18) return true;
  }
  return false;
}

// 4, 17 and 19 are the request limits of the day or in total, and the speech service's 16 its
// character quota: used up until the period ends or more is bought.
bool is_quota_exhausted(const nlohmann::ordered_json& record) {
  for (const char* key : {"err_no", "error_code"}) {
    const double code = number_member(record, key);
    if (code == 4 || code == 17 || code == 19) return true;
  }
  // Tested under err_no alone, since 16 has this meaning only among the speech service's own
  // codes.
  return number_member(record, "err_no") == 16;
}

}  // namespace

BaiduBackend::BaiduBackend(const BackendArgs& args)
    : BaseTTS(QStringLiteral("BaiduBackend"), args,
              {QStringLiteral("app_id"), QStringLiteral("api_key"), QStringLiteral("secret_key")}) {
  // Each credential falls back on its own, so one may come from the settings and another from the
  // environment.
  const QString app_id = value_or_env(arg(QStringLiteral("app_id")), "BAIDU_APP_ID");
  const QString api_key = value_or_env(arg(QStringLiteral("api_key")), "BAIDU_API_KEY");
  const QString secret_key = value_or_env(arg(QStringLiteral("secret_key")), "BAIDU_SECRET_KEY");
  if (app_id.isEmpty() || api_key.isEmpty() || secret_key.isEmpty()) {
    throw TtsError(
        QStringLiteral("缺少百度 AppID/ApiKey/SecretKey。请在软件设置里填写，或设置环境变量。"));
  }
  client = std::make_unique<BaiduSpeechClient>(app_id, api_key, secret_key);
}

int BaiduBackend::_map_rate() const {
  return scale_of_fifteen(rate, 5);
}

int BaiduBackend::_map_volume() const {
  // Base 9 leaves six steps upward: +60 already reaches 15, and higher values stay there.
  return scale_of_fifteen(volume, 9);
}

// A missing voice, text that is no whole number and a number too large for long long all give
// speaker 0. Spaces around the number are accepted, so " 4100 " gives 4100.
long long BaiduBackend::_map_per() const {
  if (!voice) return 0;
  static const QRegularExpression whole(QStringLiteral("^\\s*([+-]?[0-9]+)\\s*$"));
  const auto match = whole.match(*voice);
  if (!match.hasMatch()) return 0;
  bool ok = false;
  const long long per = match.captured(1).toLongLong(&ok);
  return ok ? per : 0;
}

void BaiduBackend::tts_to_file(const QString& text, const QString& out_path) {
  const int spd = _map_rate();
  const int vol = _map_volume();
  const long long per = _map_per();
  // The fixed language, pitch and format given here are repeated in audio_identity(); change them
  // together.
  const BaiduSpeechClient::Result result = client->synthesis(text, QStringLiteral("zh"), 1,
                                                             {{"spd", QByteArray::number(spd)},
                                                              {"vol", QByteArray::number(vol)},
                                                              {"pit", "5"},
                                                              {"per", QByteArray::number(per)},
                                                              {"aue", "6"}});
  // Service refusals arrive as a record in the result, including a refused token request.
  // Transport failures and unreadable answers are thrown by the client and do not pass here.
  if (result.error) {
    const QString record = QString::fromStdString(
        result.error->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    // The secrets are asked for after the call, so the token it used is masked as well.
    const QString message =
        QStringLiteral("Baidu TTS错误: ") + http::redact(record, client->secrets());
    // Comes before the throttling test because a used-up quota may also arrive under HTTP 429, and
    // it does not pass after a short wait.
    if (is_quota_exhausted(*result.error)) throw QuotaExhaustedError(message);
    if (result.http_status == 429 || is_throttled(*result.error)) {
      throw ThrottledError(message, result.retry_after_ms);
    }
    throw TtsError(message);
  }
  http::save_audio(out_path, result.audio);
}

int64_t BaiduBackend::request_cost(const QString& text) const {
  return request_units::gbk_bytes(text);
}

// Uses the mapped numbers, so rates that sound the same share an identity: +10 and +19 both give
// spd 6.
QMap<QString, QString> BaiduBackend::audio_identity() const {
  return {{QStringLiteral("per"), QString::number(_map_per())},
          {QStringLiteral("spd"), QString::number(_map_rate())},
          {QStringLiteral("vol"), QString::number(_map_volume())},
          {QStringLiteral("pit"), QStringLiteral("5")},
          {QStringLiteral("lan"), QStringLiteral("zh")},
          {QStringLiteral("aue"), QStringLiteral("6")}};
}

VOXQUILL_BACKEND_CLASS(BaiduBackend)

}  // namespace vq
