#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>
#include <utility>

namespace vq::http {

using Headers = QList<std::pair<QByteArray, QByteArray>>;

// The most one request may take from start to end: 90 s, or twice VOXQUILL_HTTP_TIMEOUT_MS
// (at most 90 s) when that holds a positive whole number of milliseconds, so one setting
// shortens both waits.
int request_deadline_ms();

// The outcome of one request. Either a complete HTTP answer arrived (`answered`, any status,
// the whole body read) or the exchange failed on the way (`failure` says why: name resolution,
// connection, TLS, time-out, a connection closed before the body was complete).
struct Response {
  bool answered = false;
  QString failure;
  int status = 0;
  QByteArray content_type;
  QByteArray body;
  // The wait a Retry-After header asks for (seconds or an HTTP date), when one came.
  std::optional<int> retry_after_ms;

  bool success_status() const { return status >= 200 && status <= 299; }
};

// Sends one POST and waits for it on the calling thread with a local event loop, so it works
// on any thread that has no event loop of its own (a QCoreApplication must exist). Every call
// uses a fresh connection and follows no redirect, so credentials in the headers never travel
// to another host. `timeout_ms` is the longest wait without any data moving; `deadline_ms` the
// longest the whole exchange may take, so that a server trickling a byte now and then cannot
// hold a request forever. A body shorter than its Content-Length is a failure (a cut
// connection), never an answer.
Response post(const QUrl& url, const Headers& headers, const QByteArray& body, int timeout_ms,
              int deadline_ms = request_deadline_ms());

// The time-out for a service's requests: `default_ms`, or VOXQUILL_HTTP_TIMEOUT_MS when that
// holds a positive whole number of milliseconds (meant for tests, which must not wait long).
int timeout_ms(int default_ms);

// Reads a Retry-After value: whole seconds, or an HTTP date measured from `now`. Nothing for
// an unreadable value; a date in the past gives 0.
std::optional<int> parse_retry_after_ms(const QByteArray& value, const QDateTime& now);

// True for the hosts a plain (unencrypted) endpoint may name: 127.0.0.0/8, ::1 and "localhost".
bool is_loopback_host(const QString& host);

// The endpoint of a service: `default_url`, or the URL in the environment variable `env_var`
// when it is set and not empty. An override must be https, or plain http to a loopback host
// (127.0.0.0/8, ::1, localhost), so that no setting can send a credential in the clear.
// Throws TtsError when the override is not acceptable.
QUrl endpoint(const char* env_var, const QString& default_url);

}  // namespace vq::http
