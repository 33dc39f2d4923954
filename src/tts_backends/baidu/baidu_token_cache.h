#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace vq {

// The OAuth tokens of every Baidu backend in the process, one per account and token endpoint.
// The engine runs one backend per request in flight; they share one token, and when several
// start together only the first fetches it while the others wait for its result.
class BaiduTokenCache {
 public:
  struct Fetched {
    QString token;         // empty: the fetch gave no token
    QDeadlineTimer valid;  // until when the token may be used
  };
  // Fetches a token; may throw. Runs with the account's fetch lock held.
  using Fetch = std::function<Fetched()>;

  // A usable token for the account: the kept one, or the one `fetch` gives (kept when not
  // empty). `fetched` tells whether this call fetched it.
  static QString token(const QUrl& token_url, const QString& api_key, const QString& secret_key,
                       const Fetch& fetch, bool* fetched);

  // The service refused `token`: it is dropped, unless another backend already replaced it.
  static void reject(const QUrl& token_url, const QString& api_key, const QString& secret_key,
                     const QString& token);

  // Drops every kept token (tests start each case from nothing).
  static void clear();
};

}  // namespace vq
