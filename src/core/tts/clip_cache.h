#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <cstdint>
#include <optional>

#include "audio/audio_clip.h"
#include "tts/base_tts.h"

namespace vq {

// The clips that services returned, kept as the service's own bytes so that nothing is paid
// for twice: a retry, a re-run, a resumed run or a run over an edited file requests only what
// is missing. Entries are named by a hash of what changes the audio, never of a credential.
// Safe to use from several threads and several processes at once.
class ClipCache {
 public:
  static constexpr int64_t kDefaultMaxBytes = 2LL * 1024 * 1024 * 1024;

  // Uses (and creates, mode 0700) folder `dir`; the total size is kept under `max_bytes` by
  // dropping the least recently used entries.
  ClipCache(QString dir, int64_t max_bytes = kDefaultMaxBytes);

  // voxquill/clips in the user's cache folder.
  static QString default_dir();

  // The key of the audio for `text_sent` spoken by service `service` with `audio_identity`.
  static QByteArray make_key(const QString& service, const QMap<QString, QString>& audio_identity,
                             const QString& text_sent);

  std::optional<QByteArray> get(const QByteArray& key);      // a hit counts as a use
  void put(const QByteArray& key, const QByteArray& bytes);  // atomic; evicts as needed
  void remove(const QByteArray& key);                        // e.g. an entry that fails to decode
  int64_t size_bytes() const;
  void clear();

  const QString& dir() const { return dir_; }

 private:
  QString dir_;
  int64_t max_bytes_;
};

// One request's audio: from `cache` when it holds a clip that decodes, else from `backend`
// (the answer then joins the cache). A clip without samples for a text that is not empty is a
// failure. `from_cache` (when given) tells which way the clip came. `cache` may be null.
AudioClip cached_tts(BaseTTS& backend, const QString& text_sent, ClipCache* cache,
                     bool* from_cache = nullptr);

}  // namespace vq
