#include "http_call.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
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

Response post(const QUrl& url, const Headers& headers, const QByteArray& body, int timeout_ms) {
  QNetworkAccessManager manager;
  manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  QNetworkRequest request(url);
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  request.setTransferTimeout(timeout_ms);

  std::unique_ptr<QNetworkReply> reply(manager.post(request, body));
  QEventLoop loop;
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);

  Response response;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const QNetworkReply::NetworkError error = reply->error();
  if (!status.isValid() || !is_status_error(error, status.toInt())) {
    const bool timed_out =
        error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError;
    response.failure = timed_out
                           ? QStringLiteral("请求超时（%1 毫秒内没有收到数据）").arg(timeout_ms)
                           : reply->errorString();
    return response;
  }
  response.answered = true;
  response.status = status.toInt();
  response.content_type = reply->rawHeader("Content-Type");
  response.body = reply->readAll();
  return response;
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
