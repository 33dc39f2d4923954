#pragma once

#include "fuzz_support.h"
#include "http_call.h"
#include "tts/base_tts.h"

namespace vq::fuzz {

// An HTTP answer from the input: the first byte picks the status (and whether a connection
// failure came instead), the second the content type, the rest is the body.
inline http::Response response_from(const uint8_t* data, size_t size) {
  http::Response response;
  if (size < 2) return response;
  static constexpr int kStatuses[] = {200, 200, 200, 200, 400, 401, 403, 429, 500, 502, 503, 204};
  response.answered = data[0] != 0xFF;
  response.failure = QStringLiteral("connection reset");
  response.status = kStatuses[data[0] % std::size(kStatuses)];
  response.content_type = (data[1] & 1) ? QByteArray("audio/mp3") : QByteArray("application/json");
  if (data[1] & 2) response.retry_after_ms = 1000 * (data[1] >> 2);
  response.body = bytes(data + 2, size - 2);
  return response;
}

// A failure must say what went wrong and never show a secret.
inline void check_failure(const Error& e, const QString& secret) {
  if (e.message().isEmpty() || e.message().contains(secret)) std::abort();
}

}  // namespace vq::fuzz
