// Tencent Cloud's JSON answer (Response.Audio in Base64 with its Subtitles[], or
// Response.Error).
#include "reply_support.h"
#include "tencent_backend.h"

namespace {
const QString kSecretKey = QStringLiteral("fuzz-secret-key-1234");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vq::TencentBackend backend(
      {{QStringLiteral("secret_id"), QStringLiteral("fuzz-secret-id")},
       {QStringLiteral("secret_key"), kSecretKey}});
  static const QString kText = QStringLiteral("会议在2025年召开，𠀋字也算。");
  try {
    vq::ServiceWords words;
    if (backend._audio_from_reply(vq::fuzz::response_from(data, size), &words, kText).isEmpty()) {
      std::abort();
    }
    // Indices always fall inside the text sent, never inside a surrogate pair.
    for (const vq::ServiceWord& w : words) {
      if (w.begin == -1 && w.end == -1) continue;
      if (w.begin < 0 || w.end > kText.size() || w.begin >= w.end) std::abort();
      if (w.begin < kText.size() && kText[w.begin].isLowSurrogate()) std::abort();
    }
  } catch (const vq::Error& e) {
    vq::fuzz::check_failure(e, kSecretKey);
  }
  return 0;
}
