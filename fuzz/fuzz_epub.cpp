// EPUB books: the ZIP archive within its limits, the XML of the package, the navigation and
// the content documents, then the script made of them.
#include "fuzz_support.h"
#include "text/epub.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString path = vq::fuzz::input_file(data, size, QStringLiteral("book.epub"));
  // Limits small enough for the fuzzer's memory; the real ones only scale them.
  const vq::EpubLimits limits{4 << 20, 16 << 20, 200, 256};
  vq::EpubBook book;
  try {
    book = vq::read_epub(path, limits);
  } catch (const vq::InputRefusedError&) {
    return 0;  // refused with its reason, as it should be
  }
  if (book.chapters.empty()) std::abort();  // a book without text is refused
  vq::ScriptOptions options(40);
  options.roles.role_lines = true;
  (void)vq::script_from_epub(book, options);
  return 0;
}
