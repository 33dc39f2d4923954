#include "tts/clip_cache.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QtEndian>
#include <algorithm>
#include <vector>

#include "common/files.h"
#include "tts/clip_entry.h"

namespace vq {

namespace {

constexpr int kKeyChars = 64;  // hex of SHA-256

// Writers that were killed leave their temporary file behind; one this old belongs to nobody.
constexpr qint64 kStaleTempSecs = 3600;

bool is_key(QStringView name) {
  if (name.size() != kKeyChars) return false;
  return std::all_of(name.begin(), name.end(),
                     [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

// QSaveFile names its temporary file "<target>.XXXXXX".
bool is_temp_of_key(QStringView name) {
  return name.size() > kKeyChars + 1 && name[kKeyChars] == u'.' && is_key(name.left(kKeyChars));
}

void add_field(QCryptographicHash& hash, const QByteArray& bytes) {
  const quint64 len = qToBigEndian(static_cast<quint64>(bytes.size()));
  hash.addData(QByteArrayView(reinterpret_cast<const char*>(&len), sizeof len));
  hash.addData(bytes);
}

}  // namespace

ClipCache::ClipCache(QString dir, int64_t max_bytes)
    : dir_(QDir::cleanPath(std::move(dir))), max_bytes_(max_bytes) {
  const QFileInfo parent(QFileInfo(dir_).absolutePath());
  QDir().mkpath(parent.absoluteFilePath());
  QDir().mkdir(dir_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // Texts people narrate may be private: a folder made earlier with looser rights is tightened.
  QFile::setPermissions(dir_,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString ClipCache::default_dir() {
  const QString over = qEnvironmentVariable("VOXQUILL_CACHE_DIR");
  if (!over.isEmpty()) return QDir::cleanPath(over);
  // The generic location, not CacheLocation: that one carries the application name, which
  // differs between the window and the CLI, and both must share one set of clips.
  return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
         QStringLiteral("/voxquill/clips");
}

QByteArray ClipCache::make_key(const QString& service, const QMap<QString, QString>& audio_identity,
                               const QString& text_sent) {
  // Every field carries its length, so no two different inputs can produce the same stream.
  QCryptographicHash hash(QCryptographicHash::Sha256);
  add_field(hash, QByteArrayLiteral("voxquill-clip-1"));
  add_field(hash, service.toUtf8());
  add_field(hash, QByteArray::number(audio_identity.size()));
  for (auto it = audio_identity.cbegin(); it != audio_identity.cend(); ++it) {
    add_field(hash, it.key().toUtf8());
    add_field(hash, it.value().toUtf8());
  }
  add_field(hash, text_sent.toUtf8());
  return hash.result().toHex();
}

QString ClipCache::_path_of(const QByteArray& key) const {
  const QString name = QString::fromLatin1(key);
  if (!is_key(name)) throw Error(QStringLiteral("缓存键无效：%1").arg(name));
  return dir_ + u'/' + name;
}

bool ClipCache::contains(const QByteArray& key) const {
  return QFileInfo::exists(_path_of(key));
}

std::optional<QByteArray> ClipCache::get(const QByteArray& key) {
  QFile file(_path_of(key));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  // The modification time is the last use: eviction drops the oldest first.
  file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
  return bytes;
}

void ClipCache::put(const QByteArray& key, const QByteArray& bytes) {
  const QString path = _path_of(key);
  QSaveFile file(path);
  // An explicit flush, checked before commit: a write failing inside commit's own flush (a full
  // disk) is not always reported by it.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() ||
      file.error() != QFileDevice::NoError || !file.commit()) {
    const QString why = file.errorString();
    file.cancelWriting();
    throw Error(QStringLiteral("无法写入缓存 %1：%2").arg(QDir::toNativeSeparators(path), why));
  }
  const int64_t estimate = estimate_bytes_.fetch_add(bytes.size()) + bytes.size();
  if (estimate_known_.load() && estimate <= max_bytes_) return;
  _evict();
}

void ClipCache::remove(const QByteArray& key) {
  QFile::remove(_path_of(key));
}

std::vector<ClipCache::_Stored> ClipCache::_scan() const {
  std::vector<_Stored> out;
  const QDateTime stale = QDateTime::currentDateTimeUtc().addSecs(-kStaleTempSecs);
  QDirIterator it(dir_, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  while (it.hasNext()) {
    it.next();
    const QFileInfo info = it.fileInfo();
    const QString name = info.fileName();
    if (is_key(name)) {
      out.push_back({info.absoluteFilePath(), info.size(),
                     info.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch()});
    } else if (is_temp_of_key(name) && info.lastModified().toUTC() < stale) {
      QFile::remove(info.absoluteFilePath());
    }
  }
  return out;
}

void ClipCache::_evict() {
  // One thread of this process sweeps at a time; the others go on and are counted next time.
  std::unique_lock lock(evict_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  const int64_t counted_before = estimate_bytes_.load();
  std::vector<_Stored> entries = _scan();
  int64_t total = 0;
  for (const _Stored& e : entries) total += e.bytes;
  if (total > max_bytes_) {
    // Down to nine tenths, so that a full cache is not swept again at every new clip.
    const int64_t target = max_bytes_ - max_bytes_ / 10;
    std::sort(entries.begin(), entries.end(), [](const _Stored& a, const _Stored& b) {
      return a.used_ms != b.used_ms ? a.used_ms < b.used_ms : a.path < b.path;
    });
    for (const _Stored& e : entries) {
      if (total <= target) break;
      // Another process may have dropped it already; either way it no longer counts.
      QFile::remove(e.path);
      total -= e.bytes;
    }
  }
  // Puts of other threads during the sweep stay counted (some twice, which only means an
  // earlier sweep).
  estimate_bytes_.fetch_add(total - counted_before);
  estimate_known_.store(true);
}

int64_t ClipCache::size_bytes() const {
  int64_t total = 0;
  for (const _Stored& e : _scan()) total += e.bytes;
  return total;
}

void ClipCache::clear() {
  // Only files named as entries (and their temporary files) are removed, whatever else the
  // folder may hold.
  QDirIterator it(dir_, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  while (it.hasNext()) {
    it.next();
    const QString name = it.fileName();
    if (is_key(name) || is_temp_of_key(name)) QFile::remove(it.filePath());
  }
  estimate_bytes_.store(0);
}

QByteArray clip_key(const BaseTTS& backend, const QString& text_sent) {
  return ClipCache::make_key(backend.name(), backend.audio_identity(), text_sent);
}

SpokenClip cached_tts(BaseTTS& backend, const QString& text_sent, ClipCache* cache,
                      bool* from_cache) {
  if (from_cache) *from_cache = false;
  const bool speech = has_speech(text_sent);
  QByteArray key;
  if (cache) {
    key = clip_key(backend, text_sent);
    if (std::optional<QByteArray> bytes = cache->get(key)) {
      try {
        if (std::optional<ClipEntry> entry = read_clip_entry(*bytes)) {
          AudioClip clip = decode_bytes(entry->audio);
          if (clip.frame_count() > 0 || !speech) {
            if (from_cache) *from_cache = true;
            return {std::move(clip), std::move(entry->words)};
          }
        }
      } catch (const AudioError&) {
      }
      cache->remove(key);  // damaged: ask the service again
    }
  }

  QString path;
  {
    QTemporaryFile tmp(clip_temp_template());
    tmp.setAutoRemove(false);
    if (!tmp.open()) throw TtsError(QStringLiteral("无法创建临时文件：%1").arg(tmp.errorString()));
    path = tmp.fileName();
  }
  QByteArray bytes;
  ServiceWords words;
  {
    struct Remove {
      QString path;
      ~Remove() { QFile::remove(path); }
    } remove{path};
    backend.tts_to_file_timed(text_sent, path, words);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      throw TtsError(QStringLiteral("无法读取合成结果：%1").arg(file.errorString()));
    }
    bytes = file.readAll();
  }
  AudioClip clip = decode_bytes(bytes);
  if (clip.frame_count() == 0) {
    if (speech)
      throw TtsError(QStringLiteral("服务返回的音频为空（没有声音样本）：%1").arg(text_sent));
    return {std::move(clip), {}};
  }
  if (cache) {
    try {
      cache->put(key, clip_entry_bytes(bytes, words));
    } catch (const Error&) {
      // The clip itself is good; a cache that cannot take it (full disk, rights) only means
      // paying again on a later run, which is no reason to fail this one.
    }
  }
  return {std::move(clip), std::move(words)};
}

QString cache_size_text(int64_t bytes) {
  // The program speaks Chinese whatever the system's language: "0 字节", "7.3 MB".
  return QLocale(QLocale::Chinese, QLocale::China)
      .formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

std::shared_ptr<ClipCache> clip_cache_for(const ClipCacheSettings& settings) {
  // A cap of nothing keeps nothing: no point in writing clips only to drop them.
  if (!settings.enabled || settings.max_mb <= 0) return nullptr;
  return std::make_shared<ClipCache>(ClipCache::default_dir(),
                                     static_cast<int64_t>(settings.max_mb) * 1024 * 1024);
}

int64_t clear_default_clip_cache() {
  ClipCache cache(ClipCache::default_dir());
  const int64_t freed_bytes = cache.size_bytes();
  cache.clear();
  return freed_bytes;
}

}  // namespace vq
