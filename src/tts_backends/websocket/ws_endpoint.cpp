/*
 * Picks the URL a WebSocket backend connects to, letting an environment variable replace the
 * built-in default once its scheme and host pass the checks.
 */
#include "websocket/ws_endpoint.h"

#include "http_call.h"

namespace vq {

QUrl endpoint_url(const char* env_name, const QString& default_url) {
  const QString value = qEnvironmentVariable(env_name).trimmed();
  // The default is returned unchecked, so the caller must supply a usable address; a value of
  // blanks counts as unset.
  if (value.isEmpty()) return QUrl(default_url);

  const QString name = QString::fromLatin1(env_name);
  const QUrl url(value, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != u"ws" && scheme != u"wss")) {
    throw WsError(
        QStringLiteral("环境变量 %1 不是有效的 WebSocket 地址（应为 wss://主机/路径）").arg(name));
  }
  if (scheme == u"ws" && !http::is_loopback_host(url.host())) {
    throw WsError(QStringLiteral("环境变量 %1 指向 %2：不加密的 ws:// 只允许本机地址"
                                 "（127.0.0.0/8、::1、localhost），其他主机请使用 wss://")
                      .arg(name, url.host()));
  }
  return url;
}

}  // namespace vq
