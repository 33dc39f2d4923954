#pragma once

#include <QString>
#include <vector>

namespace vq {

// One word of a text: the UTF-16 range [begin, end).
struct TextWord {
  qsizetype begin = 0;
  qsizetype end = 0;
  bool operator==(const TextWord&) const = default;
};

// The words of `text` as ICU's word break rules find them, with its dictionary for Chinese and
// Japanese (似懂非懂 stays one word, "conductor's" and "3.14" too). Only pieces holding a letter,
// a digit, an ideograph or kana count: blanks and punctuation between words are left out.
std::vector<TextWord> text_words(const QString& text);

}  // namespace vq
