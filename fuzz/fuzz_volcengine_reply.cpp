// Volcengine's JSON answer with its Base64 audio and the word times in addition.frontend.
#include "reply_support.h"
#include "volcengine_backend.h"

namespace {
const QString kToken = QStringLiteral("fuzz-access-token-1234");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A classic and a big-model voice: their word times come in different units.
  static const vq::VolcengineBackend classic({{QStringLiteral("app_id"), QStringLiteral("1")},
                                              {QStringLiteral("access_token"), kToken},
                                              {QStringLiteral("voice"), QStringLiteral("v")}});
  static const vq::VolcengineBackend big_model(
      {{QStringLiteral("app_id"), QStringLiteral("1")},
       {QStringLiteral("access_token"), kToken},
       {QStringLiteral("voice"), QStringLiteral("zh_female_x_bigtts")}});
  const vq::http::Response response = vq::fuzz::response_from(data, size);
  for (const vq::VolcengineBackend* backend : {&classic, &big_model}) {
    try {
      vq::ServiceWords words;
      if (backend->_audio_from_reply(response, &words).isEmpty()) std::abort();
      for (const vq::ServiceWord& w : words) {
        if (w.begin != -1 || w.end != -1) std::abort();  // the service gives no indices
      }
    } catch (const vq::Error& e) {
      vq::fuzz::check_failure(e, kToken);
    }
  }
  return 0;
}
