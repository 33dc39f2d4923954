#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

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
  // dropping the least recently used entries (down to nine tenths of it when it is passed).
  ClipCache(QString dir, int64_t max_bytes = kDefaultMaxBytes);

  // voxquill/clips in the user's generic cache folder (~/.cache/voxquill/clips on Linux), or
  // the folder named by the environment variable VOXQUILL_CACHE_DIR when it is set.
  static QString default_dir();

  // The key of the audio for `text_sent` spoken by service `service` with `audio_identity`:
  // 64 lower-case hex digits, also the entry's file name.
  static QByteArray make_key(const QString& service, const QMap<QString, QString>& audio_identity,
                             const QString& text_sent);

  // A key that is not of make_key's form throws Error (it would name a file outside the
  // entries). A failed write throws Error and leaves no entry.
  std::optional<QByteArray> get(const QByteArray& key);      // a hit counts as a use
  void put(const QByteArray& key, const QByteArray& bytes);  // atomic; evicts as needed
  void remove(const QByteArray& key);                        // e.g. an entry that fails to decode
  bool contains(const QByteArray& key) const;                // without counting a use
  int64_t size_bytes() const;
  void clear();  // removes the entries only, never another file of the folder

  const QString& dir() const { return dir_; }

 private:
  struct _Stored {
    QString path;
    int64_t bytes;
    int64_t used_ms;
  };
  QString _path_of(const QByteArray& key) const;
  std::vector<_Stored> _scan() const;  // also removes temporary files that writers left behind
  void _evict();

  QString dir_;
  int64_t max_bytes_;
  // What this process believes the folder holds; set from a sweep, then counted up by puts.
  std::atomic<int64_t> estimate_bytes_{0};
  std::atomic<bool> estimate_known_{false};
  std::mutex evict_mutex_;
};

// The key under which cached_tts keeps what `backend` says for `text_sent`.
QByteArray clip_key(const BaseTTS& backend, const QString& text_sent);

// One request's audio: from `cache` when it holds a clip that decodes, else from `backend`
// (the answer then joins the cache). A clip without samples for a text that is not empty is a
// failure. `from_cache` (when given) tells which way the clip came. `cache` may be null.
// Throws TtsError for that empty clip and passes on the backend's and the decoder's failures.
AudioClip cached_tts(BaseTTS& backend, const QString& text_sent, ClipCache* cache,
                     bool* from_cache = nullptr);

// Empties the cache in ClipCache::default_dir() and returns how many bytes that freed; the
// window's "清除缓存" and the command line's --clear-cache.
int64_t clear_default_clip_cache();

// A size for people to read ("1.5 MB"), as the window and the CLI show the cache's.
QString cache_size_text(int64_t bytes);

// Whether a run keeps clips, and how much room it gives them.
struct ClipCacheSettings {
  bool enabled = true;
  int max_mb = 2048;
};

// The cache a run uses: the default folder capped at `max_mb`; null when the settings turn the
// cache off (or allow it no room).
std::shared_ptr<ClipCache> clip_cache_for(const ClipCacheSettings& settings);

}  // namespace vq
