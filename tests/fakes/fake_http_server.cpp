/*
 * Serves HTTP replies over loopback sockets, driven by Qt signals. accept_connections ties each
 * new socket to read_from, which gathers bytes in pending_ until a request is whole, records it
 * and picks the reply; answer then writes it, at once or after latency_ms. in_flight_ goes up in
 * read_from and comes down once per request, in answer or when the client has left during the
 * delay. Every delivery but NeverAnswer ends the connection.
 */
#include "fake_http_server.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace vq::fake {

namespace {

QByteArray reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    default:
      return "Status";
  }
}

// Plus signs become spaces before percent-decoding; the other way round, a decoded %2B would turn
// into a space as well. "a%2Bb+c" gives "a+b c".
QString form_decode(QByteArray text) {
  text.replace('+', ' ');
  return QUrl::fromPercentEncoding(text);
}

}  // namespace

// A pair without '=' gets an empty value, a second '=' stays in the value, and a repeated name
// keeps its last value.
QMap<QString, QString> HttpRequest::form() const {
  QMap<QString, QString> fields;
  for (const QByteArray& pair : body.split('&')) {
    if (pair.isEmpty()) continue;
    const qsizetype eq = pair.indexOf('=');
    const QByteArray key = eq < 0 ? pair : pair.left(eq);
    const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
    fields.insert(form_decode(key), form_decode(value));
  }
  return fields;
}

HttpServer::HttpServer(Handler handler) : handler_(std::move(handler)) {
  // No port is given, so the system picks a free one, which url() reads back.
  server_.listen(QHostAddress::LocalHost);
  connect(&server_, &QTcpServer::newConnection, this, &HttpServer::accept_connections);
}

QString HttpServer::url(const QString& path) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
}

void HttpServer::accept_connections() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read_from(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      pending_.remove(socket);
      socket->deleteLater();
    });
  }
}

void HttpServer::read_from(QTcpSocket* socket) {
  // This is a reference into pending_ and must not be used after the remove() below, so the body
  // is copied out first.
  QByteArray& buffer = pending_[socket];
  buffer += socket->readAll();
  const qsizetype head_end = buffer.indexOf("\r\n\r\n");
  if (head_end < 0) return;

  HttpRequest request;
  const QList<QByteArray> lines = buffer.left(head_end).split('\n');
  const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
  request.method = start.value(0);
  const QByteArray target = start.value(1);
  const qsizetype question = target.indexOf('?');
  request.path = question < 0 ? target : target.left(question);
  request.query = question < 0 ? QByteArray() : target.mid(question + 1);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon < 0) continue;
    request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                           lines[i].mid(colon + 1).trimmed());
  }
  // A missing header reads as 0, so such a request is whole at its blank line. With bytes still to
  // come the buffer stays, and the next call parses the headers afresh.
  const qsizetype length = request.header("content-length").toLongLong();
  if (buffer.size() < head_end + 4 + length) return;
  request.body = buffer.mid(head_end + 4, length);
  pending_.remove(socket);

  requests.append(request);
  ++in_flight_;
  const HttpReply reply = canned ? *canned : handler_(request);
  if (latency_ms > 0) {
    QTimer::singleShot(latency_ms, this, [this, s = QPointer<QTcpSocket>(socket), reply] {
      if (s) {
        answer(s, reply);
      } else {
        --in_flight_;  // the client went away
      }
    });
  } else {
    answer(socket, reply);
  }
}

void HttpServer::answer(QTcpSocket* socket, const HttpReply& reply) {
  // Comes before the choice of delivery, so a NeverAnswer request leaves the count too.
  --in_flight_;
  if (reply.delivery == HttpReply::Delivery::NeverAnswer) return;
  if (reply.delivery == HttpReply::Delivery::Reset) {
    socket->abort();
    return;
  }
  QByteArray head =
      "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason_phrase(reply.status) + "\r\n";
  if (!reply.content_type.isEmpty()) head += "Content-Type: " + reply.content_type + "\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (reply.delivery == HttpReply::Delivery::Trickle) {
    socket->write(head);
    // As a child of the socket the timer dies with it. The connection closes on the tick after the
    // last byte: with 5 bytes, on the sixth tick, at about 1.2 s.
    auto* timer = new QTimer(socket);
    connect(timer, &QTimer::timeout, socket, [socket, rest = QByteArray(reply.body)]() mutable {
      if (rest.isEmpty() || socket->state() != QAbstractSocket::ConnectedState) {
        socket->disconnectFromHost();
        return;
      }
      socket->write(rest.left(1));
      rest.remove(0, 1);
    });
    timer->start(200);
    return;
  }
  socket->write(head);
  if (reply.delivery == HttpReply::Delivery::CloseMidBody) {
    // Content-Length has already announced the whole body, so the client sees it cut short.
    // disconnectFromHost() still sends what is queued.
    socket->write(reply.body.left(reply.body.size() / 2));
    socket->disconnectFromHost();
    return;
  }
  socket->write(reply.body);
  socket->disconnectFromHost();
}

}  // namespace vq::fake
