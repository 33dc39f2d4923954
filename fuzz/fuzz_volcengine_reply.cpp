// Volcengine's JSON answer with its Base64 audio.
#include "reply_support.h"
#include "volcengine_backend.h"

namespace {
const QString kToken = QStringLiteral("fuzz-access-token-1234");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vq::VolcengineBackend backend({{QStringLiteral("app_id"), QStringLiteral("1")},
                                              {QStringLiteral("access_token"), kToken},
                                              {QStringLiteral("voice"), QStringLiteral("v")}});
  try {
    if (backend._audio_from_reply(vq::fuzz::response_from(data, size)).isEmpty()) std::abort();
  } catch (const vq::Error& e) {
    vq::fuzz::check_failure(e, kToken);
  }
  return 0;
}
