#pragma once

#include <QString>
#include <memory>

#include "baidu_client.h"
#include "tts/base_tts.h"

namespace vq {

// Baidu AI Cloud speech synthesis. The service answers with WAV audio (aue 6); the voice is
// a numeric speaker id (`per`).
class BaiduBackend : public BaseTTS {
 public:
  // Takes app_id, api_key and secret_key (each falling back to BAIDU_APP_ID, BAIDU_API_KEY,
  // BAIDU_SECRET_KEY when empty). Throws TtsError when any of the three is missing.
  explicit BaiduBackend(const BackendArgs& args);

  QString name() const override { return QStringLiteral("baidu"); }
  void tts_to_file(const QString& text, const QString& out_path) override;

  // The text must stay under 1024 bytes in GBK.
  int64_t request_cost(const QString& text) const override;
  int64_t request_limit() const override { return 1023; }
  QMap<QString, QString> audio_identity() const override;

  int _map_rate() const;       // spd, 0..15
  int _map_volume() const;     // vol, 0..15
  long long _map_per() const;  // per, the speaker id

  std::unique_ptr<BaiduSpeechClient> client;
};

}  // namespace vq
