#pragma once

#include <QString>
#include <QUrl>

#include "common/error.h"

namespace vq {

// A failure below a WebSocket service: bad endpoint, refused or broken connection, time-out.
// Each backend puts its own service prefix in front of the message.
class WsError : public Error {
 public:
  explicit WsError(const QString& message, int handshake_status = 0)
      : Error(message), handshake_status(handshake_status) {}
  // The HTTP status with which the server refused the handshake (429: too many), else 0.
  int handshake_status;
};

// The service endpoint: `default_url`, or the full WebSocket URL in the environment variable
// `env_name` when that is set and not empty. An override must be wss://, or ws:// to a loopback
// host (local test servers); anything else is refused with WsError, so a typo can never send
// credentials or text in the clear.
QUrl endpoint_url(const char* env_name, const QString& default_url);

}  // namespace vq
