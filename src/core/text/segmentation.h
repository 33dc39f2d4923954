#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

#include "common/error.h"

namespace vq {

class TextError : public Error {
 public:
  using Error::Error;
};

// Reads a TXT file and splits it into the sentences that are spoken one at a time. A byte-order
// mark at the start and control characters other than tab are dropped first. Lengths are
// counted in code points. Throws TextError when the file cannot be read or `max_chars` < 1.
QStringList sentences_from_txt(const QString& txt_path, int max_chars = 400);

// One piece of text spoken on its own. `clause` marks a piece cut at a clause mark (or by
// length) inside a line too long to speak whole: the sentence goes on after it.
struct TextPiece {
  QString text;
  bool clause = false;
  bool operator==(const TextPiece&) const = default;
};

// The segmentation of sentences_from_txt applied to text already decoded.
std::vector<TextPiece> text_pieces(const QString& text, int max_chars = 400);

// The lines of `text` as segmentation sees them: readable (see readable_line_text), split at
// every line boundary it knows. text_pieces of each line, one after another, equal
// text_pieces of the whole text.
QStringList readable_lines(const QString& text);

// The whole file as text (decode_txt_bytes). Throws TextError when it cannot be read.
QString read_text_file(const QString& txt_path);

// `text` without a leading byte-order mark and without the control characters segmentation
// drops (tab and line ends stay).
QString readable_line_text(const QString& text);

// The file's bytes as text: strict UTF-8 (a byte-order mark kept as U+FEFF), else GBK with
// invalid sequences skipped. Never fails while ICU has a converter for any of its charsets.
QString decode_txt_bytes(const QByteArray& bytes);

// `s` without the white space of the segmentation rules at either end (U+3000 included,
// U+200B and U+FEFF not).
QString trim_text(const QString& s);

// The steps of the segmentation, open for tests. Both splitters throw TextError when
// `max_chars` < 1; `_chunk_by_length` may return empty pieces, which the caller drops.
QStringList _split_long_line(const QString& line, int max_chars);
QStringList _chunk_by_length(const QString& s, int max_chars);
// True when `s` holds no letter, no number (of any script) and no "_".
bool _is_trivial(const QString& s);

}  // namespace vq
