#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "http_call.h"
#include "tts/base_tts.h"
#include "tts/request_split.h"

namespace vq {

// Tencent Cloud speech synthesis, API 3.0 action TextToVoice, signed with TC3-HMAC-SHA256.
// The voice is a numeric VoiceType; the answer carries the MP3 as Base64.
class TencentBackend : public BaseTTS {
 public:
  static constexpr auto kDefaultEndpoint = "https://tts.tencentcloudapi.com/";
  static constexpr int kTimeoutMs = 60'000;

  // The credential the requests are signed with.
  struct Credential {
    QString secret_id;
    QString secret_key;
  };

  // Takes secret_id, secret_key (falling back to TENCENT_SECRET_ID, TENCENT_SECRET_KEY when
  // empty) and region (else TENCENT_REGION when set, else "ap-guangzhou"). Throws TtsError when
  // the id or the key is missing.
  explicit TencentBackend(const BackendArgs& args);

  QString name() const override { return QStringLiteral("tencent"); }
  void tts_to_file(const QString& text, const QString& out_path) override;
  // Asks EnableSubtitle; the answer's Subtitles[] time every character.
  void tts_to_file_timed(const QString& text, const QString& out_path,
                         ServiceWords& words) override;

  // 150 Chinese characters or 500 letters per request, as weighted units.
  int64_t request_cost(const QString& text) const override;
  int64_t request_limit() const override { return request_units::TENCENT_LIMIT_UNITS; }
  QMap<QString, QString> audio_identity() const override;

  double _map_rate() const;           // Speed, -2.0..2.0
  int _map_volume() const;            // Volume, 0..10
  long long _map_voice_type() const;  // VoiceType

  // The TextToVoice parameters for `text` as compact JSON, in the order the service documents;
  // with `timings` EnableSubtitle follows them.
  QByteArray _request_body(const QString& text, bool timings = false) const;
  // The MP3 bytes of the service's answer. Throws ThrottledError, TextTooLongError or TtsError
  // (with the secret key redacted) when the answer carries no usable audio. When `words` is
  // given it receives the answer's Subtitles[] (nothing when they cannot be read), their
  // character indices turned into UTF-16 indices of `text`, the text that was sent.
  QByteArray _audio_from_reply(const http::Response& response, ServiceWords* words = nullptr,
                               const QString& text = {}) const;
  // Signs and sends one TextToVoice request with `payload` as its body.
  http::Response _post(const QByteArray& payload) const;

  QString region;
  Credential cred;
  QUrl endpoint;
};

}  // namespace vq
