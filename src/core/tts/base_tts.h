#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "audio/audio_clip.h"
#include "common/error.h"

namespace vq {

// Named constructor arguments of a backend (voice, rate, volume, credentials, ...). A name that
// is not in the map is absent; an empty text is present but empty.
using BackendArgs = QMap<QString, QString>;

// A failure of a speech backend: a constructor that rejects its arguments or a request that
// failed. The message is what the user reads in the log.
class TtsError : public Error {
 public:
  using Error::Error;
};

// The service said "too many requests" (rate, concurrency or quota of the moment), not "failed":
// the same request may succeed after a wait. `retry_after_ms` is the wait the service asked for.
// Thrown out of the engine only when the waiting has been given up.
class ThrottledError : public TtsError {
 public:
  explicit ThrottledError(const QString& message, std::optional<int> retry_after_ms = std::nullopt)
      : TtsError(message), retry_after_ms(retry_after_ms) {}
  std::optional<int> retry_after_ms;
};

// The service's quota is used up for a period (the day, the month, a trial, an account that
// owes money): unlike ThrottledError, waiting minutes does not help, and every further request
// would meet the same answer. The message carries the service's own words.
class QuotaExhaustedError : public TtsError {
 public:
  using TtsError::TtsError;
};

// The service refused the text as too long for one request; shorter parts may pass.
class TextTooLongError : public TtsError {
 public:
  using TtsError::TtsError;
};

// One word as a service reported it for one request: what it spoke (its own reading, which may
// differ from the text sent: 两千零二十五 for 2025), when, in milliseconds from the first sample of
// that request's audio, and, when the service tells, where it stands in the text sent, as
// UTF-16 indices into the text the backend was handed (-1 when the service gives none).
struct ServiceWord {
  QString text;
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  qsizetype begin = -1;
  qsizetype end = -1;
  bool operator==(const ServiceWord&) const = default;
};
using ServiceWords = std::vector<ServiceWord>;

// The contract every speech service honours. A backend is built once per run, used by one
// thread, and turns one text at a time into audio.
class BaseTTS {
 public:
  // Reads `voice`, `rate` and `volume` from `args`, stored unchanged and without any check.
  // Every other name in `args` must be one of `own_names`, else construction fails.
  BaseTTS(const QString& class_name, const BackendArgs& args, const QStringList& own_names,
          std::optional<QString> default_voice = std::nullopt);
  virtual ~BaseTTS();
  BaseTTS(const BaseTTS&) = delete;
  BaseTTS& operator=(const BaseTTS&) = delete;

  // The factory key of the service ("volcengine", "espeak", ...).
  virtual QString name() const = 0;

  // Synthesises `text` and writes a complete audio file (MP3 or WAV) at `out_path`, replacing
  // what is there. Throws TtsError (or another Error) with a readable message on any failure.
  virtual void tts_to_file(const QString& text, const QString& out_path) = 0;

  // The same request, also asking the service when each word is spoken where it can tell: the
  // words of the answer go to `words`, in the order spoken, left empty when the service tells
  // none or none that can be read. Timings never fail a request that brought audio. Services
  // without timings keep this default, which is tts_to_file.
  virtual void tts_to_file_timed(const QString& text, const QString& out_path, ServiceWords& words);

  // Speaks `text` into a fresh temporary ".mp3" file, decodes it by content and returns the
  // clip. The temporary file is removed whatever happens.
  AudioClip tts_to_audiosegment(const QString& text);

  // How much of its request budget `text` uses, in the service's own unit (UTF-8 bytes, GBK
  // bytes, weighted characters, ...), and the most one request may carry; a limit of 0 means
  // none. Longer texts are sent in several requests.
  virtual int64_t request_cost(const QString& text) const;
  virtual int64_t request_limit() const { return 0; }

  // Every setting that changes the audio for the same text (voice, rate, volume, model,
  // cluster, format, ...) by name, never a credential. Clips are cached under these.
  virtual QMap<QString, QString> audio_identity() const;

  std::optional<QString> voice;
  QString rate = QStringLiteral("+0%");
  QString volume = QStringLiteral("+0%");

 protected:
  // The value of one of the constructor's own arguments, absent when not given.
  std::optional<QString> arg(const QString& name) const;

 private:
  BackendArgs args_;
};

// A credential or setting: the configured value when it is given and not empty, else the
// environment variable `env_var`.
QString value_or_env(const std::optional<QString>& value, const char* env_var);

// Reading of the rate and volume texts shared by the services: a trailing "%" is dropped,
// blanks around the number are allowed. Unreadable text gives no value; the service then uses
// its own default.
std::optional<long long> read_rate_int(const QString& text);
std::optional<double> read_rate_float(const QString& text);

}  // namespace vq

// Exports the maker function through which the factory builds `ClassName` from a loaded
// module: `extern "C" vq::BaseTTS* voxquill_make_<ClassName>(const vq::BackendArgs&)`.
// Use it inside namespace vq, after the class.
#define VOXQUILL_BACKEND_CLASS(ClassName)                                                        \
  extern "C" Q_DECL_EXPORT vq::BaseTTS* voxquill_make_##ClassName(const vq::BackendArgs& args) { \
    return new ClassName(args);                                                                  \
  }
