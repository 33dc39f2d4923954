#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <functional>
#include <optional>
#include <utility>

class QTcpSocket;

namespace vq::fake {

// One request as the fake received it. Header names are kept in lower case.
struct HttpRequest {
  QByteArray method;
  QByteArray path;
  QByteArray query;
  QMap<QByteArray, QByteArray> headers;
  QByteArray body;

  QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
  // The fields of an application/x-www-form-urlencoded body, decoded once.
  QMap<QString, QString> form() const;
};

// How the fake answers one request.
struct HttpReply {
  enum class Delivery {
    Complete,      // status line, headers and the whole body
    CloseMidBody,  // announces the whole body, sends half of it and drops the connection
    NeverAnswer,   // keeps the connection open and says nothing
    Reset,         // drops the connection at once, without a word
    Trickle,       // status line and headers at once, then the body one byte every 200 ms
  };
  int status = 200;
  QByteArray content_type = "application/json";
  QList<std::pair<QByteArray, QByteArray>> headers;
  QByteArray body;
  Delivery delivery = Delivery::Complete;

  static HttpReply json(const QByteArray& body, int status = 200) {
    HttpReply reply;
    reply.status = status;
    reply.body = body;
    return reply;
  }
};

// A minimal HTTP/1.1 server on 127.0.0.1 for one test: it reads each request whole (headers
// and a Content-Length body), records it, answers through the handler and closes the
// connection. It runs on the thread that created it, so a client blocking that thread in a
// local event loop is still served.
class HttpServer : public QObject {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  explicit HttpServer(Handler handler);

  // "http://127.0.0.1:<port>" followed by `path`.
  QString url(const QString& path) const;
  quint16 port() const { return server_.serverPort(); }

  QList<HttpRequest> requests;
  // When set, every request is answered with this instead of the handler's reply.
  std::optional<HttpReply> canned;
  // How long each answer takes, as a remote service's round trip would; requests in flight
  // overlap as they do on a real server.
  int latency_ms = 0;
  // Requests received and not answered yet, the one being handled included.
  int in_flight() const { return in_flight_; }

 private:
  void accept_connections();
  void read_from(QTcpSocket* socket);
  void answer(QTcpSocket* socket, const HttpReply& reply);

  QTcpServer server_;
  Handler handler_;
  QHash<QTcpSocket*, QByteArray> pending_;
  int in_flight_ = 0;
};

}  // namespace vq::fake
