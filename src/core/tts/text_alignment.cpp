#include "tts/text_alignment.h"

#include <algorithm>

namespace vq {

namespace {

// The largest comparison done in full: a few hundred characters each way, far more than one
// spoken sentence. Longer texts are lined up only at their common start and end.
constexpr qsizetype kMaxCells = qsizetype(1) << 22;

char32_t fold(char32_t c) {
  if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;  // full-width forms of ASCII
  return QChar::toCaseFolded(c);
}

bool is_mark(char32_t c) {
  const QChar::Category category = QChar::category(c);
  return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
         category == QChar::Mark_Enclosing;
}

}  // namespace

std::vector<AlignedChar> aligned_chars(const QString& text) {
  std::vector<AlignedChar> chars;
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n;) {
    const bool pair = text[i].isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate();
    const char32_t c = pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode();
    const qsizetype len = pair ? 2 : 1;
    if (QChar::isLetterOrNumber(c)) {
      chars.push_back({i, len, fold(c)});
    } else if (is_mark(c) && !chars.empty() && chars.back().pos + chars.back().len == i) {
      chars.back().len += len;
    }
    i += len;
  }
  return chars;
}

TextAlignment::TextAlignment(const QString& from, const QString& to)
    : from_(aligned_chars(from)), to_(aligned_chars(to)) {
  const qsizetype n = static_cast<qsizetype>(from_.size());
  const qsizetype m = static_cast<qsizetype>(to_.size());
  qsizetype head = 0;
  while (head < n && head < m && from_[head].key == to_[head].key) ++head;
  qsizetype tail = 0;
  while (tail < n - head && tail < m - head && from_[n - 1 - tail].key == to_[m - 1 - tail].key) {
    ++tail;
  }
  _line_up(head, tail);
}

void TextAlignment::_line_up(qsizetype head, qsizetype tail) {
  const qsizetype n = static_cast<qsizetype>(from_.size());
  const qsizetype m = static_cast<qsizetype>(to_.size());
  std::vector<std::pair<qsizetype, qsizetype>> pairs;
  pairs.reserve(static_cast<size_t>(std::min(n, m)));
  for (qsizetype i = 0; i < head; ++i) pairs.emplace_back(i, i);

  // The middle: a longest common subsequence, by the table of the suffixes' lengths so that the
  // pairs come out front to back.
  const qsizetype rows = n - head - tail;
  const qsizetype cols = m - head - tail;
  if (rows > 0 && cols > 0 && (rows + 1) * (cols + 1) <= kMaxCells) {
    // Every length is at most min(rows, cols), which the cap keeps far below 65536.
    std::vector<uint16_t> table(static_cast<size_t>((rows + 1) * (cols + 1)), 0);
    const auto at = [&](qsizetype i, qsizetype j) -> uint16_t& {
      return table[static_cast<size_t>(i * (cols + 1) + j)];
    };
    for (qsizetype i = rows - 1; i >= 0; --i) {
      for (qsizetype j = cols - 1; j >= 0; --j) {
        at(i, j) = from_[head + i].key == to_[head + j].key
                       ? static_cast<uint16_t>(at(i + 1, j + 1) + 1)
                       : std::max(at(i + 1, j), at(i, j + 1));
      }
    }
    for (qsizetype i = 0, j = 0; i < rows && j < cols;) {
      if (from_[head + i].key == to_[head + j].key && at(i, j) == at(i + 1, j + 1) + 1) {
        pairs.emplace_back(head + i, head + j);
        ++i;
        ++j;
      } else if (at(i + 1, j) >= at(i, j + 1)) {
        ++i;
      } else {
        ++j;
      }
    }
  }
  for (qsizetype k = tail; k > 0; --k) pairs.emplace_back(n - k, m - k);

  block_of_.assign(static_cast<size_t>(n), 0);
  qsizetype next_from = 0;
  qsizetype next_to = 0;
  const auto add_block = [&](Block block) {
    for (qsizetype i = block.from_first; i < block.from_first + block.from_count; ++i) {
      block_of_[static_cast<size_t>(i)] = static_cast<qsizetype>(blocks_.size());
    }
    blocks_.push_back(block);
  };
  for (const auto& [f, t] : pairs) {
    if (f > next_from || t > next_to) {
      add_block({next_from, f - next_from, next_to, t - next_to, false});
    }
    Block* last = blocks_.empty() ? nullptr : &blocks_.back();
    if (last && last->same && last->from_first + last->from_count == f &&
        last->to_first + last->to_count == t) {
      ++last->from_count;
      ++last->to_count;
      block_of_[static_cast<size_t>(f)] = static_cast<qsizetype>(blocks_.size()) - 1;
    } else {
      add_block({f, 1, t, 1, true});
    }
    next_from = f + 1;
    next_to = t + 1;
  }
  if (next_from < n || next_to < m)
    add_block({next_from, n - next_from, next_to, m - next_to, false});
  agreeing_ = static_cast<qsizetype>(pairs.size());
}

std::pair<qsizetype, qsizetype> TextAlignment::map(qsizetype begin, qsizetype end) const {
  auto it = std::lower_bound(from_.begin(), from_.end(), begin,
                             [](const AlignedChar& c, qsizetype pos) { return c.pos < pos; });
  qsizetype lo = -1;
  qsizetype hi = -1;
  qsizetype insertion = -1;
  for (; it != from_.end() && it->pos < end; ++it) {
    const auto index = static_cast<size_t>(it - from_.begin());
    const Block& block = blocks_[static_cast<size_t>(block_of_[index])];
    qsizetype first = block.to_first;
    qsizetype count = block.to_count;
    if (block.same) {
      first += static_cast<qsizetype>(index) - block.from_first;
      count = 1;
    }
    if (count == 0) {
      if (insertion < 0) {
        insertion = first > 0 ? to_[static_cast<size_t>(first - 1)].pos +
                                    to_[static_cast<size_t>(first - 1)].len
                              : 0;
      }
      continue;
    }
    const AlignedChar& a = to_[static_cast<size_t>(first)];
    const AlignedChar& b = to_[static_cast<size_t>(first + count - 1)];
    lo = lo < 0 ? a.pos : std::min(lo, a.pos);
    hi = std::max(hi, b.pos + b.len);
  }
  if (lo >= 0) return {lo, hi};
  return {insertion, insertion};
}

}  // namespace vq
