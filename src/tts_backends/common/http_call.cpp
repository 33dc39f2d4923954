#include "http_call.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <memory>

#include "tts/base_tts.h"

namespace vq::http {

namespace {

// Errors that Qt reports because of an HTTP error status (4xx, 5xx): the answer is complete
// and its body readable. Every other error (connection, TLS, time-out, a body cut short, a
// broken protocol) belongs to the transport, even when a status line had already arrived.
bool is_status_error(QNetworkReply::NetworkError error, int status) {
  using E = QNetworkReply;
  if (error == E::NoError) return true;
  if (status < 400) return false;
  return (error >= E::ContentAccessDenied && error <= E::UnknownContentError) ||
         error == E::ProtocolInvalidOperationError ||
         (error >= E::InternalServerError && error <= E::UnknownServerError);
}

}  // namespace

bool is_loopback_host(const QString& host) {
  if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

Response post(const QUrl& url, const Headers& headers, const QByteArray& body, int timeout_ms,
              int deadline_ms) {
  QNetworkAccessManager manager;
  manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  QNetworkRequest request(url);
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  request.setTransferTimeout(timeout_ms);

  std::unique_ptr<QNetworkReply> reply(manager.post(request, body));
  QEventLoop loop;
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // The transfer time-out restarts with every byte; this one does not.
  bool past_deadline = false;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, reply.get(), [&past_deadline, &reply] {
    past_deadline = true;
    reply->abort();
  });
  deadline.start(deadline_ms);
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  deadline.stop();

  Response response;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const QNetworkReply::NetworkError error = reply->error();
  if (past_deadline) {
    response.failure = QStringLiteral("请求超时（%1 毫秒内没有完成）").arg(deadline_ms);
    return response;
  }
  if (!status.isValid() || !is_status_error(error, status.toInt())) {
    const bool timed_out =
        error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError;
    response.failure = timed_out
                           ? QStringLiteral("请求超时（%1 毫秒内没有收到数据）").arg(timeout_ms)
                           : reply->errorString();
    return response;
  }
  const QByteArray received = reply->readAll();
  // A connection closed early can pass for the end of the body; the announced length tells.
  // Only a body sent as it is can be measured against it.
  bool length_known = false;
  const qint64 announced = reply->rawHeader("Content-Length").trimmed().toLongLong(&length_known);
  const QByteArray coding = reply->rawHeader("Content-Encoding").trimmed().toLower();
  if (length_known && (coding.isEmpty() || coding == "identity") && received.size() < announced) {
    response.failure = QStringLiteral("连接在响应完成前被关闭（收到 %1 字节，应为 %2 字节）")
                           .arg(received.size())
                           .arg(announced);
    return response;
  }
  response.answered = true;
  response.status = status.toInt();
  response.content_type = reply->rawHeader("Content-Type");
  response.body = received;
  if (reply->hasRawHeader("Retry-After")) {
    response.retry_after_ms =
        parse_retry_after_ms(reply->rawHeader("Retry-After"), QDateTime::currentDateTimeUtc());
  }
  return response;
}

std::optional<int> parse_retry_after_ms(const QByteArray& value, const QDateTime& now) {
  constexpr qint64 kMostMs = std::numeric_limits<int>::max();
  const QByteArray text = value.trimmed();
  bool whole = false;
  const qint64 seconds = text.toLongLong(&whole);
  if (whole) {
    if (seconds < 0) return std::nullopt;
    return static_cast<int>(std::min(seconds, kMostMs / 1000) * 1000);
  }
  const QDateTime when = QDateTime::fromString(QString::fromLatin1(text), Qt::RFC2822Date);
  if (!when.isValid()) return std::nullopt;
  return static_cast<int>(std::clamp(now.msecsTo(when), qint64{0}, kMostMs));
}

int request_deadline_ms() {
  // Twice the shortened wait, so that a server that says nothing still meets the wait for data
  // first and only a trickle meets the deadline.
  const int shortened = timeout_ms(0);
  return shortened > 0 ? static_cast<int>(std::min<qint64>(2LL * shortened, 90'000)) : 90'000;
}

int timeout_ms(int default_ms) {
  bool ok = false;
  const int value = qEnvironmentVariableIntValue("VOXQUILL_HTTP_TIMEOUT_MS", &ok);
  return ok && value > 0 ? value : default_ms;
}

QUrl endpoint(const char* env_var, const QString& default_url) {
  const QString text = qEnvironmentVariable(env_var).trimmed();
  if (text.isEmpty()) return QUrl(default_url);
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  const bool acceptable =
      url.isValid() && !url.host().isEmpty() &&
      (scheme == u"https" || (scheme == u"http" && is_loopback_host(url.host())));
  if (!acceptable) {
    // The address is shown without any user or password that may be written into it.
    const QString shown =
        url.isValid() ? url.toString(QUrl::RemoveUserInfo) : QStringLiteral("无法解析的地址");
    throw TtsError(QStringLiteral("环境变量 %1 的地址不可用：%2（必须是 https 地址；"
                                  "http 只允许本机回环地址）")
                       .arg(QLatin1String(env_var), shown));
  }
  return url;
}

}  // namespace vq::http
