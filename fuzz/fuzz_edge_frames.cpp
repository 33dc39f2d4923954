// The Edge read-aloud service's WebSocket messages (text frames with header lines and the word
// boundaries of audio.metadata, binary frames with a length-prefixed header), and the escaping
// and cutting of the text it is sent.
#include "edge_protocol.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray frame = vq::fuzz::bytes(data, size);
  if (const auto message = vq::edge::parse_text_message(frame)) {
    if (const auto words = vq::edge::word_boundaries(message->body)) {
      for (const auto& w : *words) {
        if (w.offset_ticks < 0 || w.duration_ticks < 0) std::abort();
      }
    }
  }
  if (const auto message = vq::edge::parse_binary_message(frame)) {
    if (message->body.size() > frame.size()) std::abort();
  }
  const QString escaped = vq::edge::escape_text(QString::fromUtf8(frame));
  for (const QString& piece : vq::edge::split_escaped(escaped, 64)) {
    if (piece.toUtf8().size() > 64) std::abort();
  }
  return 0;
}
