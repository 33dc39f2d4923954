#pragma once

#include "tts/base_tts.h"

namespace vq {

// The offline engine: speaks through libespeak-ng, with no account and no network.
// `voice` is an espeak-ng voice name ("cmn" by default); rate and volume are read as percent
// changes of 175 words per minute and of amplitude 100.
class EspeakBackend : public BaseTTS {
 public:
  explicit EspeakBackend(const BackendArgs& args);
  QString name() const override { return QStringLiteral("espeak"); }
  void tts_to_file(const QString& text, const QString& out_path) override;
  // The engine marks where each word starts in the audio it makes; nothing goes on the wire.
  void tts_to_file_timed(const QString& text, const QString& out_path,
                         ServiceWords& words) override;

  QMap<QString, QString> audio_identity() const override;

  int words_per_minute() const;
  int amplitude() const;
};

}  // namespace vq
