#pragma once

#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

namespace vq {

// A character that counts when two readings of a text are compared: a letter, a digit or an
// ideograph (with the combining marks after it). Blanks and punctuation do not count: services
// drop or add them freely.
struct AlignedChar {
  qsizetype pos = 0;  // UTF-16 index in its text
  qsizetype len = 1;  // UTF-16 units it takes
  char32_t key = 0;   // case and width folded, so "Ａ" and "a" compare equal
};
std::vector<AlignedChar> aligned_chars(const QString& text);

// Which part of one text stands for which part of another: their letters and digits are lined
// up where they agree (a longest common subsequence), and each stretch between agreements on one
// side stands for the stretch between the same agreements on the other (2025 read out as
// 两千零二十五, 重庆 rewritten as 崇庆). So it survives insertions, deletions and rewrites.
class TextAlignment {
 public:
  // A run of characters that agree one to one (`same`), or two stretches that differ, either
  // possibly empty. Indices into from_chars() and to_chars().
  struct Block {
    qsizetype from_first = 0;
    qsizetype from_count = 0;
    qsizetype to_first = 0;
    qsizetype to_count = 0;
    bool same = false;
  };

  TextAlignment(const QString& from, const QString& to);

  // The UTF-16 range of `to` that from[begin, end) stands for: the union of what its characters
  // stand for. Characters that stand for nothing in `to` (an insertion) give an empty range at
  // the place they would go; a range without letters or digits gives (-1, -1).
  std::pair<qsizetype, qsizetype> map(qsizetype begin, qsizetype end) const;

  const std::vector<AlignedChar>& from_chars() const { return from_; }
  const std::vector<AlignedChar>& to_chars() const { return to_; }
  const std::vector<Block>& blocks() const { return blocks_; }
  qsizetype agreeing() const { return agreeing_; }  // characters of each side in `same` blocks

 private:
  void _line_up(qsizetype head, qsizetype tail);

  std::vector<AlignedChar> from_;
  std::vector<AlignedChar> to_;
  std::vector<Block> blocks_;
  std::vector<qsizetype> block_of_;  // per character of `from`
  qsizetype agreeing_ = 0;
};

}  // namespace vq
