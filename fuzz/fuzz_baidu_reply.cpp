// Baidu's two answers: the OAuth token record and the synthesis answer (audio or a record).
#include "baidu_client.h"
#include "reply_support.h"

namespace {
const QString kSecret = QStringLiteral("fuzz-secret-key-1234");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const vq::http::Response response = vq::fuzz::response_from(data, size);
  try {
    // The low bit of the last byte picks the reader, so one corpus reaches both; from three bytes
    // up that same byte also ends the body.
    if (size > 0 && (data[size - 1] & 1)) {
      std::optional<vq::BaiduSpeechClient::Result> refusal;
      const auto fetched = vq::BaiduSpeechClient::_read_token_reply(response, {kSecret}, &refusal);
      // Exactly one of token and refusal must be set: with both or neither, the two sides compare
      // equal and the run aborts.
      if (fetched.token.isEmpty() == !refusal.has_value()) std::abort();
    } else {
      const auto result = vq::BaiduSpeechClient::_read_audio_reply(response, {kSecret});
      if (result.audio.isEmpty() == !result.error.has_value()) std::abort();
    }
  } catch (const vq::Error& e) {
    vq::fuzz::check_failure(e, kSecret);
  }
  return 0;
}
