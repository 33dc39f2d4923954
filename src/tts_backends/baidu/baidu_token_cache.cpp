/*
 * Keeps access tokens in a process-wide map, one entry per combination of token URL, API key and
 * secret key. Lookup and reject both find their entry under the registry lock, let that lock go,
 * and then work under the entry's own lock, so a slow fetch for one account does not hold up
 * another.
 */
#include "baidu_token_cache.h"

#include <QCryptographicHash>
#include <map>
#include <memory>
#include <mutex>

namespace vq {

namespace {

struct Entry {
  std::mutex fetch_lock;  // held while a token is fetched, so only one fetch runs
  QString token;
  QDeadlineTimer valid;
};

std::mutex g_registry_lock;

std::map<QByteArray, std::shared_ptr<Entry>>& registry() {
  static std::map<QByteArray, std::shared_ptr<Entry>> entries;
  return entries;
}

// The secret is part of the key only as a hash, so the map never holds it in clear.
QByteArray key_of(const QUrl& token_url, const QString& api_key, const QString& secret_key) {
  return token_url.toString(QUrl::FullyEncoded).toUtf8() + '\n' + api_key.toUtf8() + '\n' +
         QCryptographicHash::hash(secret_key.toUtf8(), QCryptographicHash::Sha256).toHex();
}

// Creates the entry on first use. The caller shares ownership, so an entry in use outlives
// clear().
std::shared_ptr<Entry> entry_for(const QByteArray& key) {
  std::lock_guard lock(g_registry_lock);
  auto& entry = registry()[key];
  if (!entry) entry = std::make_shared<Entry>();
  return entry;
}

}  // namespace

QString BaiduTokenCache::token(const QUrl& token_url, const QString& api_key,
                               const QString& secret_key, const Fetch& fetch, bool* fetched) {
  const std::shared_ptr<Entry> entry = entry_for(key_of(token_url, api_key, secret_key));
  std::lock_guard lock(entry->fetch_lock);
  if (fetched) *fetched = false;
  // Tested after the lock is taken: a caller that waited finds the token the previous holder
  // stored.
  if (!entry->token.isEmpty() && !entry->valid.hasExpired()) return entry->token;
  // Cleared before the fetch, so a throw or an empty result leaves no expired token behind.
  entry->token.clear();
  Fetched result = fetch();
  if (fetched) *fetched = true;
  if (!result.token.isEmpty()) {
    entry->token = result.token;
    entry->valid = result.valid;
  }
  return result.token;
}

void BaiduTokenCache::reject(const QUrl& token_url, const QString& api_key,
                             const QString& secret_key, const QString& token) {
  const std::shared_ptr<Entry> entry = entry_for(key_of(token_url, api_key, secret_key));
  std::lock_guard lock(entry->fetch_lock);
  if (entry->token == token) entry->token.clear();
}

void BaiduTokenCache::clear() {
  std::lock_guard lock(g_registry_lock);
  registry().clear();
}

}  // namespace vq
