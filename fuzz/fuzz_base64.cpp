// The Base64 audio in the JSON answers of the HTTPS services.
#include "fuzz_support.h"
#include "service_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray text = vq::fuzz::bytes(data, size);
  QString why;
  const std::optional<QByteArray> decoded = vq::http::decode_base64(text, &why);
  if (!decoded) {
    if (why.isEmpty()) std::abort();
    return 0;
  }
  // What decodes must decode as every other reader of the alphabet decodes it.
  if (*decoded != QByteArray::fromBase64(text, QByteArray::Base64Encoding)) std::abort();
  (void)vq::http::lossy_utf8(text);
  return 0;
}
