#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "fake_speech.h"
#include "fake_ws_server.h"

namespace vq::fake {

// The Edge read-aloud service: checks the client token, the time-based Sec-MS-GEC (this window
// or a neighbour), the browser-like headers, then speech.config followed by well-formed SSML,
// and answers with `audio` (or, when `performs`, the fake speaker's reading) in three framed
// binary messages between turn.start and turn.end. With wordBoundaryEnabled "true" in
// speech.config, audio.metadata messages carry a WordBoundary per word (two Chinese syllables,
// a Latin word or a number as written) in 100-ns ticks, each Duration running a little into the
// next word as the service's do; otherwise one SentenceBoundary.
class FakeEdge : public FakeWsServer {
 public:
  enum class Mode {
    normal,
    no_audio,          // turn.start and turn.end only, as for an unknown voice
    close_mid_stream,  // one audio frame, then the connection drops
    silent,            // never answers the SSML
    malformed_text,    // a text frame without a header block
    unknown_path,      // a text frame with a path the protocol does not have
    untyped_audio,     // an audio frame with data but no Content-Type
  };

  explicit FakeEdge(QByteArray audio);

  QString url() const {
    return base_url() + QStringLiteral("/consumer/speech/synthesize/readaloud/edge/v1");
  }

  // One SSML request as the service read it.
  struct Request {
    QString voice, pitch, rate, volume, text;
  };

  Mode mode = Mode::normal;
  int refuse_handshakes = 0;  // answer 403 to this many upgrades first
  bool performs = false;
  QList<Request> requests;
  QList<Speech> spoken;  // the reading behind each answer

 protected:
  int check_handshake(const Handshake& request) override;
  void on_client(QWebSocket* client) override;

 private:
  void on_ssml(QWebSocket* client, const QString& request_id, const QByteArray& ssml,
               bool word_boundaries);
  QByteArray audio_;
};

// The Sec-MS-GEC value the service expects at `unix_seconds`.
QString expected_sec_ms_gec(qint64 unix_seconds);

}  // namespace vq::fake
