#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "http_call.h"
#include "tts/base_tts.h"

namespace vq {

// Volcengine speech synthesis over its non-streaming HTTP interface: one HTTPS request per
// sentence, authenticated by an application id and an access token, the voice chosen by a
// voice_type code. The answer carries the whole MP3 as Base64.
class VolcengineBackend : public BaseTTS {
 public:
  static constexpr auto kDefaultEndpoint = "https://openspeech.bytedance.com/api/v1/tts";
  static constexpr int kTimeoutMs = 90'000;

  // Reads app_id, access_token and cluster (falling back to VOLCENGINE_APP_ID,
  // VOLCENGINE_ACCESS_TOKEN, VOLCENGINE_TTS_CLUSTER and, for the voice, VOLCENGINE_VOICE_TYPE
  // when an argument is empty). Throws TtsError when the id, the token or the voice is missing.
  explicit VolcengineBackend(const BackendArgs& args);

  QString name() const override { return QStringLiteral("volcengine"); }
  void tts_to_file(const QString& text, const QString& out_path) override;
  // Big-model voices (an id holding "bigtts") are asked with_timestamp, the others for the
  // "unitTson" front end; both answer with the words in addition.frontend.
  void tts_to_file_timed(const QString& text, const QString& out_path,
                         ServiceWords& words) override;

  // The service takes at most 1024 UTF-8 bytes of text per request.
  int64_t request_cost(const QString& text) const override;
  int64_t request_limit() const override { return 1024; }
  QMap<QString, QString> audio_identity() const override;

  // The speaking rate and volume as the service's ratios, read anew from `rate` and `volume`.
  double _map_speed_ratio() const;
  double _map_volume_ratio() const;

  // The request for `text` (already trimmed) as one line of pure-ASCII JSON. The access token
  // is never part of it: it travels only in the Authorization header. With `timings` the
  // request also asks for word times, in members after "operation"; the rest is unchanged.
  QByteArray _request_body(const QString& text, const QString& reqid, bool timings = false) const;
  // The MP3 bytes of the service's answer. Throws ThrottledError, TextTooLongError or TtsError
  // (with the access token redacted) when the answer carries no usable audio. When `words` is
  // given it receives the words of addition.frontend (nothing when they are missing or cannot
  // be read), in milliseconds: seconds for the front end, milliseconds for big-model voices,
  // whichever agrees with addition.duration.
  QByteArray _audio_from_reply(const http::Response& response, ServiceWords* words = nullptr) const;

  // Whether `voice_type` is a big-model voice, which reports times its own way.
  bool _big_model() const;

  QString app_id;
  QString access_token;
  QString cluster;
  QString voice_type;
  QUrl endpoint;
};

}  // namespace vq
