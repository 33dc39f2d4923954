#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

namespace vq::fake {

// The upgrade request as the client sent it.
struct Handshake {
  QString path;
  QUrlQuery query;
  QMap<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray header(const char* name) const { return headers.value(QByteArray(name).toLower()); }
};

// A WebSocket server on 127.0.0.1 (any free port) for fake speech services. It reads each
// upgrade request itself first, so a fake can refuse it with an HTTP status as the real
// services do, before the WebSocket layer takes over. Runs on the thread that creates it.
class FakeWsServer {
 public:
  FakeWsServer();
  virtual ~FakeWsServer();
  FakeWsServer(const FakeWsServer&) = delete;
  FakeWsServer& operator=(const FakeWsServer&) = delete;

  quint16 port() const { return tcp_.serverPort(); }
  QString base_url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(port()); }

  QList<Handshake> handshakes;  // every upgrade request seen, accepted or refused
  QStringList problems;         // every way the client broke the protocol

 protected:
  // 0 accepts the upgrade, a negative value leaves it unanswered, any other value refuses it
  // with that HTTP status.
  virtual int check_handshake(const Handshake& request) = 0;
  // A connection past the upgrade; the fake owns the conversation from here.
  virtual void on_client(QWebSocket* client) = 0;

 private:
  void accept_tcp();
  QTcpServer tcp_;
  QWebSocketServer ws_;
};

}  // namespace vq::fake
