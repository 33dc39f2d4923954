#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace vq {

// A place in a text made of pieces: piece `piece`, UTF-16 index `offset` inside it.
struct TextPoint {
  qsizetype piece = 0;
  qsizetype offset = 0;
  bool operator==(const TextPoint&) const = default;
};

// A stretch of the pieces: from the first character of `begin` to just past the last one,
// which stands at `last`.
struct TextStretch {
  TextPoint begin;
  TextPoint last;
};

// Finds the cues of a narration, in order, in the text they were read from (the lines of a TXT,
// the text nodes of a book's documents). White space, soft hyphens and zero-width characters
// are passed over on both sides, since the reader collapses them. Each cue is looked for a
// little past the one before; a cue whose text was changed on its way (a pause mark taken out
// of its middle) is still found by its first and last characters.
class CueLocator {
 public:
  explicit CueLocator(const QStringList& pieces);

  // Where `cue` stands, searched from just past the last cue found; nothing when it is not
  // there. Only an exact find places `cue`'s words (see word()).
  std::optional<TextStretch> find(const QString& cue);
  // Where the characters [begin, end) of the cue last found exactly stand; nothing when the
  // cue was not found exactly or the range holds no character that counts.
  std::optional<TextStretch> word(qsizetype begin, qsizetype end) const;
  // The place of the next character a search starts from (the end of the text: nothing).
  std::optional<TextPoint> next_point() const;

 private:
  struct Char {
    QChar c;
    TextPoint at;
  };
  TextStretch stretch(size_t first, size_t last) const;

  std::vector<Char> chars_;  // the pieces' characters that count, in order
  size_t cursor_ = 0;        // where the next search starts
  // The last exact find: where it starts in chars_, and for each character of that cue the
  // index of the character that counts, or -1.
  std::optional<size_t> exact_start_;
  std::vector<qsizetype> exact_map_;
};

}  // namespace vq
