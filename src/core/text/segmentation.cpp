#include "text/segmentation.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>

#include "common/user_file.h"

namespace vq {

namespace {

// The rules count code points, so the text is worked on as UTF-32. Pieces are views into the
// decoded text until the end, when the kept ones become QStrings.
using U32View = std::u32string_view;

constexpr char32_t PUNCT_SPLIT_MARKS[] = {U'。', U'！', U'？', U'；', U'，',
                                          U',',  U'.',  U'!',  U'?',  U';'};

bool is_break_mark(char32_t c) {
  return std::find(std::begin(PUNCT_SPLIT_MARKS), std::end(PUNCT_SPLIT_MARKS), c) !=
         std::end(PUNCT_SPLIT_MARKS);
}

// Deliberately not QChar::isSpace: U+200B and U+FEFF must survive trimming, and the set has
// to be the same on every platform and Qt version.
bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_line_boundary(char32_t c) {
  switch (c) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

U32View trim(U32View s) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && is_white(s[begin])) ++begin;
  while (end > begin && is_white(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

bool is_trivial(U32View s) {
  for (char32_t c : s) {
    if (c == U'_' || (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK))) {
      return false;
    }
  }
  return true;
}

// The text a file holds for reading aloud: without the byte-order mark some editors put at its
// start, and without control characters other than tab and those that end a line. Neither may
// reach a service or a subtitle.
std::u32string readable_text(std::u32string text) {
  if (!text.empty() && text.front() == 0xFEFF) text.erase(0, 1);
  std::erase_if(text, [](char32_t c) {
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    return control && c != U'\t' && !is_line_boundary(c);
  });
  return text;
}

// Lossless both ways: a lone surrogate stays a code point of its own and comes back unchanged.
std::u32string to_u32(QStringView s) {
  std::u32string out;
  out.reserve(static_cast<size_t>(s.size()));
  for (qsizetype i = 0; i < s.size(); ++i) {
    const char16_t c = s[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
      out.push_back(QChar::surrogateToUcs4(c, s[i + 1].unicode()));
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

QString to_qstring(U32View s) {
  QString out;
  out.reserve(static_cast<qsizetype>(s.size()));
  for (char32_t c : s) {
    if (QChar::requiresSurrogates(c)) {
      out.append(QChar(QChar::highSurrogate(c)));
      out.append(QChar(QChar::lowSurrogate(c)));
    } else {
      out.append(QChar(static_cast<char16_t>(c)));
    }
  }
  return out;
}

QStringList to_qstrings(const std::vector<U32View>& pieces) {
  QStringList out;
  out.reserve(static_cast<qsizetype>(pieces.size()));
  for (U32View piece : pieces) out.append(to_qstring(piece));
  return out;
}

void require_max_chars(int max_chars) {
  // With 0 or less the fixed-length windows would never advance.
  if (max_chars < 1) {
    throw TextError(QStringLiteral("每段最大字数必须至少为 1（当前为 %1）").arg(max_chars));
  }
}

void chunk_by_length(U32View s, size_t max_chars, std::vector<U32View>& out) {
  // A blank counts only from 60 % of the window on (p >= ceil(3 * max / 5)), so that a blank
  // near the start does not leave a tiny piece.
  const size_t min_space_pos = (3 * max_chars + 4) / 5;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = start + std::min(max_chars, s.size() - start);
    if (end < s.size()) {
      for (size_t j = end; j > start + min_space_pos; --j) {
        if (s[j - 1] == U' ') {
          end = j;
          break;
        }
      }
    }
    out.push_back(trim(s.substr(start, end - start)));
    start = end;
  }
}

void split_long_line(U32View line, size_t max_chars, std::vector<U32View>& out) {
  // The accumulator is always a contiguous stretch of the line: the run of text since the
  // last close, perhaps followed by the one break mark that closes it.
  auto close = [&](size_t from, size_t to) {
    const U32View piece = trim(line.substr(from, to - from));
    if (piece.empty()) return;
    if (piece.size() > max_chars) {
      chunk_by_length(piece, max_chars, out);
    } else {
      out.push_back(piece);
    }
  };
  size_t acc = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (!is_break_mark(line[i])) continue;
    // A run that is already long enough is closed on its own; the mark then stands alone.
    if (i - acc >= max_chars) {
      close(acc, i);
      acc = i;
    }
    close(acc, i + 1);
    acc = i + 1;
  }
  close(acc, line.size());
}

bool ends_sentence(U32View s) {
  static constexpr char32_t marks[] = {U'。', U'！', U'？', U'.', U'!', U'?', U'…'};
  return !s.empty() && std::find(std::begin(marks), std::end(marks), s.back()) != std::end(marks);
}

struct Piece {
  U32View text;
  bool clause = false;  // cut inside a sentence because its line was too long
};

std::vector<Piece> segment(U32View text, size_t max_chars) {
  std::vector<Piece> pieces;
  std::vector<U32View> parts;
  auto take_line = [&](U32View raw) {
    const U32View line = trim(raw);
    if (line.empty()) return;
    if (line.size() <= max_chars) {
      pieces.push_back({line, false});
      return;
    }
    parts.clear();
    split_long_line(line, max_chars, parts);
    for (size_t p = 0; p < parts.size(); ++p) {
      const U32View part = trim(parts[p]);
      pieces.push_back({part, p + 1 < parts.size() && !ends_sentence(part)});
    }
  };
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!is_line_boundary(text[i])) continue;
    take_line(text.substr(start, i - start));
    if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) take_line(text.substr(start));

  std::erase_if(pieces, [](const Piece& p) {
    const U32View s = trim(p.text);
    return s.empty() || is_trivial(s);
  });
  for (Piece& p : pieces) p.text = trim(p.text);
  return pieces;
}

}  // namespace

QString read_text_file(const QString& txt_path) {
  return read_text(txt_path).text;
}

DecodedText read_text(const QString& txt_path) {
  QByteArray bytes;
  try {
    bytes = read_user_file(txt_path, TEXT_FILE_MAX_BYTES);
  } catch (const UserFileError& e) {
    throw InputRefusedError(QStringLiteral("无法读取文本文件 %1：%2")
                                .arg(QDir::toNativeSeparators(txt_path), e.reason()));
  }
  return decode_text(bytes, QFileInfo(txt_path).fileName());
}

QStringList sentences_from_txt(const QString& txt_path, int max_chars) {
  require_max_chars(max_chars);
  QStringList out;
  for (const TextPiece& piece : text_pieces(read_text_file(txt_path), max_chars)) {
    out.append(piece.text);
  }
  return out;
}

std::vector<TextPiece> text_pieces(const QString& text, int max_chars) {
  require_max_chars(max_chars);
  const std::u32string readable = readable_text(to_u32(text));
  std::vector<TextPiece> out;
  for (const Piece& piece : segment(readable, static_cast<size_t>(max_chars))) {
    out.push_back({to_qstring(piece.text), piece.clause});
  }
  return out;
}

QStringList readable_lines(const QString& text) {
  const std::u32string readable = readable_text(to_u32(text));
  const U32View view(readable);
  QStringList lines;
  size_t start = 0;
  for (size_t i = 0; i < view.size(); ++i) {
    if (!is_line_boundary(view[i])) continue;
    lines.append(to_qstring(view.substr(start, i - start)));
    if (view[i] == U'\r' && i + 1 < view.size() && view[i + 1] == U'\n') ++i;
    start = i + 1;
  }
  if (start < view.size()) lines.append(to_qstring(view.substr(start)));
  return lines;
}

QString readable_line_text(const QString& text) {
  return to_qstring(readable_text(to_u32(text)));
}

QString trim_text(const QString& s) {
  const std::u32string text = to_u32(s);
  return to_qstring(trim(text));
}

QStringList _split_long_line(const QString& line, int max_chars) {
  require_max_chars(max_chars);
  const std::u32string text = to_u32(line);
  std::vector<U32View> pieces;
  split_long_line(text, static_cast<size_t>(max_chars), pieces);
  return to_qstrings(pieces);
}

QStringList _chunk_by_length(const QString& s, int max_chars) {
  require_max_chars(max_chars);
  const std::u32string text = to_u32(s);
  std::vector<U32View> pieces;
  chunk_by_length(text, static_cast<size_t>(max_chars), pieces);
  return to_qstrings(pieces);
}

bool _is_trivial(const QString& s) {
  return is_trivial(to_u32(s));
}

}  // namespace vq
