// Tencent Cloud's JSON answer (Response.Audio in Base64, or Response.Error).
#include "reply_support.h"
#include "tencent_backend.h"

namespace {
const QString kSecretKey = QStringLiteral("fuzz-secret-key-1234");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vq::TencentBackend backend(
      {{QStringLiteral("secret_id"), QStringLiteral("fuzz-secret-id")},
       {QStringLiteral("secret_key"), kSecretKey}});
  try {
    if (backend._audio_from_reply(vq::fuzz::response_from(data, size)).isEmpty()) std::abort();
  } catch (const vq::Error& e) {
    vq::fuzz::check_failure(e, kSecretKey);
  }
  return 0;
}
