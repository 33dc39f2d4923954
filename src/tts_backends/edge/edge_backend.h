#pragma once

#include "tts/base_tts.h"

namespace vq {

// Microsoft Edge online voices (the browser's read-aloud service): no account needed. Each
// request is one WebSocket connection that sends the voice and the rate and volume texts as
// typed and receives MP3 audio.
class EdgeBackend : public BaseTTS {
 public:
  // Named arguments: voice ("zh-CN-XiaoxiaoNeural"), rate ("+0%"), volume ("+0%").
  explicit EdgeBackend(const BackendArgs& args);
  QString name() const override { return QStringLiteral("edge"); }
  void tts_to_file(const QString& text, const QString& out_path) override;
  // Asks for word boundaries instead of sentence boundaries.
  void tts_to_file_timed(const QString& text, const QString& out_path,
                         ServiceWords& words) override;
  // The service takes 4096 bytes per request; longer texts are already sent in pieces here.
  int64_t request_limit() const override { return 0; }
  QMap<QString, QString> audio_identity() const override;

 private:
  void _speak(const QString& text, const QString& out_path, ServiceWords* words);
};

}  // namespace vq
