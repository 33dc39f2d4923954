#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "tts/timed_script.h"

namespace vq {

// A stretch [begin, end) of a text, in UTF-16 units.
struct TextRange {
  qsizetype begin = 0;
  qsizetype end = 0;
  bool operator==(const TextRange&) const = default;
};

// Where lines may begin in `text`: sorted indices strictly inside it. Line-break opportunities
// after the Unicode line breaking rules, opened between any two East Asian wide characters,
// and closed where a line would start with closing punctuation or end with opening
// punctuation.
std::vector<qsizetype> _break_positions(const QString& text);

// How a place to break is judged, from best to worst.
enum class BreakKind {
  Sentence,  // after a full stop, question or exclamation mark
  Clause,    // after a comma, semicolon, colon or the like
  Word,      // between two words
  Split,     // inside a word wider than a line
};

// The places where the lines and screens of one text may begin, with the widths of its
// stretches. A place lies between two words (ICU's word boundaries, with its dictionary for
// Chinese and Japanese, and never inside a timed word), keeps the punctuation rules of
// _break_positions, and only inside a word wider than `max_width` falls between two of its
// characters.
class BreakPlan {
 public:
  struct Place {
    qsizetype at = 0;
    BreakKind kind = BreakKind::Word;
    // The piece it starts or ends is a clause's lone one or two characters, as "亮，".
    bool fragment = false;
  };

  BreakPlan(const QString& text, std::vector<double> advances, double max_width,
            const std::vector<WordTiming>& words = {});

  const QString& text() const { return text_; }
  qsizetype size() const { return text_.size(); }
  double max_width() const { return max_width_; }
  // Inside places, in order; the text's own ends are not among them.
  const std::vector<Place>& places() const { return places_; }
  // The width of [from, to) without blanks at its end.
  double width(qsizetype from, qsizetype to) const;
  // [from, to) without blanks at either end.
  TextRange trimmed(qsizetype from, qsizetype to) const;
  // Characters of [from, to) a reader sees: neither blanks nor the second half of a pair.
  qsizetype shown(qsizetype from, qsizetype to) const;

 private:
  QString text_;
  double max_width_ = 0;
  std::vector<double> prefix_;
  std::vector<qsizetype> shown_prefix_;
  std::vector<Place> places_;
};

// The lines of [from, to) of the plan's text: as few as fit its width, as nearly equal in
// width as its places allow, preferring breaks after clause marks and avoiding lone pieces of
// a clause. `em_px` (the font size) scales those preferences; 0 turns them off. Lines carry no
// blanks at either end.
std::vector<TextRange> _line_ranges(const BreakPlan& plan, qsizetype from, qsizetype to,
                                    double em_px);

// `text` in as few lines as fit `max_width` pixels, balanced; `advances` holds the width of
// each UTF-16 unit.
QStringList _break_lines(const QString& text, const std::vector<double>& advances, double max_width,
                         double em_px = 0);

// When the words of a text are spoken, for choosing and timing screen boundaries.
class SpokenTimes {
 public:
  // `words` in order, inside [start_ms, end_ms].
  SpokenTimes(std::vector<WordTiming> words, int64_t start_ms, int64_t end_ms);
  // When what begins at `at` is first heard: the start of the first word that ends after it
  // (a part of a word gets its share of the word's time); the end for what no word follows.
  int64_t start_of(qsizetype at) const;
  // Whether the voice pauses just before `at`.
  bool pause_before(qsizetype at) const;
  const std::vector<WordTiming>& words() const { return words_; }
  int64_t end_ms() const { return end_ms_; }

 private:
  std::vector<WordTiming> words_;
  int64_t start_ms_ = 0;
  int64_t end_ms_ = 0;
};

// The shortest quiet between two words that counts as a pause.
inline constexpr int64_t kPauseMs = 150;

// [0, plan.size()) cut into screens of at most `max_lines` lines each, returned as the start of
// every screen after the first. Boundaries prefer pauses and sentence and clause marks, keep
// screens readable for about a second, never split a word that fits on a line, never start a
// screen with closing punctuation, and never leave a screen of one or two characters while
// the text has more.
std::vector<qsizetype> _screen_starts(const BreakPlan& plan, int max_lines,
                                      const SpokenTimes& times);

}  // namespace vq
