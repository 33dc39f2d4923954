// TXT scripts: byte decoding (byte-order marks, UTF-16, UTF-8, GB18030, or a refusal) and the
// segmentation into spoken sentences.
#include "fuzz_support.h"
#include "text/segmentation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the sentence length limit, small ones included.
  const int max_chars = data[0] < 200 ? 1 + data[0] % 40 : 400;
  const QString path = vq::fuzz::input_file(data + 1, size - 1, QStringLiteral("script.txt"));
  QStringList sentences;
  try {
    sentences = vq::sentences_from_txt(path, max_chars);
  } catch (const vq::InputRefusedError&) {
    return 0;  // bytes that are no text
  }
  for (const QString& sentence : sentences) {
    if (sentence.isEmpty() || sentence.toUcs4().size() > max_chars) std::abort();
  }
  return 0;
}
