#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>

#include "tts/base_tts.h"

namespace vq {

// Alibaba Cloud DashScope speech synthesis (CosyVoice models) over its WebSocket task protocol.
// One connection and one task per sentence; the audio is MP3 at 24 kHz. Nothing is needed when
// the module loads: an unreachable service shows as a failed sentence.
class AliyunBackend : public BaseTTS {
 public:
  // Named arguments: voice, rate, volume (unused by this service), api_key, model, speaker.
  // Empty values fall back to DASHSCOPE_API_KEY, ALIYUN_TTS_MODEL and ALIYUN_TTS_SPEAKER.
  explicit AliyunBackend(const BackendArgs& args);
  QString name() const override { return QStringLiteral("aliyun"); }
  void tts_to_file(const QString& text, const QString& out_path) override;
  // Asks word_timestamp_enabled; the voices that support it time every word on the sentence
  // events, the others simply answer without.
  void tts_to_file_timed(const QString& text, const QString& out_path,
                         ServiceWords& words) override;

  // One continue-task carries at most 20,000 characters, an ideograph counting 2.
  int64_t request_cost(const QString& text) const override;
  int64_t request_limit() const override { return 20'000; }
  QMap<QString, QString> audio_identity() const override;

  // The rate text as a whole percent change, clamped to -100..100; unreadable text gives 0.
  long long _norm_rate() const;
  // What the service takes as `rate`: a speed multiplier, 1 + percent / 100, kept to 0.5..2.0.
  double wire_rate() const;
  // The command that starts one task; with `timings` it asks for word timestamps.
  std::string run_task_command(const QString& task_id, bool timings = false) const;

  // A text frame of the task: the event's name and, for a failure, the code and message the
  // service gave (each empty when missing or not a string). Nothing when the frame is no JSON
  // object. A result event also names its sentence (its index, -1 when none, and its text when
  // given) and the words it carries: times in ms, indices in characters of that sentence.
  // `words_unreadable` tells that some word could not be read.
  struct Event {
    QString name;
    QString error_code;
    QString error_message;
    int sentence = -1;
    QString original_text;
    ServiceWords words;
    bool words_unreadable = false;
  };
  static std::optional<Event> _read_event(const QByteArray& frame);

  QString model;
  QString speaker;

 private:
  // Kept out of reach of logs and messages: see _fail().
  QString api_key_;

  // Throws the failure with the service's prefix; ThrottledError when it means "too many",
  // QuotaExhaustedError when the account can take no more for now.
  [[noreturn]] void _fail(const QString& detail, bool throttled = false,
                          bool exhausted = false) const;
  // One task for `text`; the words of its sentence events go to `words` when given.
  void _speak(const QString& text, const QString& out_path, ServiceWords* words);
};

}  // namespace vq
