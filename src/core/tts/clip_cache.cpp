#include "tts/clip_cache.h"

namespace vq {

// Placeholder until the cache is built: every lookup misses and nothing is stored.
ClipCache::ClipCache(QString dir, int64_t max_bytes)
    : dir_(std::move(dir)), max_bytes_(max_bytes) {}
QString ClipCache::default_dir() {
  return {};
}
QByteArray ClipCache::make_key(const QString&, const QMap<QString, QString>&, const QString&) {
  return {};
}
std::optional<QByteArray> ClipCache::get(const QByteArray&) {
  return std::nullopt;
}
void ClipCache::put(const QByteArray&, const QByteArray&) {}
void ClipCache::remove(const QByteArray&) {}
int64_t ClipCache::size_bytes() const {
  return 0;
}
void ClipCache::clear() {}

AudioClip cached_tts(BaseTTS& backend, const QString& text_sent, ClipCache*, bool* from_cache) {
  if (from_cache) *from_cache = false;
  return backend.tts_to_audiosegment(text_sent);
}

}  // namespace vq
