/*
 * Makes an asynchronous QWebSocket usable through blocking calls. The socket's signal handlers
 * record what happened (connected, closed, first error, queued frames) and quit one shared event
 * loop; wait_for runs that loop until its condition holds or the session fails, and open and
 * next_frame are waits built on it. Call open first, and stay on the thread that built the object,
 * since signals are delivered while its loop runs.
 */
#include "websocket/ws_session.h"

#include <QRegularExpression>
#include <QTimer>
#include <chrono>

namespace vq {

namespace {

constexpr int kDefaultTimeoutMs = 90'000;

QString duration_text(int ms) {
  if (ms % 1000 == 0) return QStringLiteral("%1 秒").arg(ms / 1000);
  return QStringLiteral("%1 毫秒").arg(ms);
}

// Qt reports a refused upgrade only as text ("... Unhandled http status code: 401 (...)").
int handshake_status(const QString& qt_text) {
  static const QRegularExpression status_re(QStringLiteral("status code: (\\d{3})"));
  const auto m = status_re.match(qt_text);
  return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// Turn the statuses that the services use into something a user can act on.
QString handshake_text(const QString& qt_text) {
  const int status = handshake_status(qt_text);
  if (status == 0) return qt_text;
  switch (status) {
    case 401:
      return QStringLiteral("服务器拒绝了连接（HTTP 401 未授权），请检查密钥");
    case 403:
      return QStringLiteral("服务器拒绝了连接（HTTP 403 禁止访问）");
    case 429:
      return QStringLiteral("请求过于频繁（HTTP 429），请稍后再试");
    case 503:
      return QStringLiteral("服务暂时不可用（HTTP 503）");
    default:
      return QStringLiteral("服务器拒绝了连接（HTTP %1）").arg(status);
  }
}

}  // namespace

int ws_timeout_ms() {
  bool ok = false;
  const int ms = qEnvironmentVariableIntValue("VOXQUILL_WS_TIMEOUT_MS", &ok);
  return ok && ms > 0 ? ms : kDefaultTimeoutMs;
}

// deadline_ms_ is declared before deadline_, which is built from it and starts counting here,
// before open. With timeout_ms 90000 and no deadline_ms, the session gets 180000 ms.
WsSession::WsSession(const QString& origin, int timeout_ms, int deadline_ms)
    : timeout_ms_(timeout_ms),
      deadline_ms_(deadline_ms > 0 ? deadline_ms : WS_DEADLINE_FACTOR * timeout_ms),
      deadline_(deadline_ms_),
      socket_(origin) {
  QObject::connect(&socket_, &QWebSocket::connected, &loop_, [this] {
    connected_ = true;
    loop_.quit();
  });
  QObject::connect(&socket_, &QWebSocket::disconnected, &loop_, [this] {
    closed_ = true;
    loop_.quit();
  });
  QObject::connect(&socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &loop_,
                   [this](QAbstractSocket::SocketError code) {
                     // Only the first error is kept, so a follow-up error cannot hide the cause.
                     if (error_.isEmpty()) {
                       error_ = socket_.errorString();
                       error_code_ = code;
                     }
                     loop_.quit();
                   });
  QObject::connect(&socket_, &QWebSocket::textMessageReceived, &loop_,
                   [this](const QString& message) {
                     frames_.push_back({false, message.toUtf8()});
                     loop_.quit();
                   });
  QObject::connect(&socket_, &QWebSocket::binaryMessageReceived, &loop_,
                   [this](const QByteArray& message) {
                     frames_.push_back({true, message});
                     loop_.quit();
                   });
}

WsSession::~WsSession() {
  // abort may emit disconnected; with the handlers cut off first, none of them runs on an object
  // being torn down.
  QObject::disconnect(&socket_, nullptr, &loop_, nullptr);
  socket_.abort();
}

void WsSession::open(const QNetworkRequest& request) {
  socket_.open(request);
  wait_for([this] { return connected_; }, QStringLiteral("连接服务器"));
}

void WsSession::send_text(const QString& message) {
  socket_.sendTextMessage(message);
}

WsFrame WsSession::next_frame() {
  wait_for([this] { return !frames_.empty(); }, QStringLiteral("等待服务器响应"));
  WsFrame frame = std::move(frames_.front());
  frames_.pop_front();
  return frame;
}

void WsSession::close() {
  socket_.close();
}

// Handlers merely wake the loop, so done() is checked again after each wake-up: a frame arriving
// during open does not end that wait.
void WsSession::wait_for(const std::function<bool()>& done, const QString& stage) {
  bool timed_out = false;
  bool past_deadline = false;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop_, [this, &timed_out] {
    timed_out = true;
    loop_.quit();
  });
  timer.start(timeout_ms_);
  // The time-out above restarts with every wait; the session's deadline does not.
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop_, [this, &past_deadline] {
    past_deadline = true;
    loop_.quit();
  });
  // remainingTime is 0 once the deadline has passed, so the timer then fires as soon as the loop
  // runs.
  deadline.start(std::chrono::milliseconds(deadline_.remainingTime()));
  while (!done() && error_.isEmpty() && !closed_ && !timed_out && !past_deadline) loop_.exec();
  // Success is tested before the failures: a frame that arrived together with a close or time-out
  // is still delivered, and queued frames can be drained after the connection has ended.
  if (done()) return;
  if (past_deadline) {
    socket_.abort();
    throw WsError(
        QStringLiteral("%1时超过 %2仍未完成，已放弃").arg(stage, duration_text(deadline_ms_)));
  }
  if (timed_out) {
    socket_.abort();
    throw WsError(
        QStringLiteral("%1时超过 %2没有任何进展，已放弃").arg(stage, duration_text(timeout_ms_)));
  }
  // Until the connection is up, the error text may hold an HTTP status such as 429, which the
  // caller can read from the exception; afterwards it is 0.
  throw WsError(failure_text(), connected_ ? 0 : handshake_status(error_));
}

QString WsSession::failure_text() const {
  if (!connected_) {
    return QStringLiteral("无法连接服务器：%1")
        .arg(error_.isEmpty() ? QStringLiteral("连接已关闭") : handshake_text(error_));
  }
  // RemoteHostClosedError only says that the peer ended the connection, so it falls through to the
  // close code and reason, which tell more.
  if (!error_.isEmpty() && error_code_ != QAbstractSocket::RemoteHostClosedError) {
    return QStringLiteral("连接中断：%1").arg(error_);
  }
  QString text = QStringLiteral("服务器在完成前关闭了连接");
  const QString reason = socket_.closeReason();
  if (socket_.closeCode() != QWebSocketProtocol::CloseCodeNormal || !reason.isEmpty()) {
    text += QStringLiteral("（代码 %1%2）")
                .arg(int(socket_.closeCode()))
                .arg(reason.isEmpty() ? QString() : QStringLiteral("：") + reason);
  }
  return text;
}

}  // namespace vq
