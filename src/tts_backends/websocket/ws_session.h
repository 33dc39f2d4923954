#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkRequest>
#include <QString>
#include <QWebSocket>
#include <deque>
#include <functional>

#include "websocket/ws_endpoint.h"

namespace vq {

// How long a connection or a task may go without any progress (connecting, a frame arriving)
// before the attempt is given up: 90 s, or VOXQUILL_WS_TIMEOUT_MS milliseconds when that is set
// to a positive whole number (tests use a short one).
int ws_timeout_ms();

// How long one session may take in all, however steadily frames trickle in: twice the time-out
// above. Streamed synthesis of a long text legitimately runs longer than one silent stretch.
inline constexpr int WS_DEADLINE_FACTOR = 2;

// One message received from the service.
struct WsFrame {
  bool binary = false;
  QByteArray data;  // UTF-8 for text frames
};

// A WebSocket connection driven synchronously from the calling thread. The speech backends run
// on the batch worker, a plain thread without an event loop of its own, so every wait runs a
// local QEventLoop until the awaited thing happens, the connection breaks, or nothing has
// happened for the time-out. TLS peers are verified; certificate errors end the connection.
class WsSession {
 public:
  // `deadline_ms` counts from construction; by default WS_DEADLINE_FACTOR × `timeout_ms`.
  explicit WsSession(const QString& origin = {}, int timeout_ms = ws_timeout_ms(),
                     int deadline_ms = 0);
  ~WsSession();
  WsSession(const WsSession&) = delete;
  WsSession& operator=(const WsSession&) = delete;

  // Opens the connection and waits for the handshake. Throws WsError when it is refused, fails
  // or times out.
  void open(const QNetworkRequest& request);

  void send_text(const QString& message);

  // The next message, in arrival order. Throws WsError when the connection ends or breaks
  // before one arrives, or nothing arrives within the time-out.
  WsFrame next_frame();

  // Starts the closing handshake without waiting for it.
  void close();

 private:
  void wait_for(const std::function<bool()>& done, const QString& stage);
  QString failure_text() const;

  int timeout_ms_;
  int deadline_ms_;
  QDeadlineTimer deadline_;
  QEventLoop loop_;
  QWebSocket socket_;
  std::deque<WsFrame> frames_;
  bool connected_ = false;
  bool closed_ = false;
  QString error_;
  QAbstractSocket::SocketError error_code_ = QAbstractSocket::UnknownSocketError;
};

}  // namespace vq
