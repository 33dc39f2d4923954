#include "text/words.h"

#include <unicode/ubrk.h>
#include <memory>

namespace vq {

namespace {

struct CloseBreaks {
  void operator()(UBreakIterator* it) const { ubrk_close(it); }
};

}  // namespace

std::vector<TextWord> text_words(const QString& text) {
  std::vector<TextWord> words;
  if (text.isEmpty()) return words;
  // Opening an iterator loads its rules and dictionaries; each thread keeps one and only hands
  // it new text.
  thread_local std::unique_ptr<UBreakIterator, CloseBreaks> breaks = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBreakIterator, CloseBreaks> it(ubrk_open(UBRK_WORD, "", nullptr, 0, &status));
    if (U_FAILURE(status)) it.reset();
    return it;
  }();
  UErrorCode status = U_ZERO_ERROR;
  if (breaks) {
    ubrk_setText(breaks.get(), reinterpret_cast<const UChar*>(text.utf16()),
                 static_cast<int32_t>(text.size()), &status);
  }
  if (!breaks || U_FAILURE(status)) {
    // Without ICU's data every letter or digit stands alone, which still never joins two words.
    for (qsizetype i = 0; i < text.size(); ++i) {
      const bool pair = text[i].isHighSurrogate() && i + 1 < text.size();
      const char32_t c = pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode();
      if (QChar::isLetterOrNumber(c)) words.push_back({i, i + (pair ? 2 : 1)});
      if (pair) ++i;
    }
    return words;
  }
  int32_t start = ubrk_first(breaks.get());
  for (int32_t end = ubrk_next(breaks.get()); end != UBRK_DONE;
       start = end, end = ubrk_next(breaks.get())) {
    if (ubrk_getRuleStatus(breaks.get()) >= UBRK_WORD_NONE_LIMIT) words.push_back({start, end});
  }
  // The iterator holds a pointer to the text: let it go before the text does.
  ubrk_setText(breaks.get(), nullptr, 0, &status);
  return words;
}

}  // namespace vq
