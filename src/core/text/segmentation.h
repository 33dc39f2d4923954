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

// The input itself cannot be used (corrupt, protected, over a limit, not a regular file, in no
// encoding the program knows): reading it again gives the same answer, so it is not retried.
class InputRefusedError : public TextError {
 public:
  using TextError::TextError;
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

// A file's bytes as text, how they were read ("UTF-8", "GB18030", "UTF-16LE", ...) and what
// the reading had to mend, for the file's log.
struct DecodedText {
  QString text;
  QString encoding;
  QStringList notes;
};

// The bytes as text: the encoding a byte-order mark names (UTF-8, UTF-16 and UTF-32 in either
// order; the mark is dropped), else UTF-16 told by its zero bytes, else strict UTF-8 (a last
// character cut short by the end is dropped with a note), else GB18030, the superset of GBK
// and GB2312 that maps every Unicode character. Where none reads the bytes whole, the closest
// one is used with a note of how many characters it replaced, unless more than a few in a
// thousand are: then the text is refused (InputRefusedError) with `name` and the offset of the
// first byte none can read. Never silently.
DecodedText decode_text(const QByteArray& bytes, const QString& name);

// The whole file, a regular file of sane size, as decode_text reads it. Throws
// InputRefusedError when it cannot be read or decoded.
DecodedText read_text(const QString& txt_path);
// read_text's text alone.
QString read_text_file(const QString& txt_path);

// `text` without a leading byte-order mark and without the control characters segmentation
// drops (tab and line ends stay).
QString readable_line_text(const QString& text);

// decode_text's text alone. Throws InputRefusedError for bytes that are no text.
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
