/*
 * Answers WebSocket upgrade requests at the TCP level, so that a subclass can refuse one with a
 * plain HTTP status. The TCP server accepts the socket and the readyRead handler waits for the
 * whole request head. It then records the parsed handshake and asks check_handshake for a verdict.
 * Only a verdict of 0 passes the socket to the WebSocket server, whose newConnection signal leads
 * to on_client.
 */
#include "fake_ws_server.h"

#include <QDateTime>
#include <QLocale>
#include <QTcpSocket>

namespace vq::fake {

namespace {

// Header names are lowercased to match Handshake::header. A repeated header keeps its last value,
// and a line without a name before the colon is skipped.
std::optional<Handshake> parse_handshake(const QByteArray& head) {
  const QList<QByteArray> lines = head.split('\n');
  const QList<QByteArray> request_line = lines.value(0).trimmed().split(' ');
  if (request_line.size() != 3 || request_line[0] != "GET") return std::nullopt;
  const QUrl target(QString::fromLatin1(request_line[1]));
  Handshake h;
  h.path = target.path();
  h.query = QUrlQuery(target);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon > 0)
      h.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
  }
  return h;
}

// The C locale keeps day and month names English, as HTTP dates need, whatever the system locale.
QByteArray http_date() {
  return QLocale::c()
      .toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
      .toLatin1();
}

}  // namespace

FakeWsServer::FakeWsServer() : ws_(QStringLiteral("fake"), QWebSocketServer::NonSecureMode) {
  QObject::connect(&tcp_, &QTcpServer::newConnection, &tcp_, [this] { accept_tcp(); });
  QObject::connect(&ws_, &QWebSocketServer::newConnection, &ws_, [this] {
    while (QWebSocket* client = ws_.nextPendingConnection()) {
      client->setParent(&ws_);
      on_client(client);
    }
  });
  tcp_.listen(QHostAddress::LocalHost, 0);
}

FakeWsServer::~FakeWsServer() = default;

void FakeWsServer::accept_tcp() {
  while (QTcpSocket* socket = tcp_.nextPendingConnection()) {
    QObject::connect(socket, &QTcpSocket::readyRead, &tcp_, [this, socket] {
      // Peek, so that the WebSocket layer still reads the whole request when it is accepted.
      const QByteArray buffered = socket->peek(socket->bytesAvailable());
      const qsizetype end = buffered.indexOf("\r\n\r\n");
      // The head may arrive in pieces. Since peeking consumes nothing, the next readyRead sees it
      // from its first byte again.
      if (end < 0) return;
      // One verdict per connection: left connected, this handler would run again on later data and
      // record a second handshake.
      QObject::disconnect(socket, &QTcpSocket::readyRead, &tcp_, nullptr);
      const auto request = parse_handshake(buffered.left(end));
      int status = 400;
      if (request) {
        handshakes.append(*request);
        status = check_handshake(*request);
      } else {
        problems.append(QStringLiteral("malformed upgrade request"));
      }
      if (status == 0) {
        ws_.handleConnection(socket);
        return;
      }
      if (status < 0) return;
      socket->write("HTTP/1.1 " + QByteArray::number(status) + " Refused\r\nDate: " + http_date() +
                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      socket->disconnectFromHost();
    });
  }
}

}  // namespace vq::fake
