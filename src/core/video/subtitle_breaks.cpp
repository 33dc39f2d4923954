#include "video/subtitle_breaks.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace vq {

namespace {

// Marks that belong to the text before them: a line never starts with one.
constexpr char16_t CLOSING_PUNCT[] = u"，。！？；：、）》」』”’…〉】〕］｝〗〙〛・,.!?;:)]}｡､｣";
// Marks that belong to the text after them: a line never ends with one.
constexpr char16_t OPENING_PUNCT[] = u"（《「『“‘〈【〔［｛〖〘〚([{｢";
// Marks that end a sentence, and those that end a clause inside one.
constexpr char16_t SENTENCE_PUNCT[] = u"。！？…!?.｡";
constexpr char16_t CLAUSE_PUNCT[] = u"，；：、,;:､";
// What may follow a sentence or clause mark and still belong to it.
constexpr char16_t TRAILING_PUNCT[] = u"”’」』）》〉】〕］｝\"')]}｣";

bool in_set(const char16_t* set, QChar c) {
  for (const char16_t* p = set; *p; ++p) {
    if (*p == c.unicode()) return true;
  }
  return false;
}

bool is_wide(QChar c) {
  const int width = u_getIntPropertyValue(c.unicode(), UCHAR_EAST_ASIAN_WIDTH);
  return width == U_EA_WIDE || width == U_EA_FULLWIDTH;
}

// A quote mark counts as wide when it sits between Chinese characters.
bool is_wide_or_quote(QChar c) {
  return is_wide(c) || c == u'“' || c == u'”' || c == u'‘' || c == u'’';
}

icu::UnicodeString alias_of(const QString& text) {
  return icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.utf16()),
                            static_cast<int32_t>(text.size()));
}

// Breaks inside `text` between user-perceived characters.
std::vector<qsizetype> grapheme_positions(const QString& text) {
  std::vector<qsizetype> positions;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) {
    for (qsizetype i = 1; i < text.size(); ++i) {
      if (!text.at(i).isLowSurrogate()) positions.push_back(i);
    }
    return positions;
  }
  const icu::UnicodeString alias = alias_of(text);
  it->setText(alias);
  for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) {
    if (p > 0 && p < text.size()) positions.push_back(p);
  }
  return positions;
}

// Whether each position of `text` lies between two words, after the dictionary that ICU
// keeps for Chinese and Japanese; true everywhere when there is no such dictionary.
std::vector<bool> word_boundaries(const QString& text) {
  std::vector<bool> edges(static_cast<size_t>(text.size()) + 1, false);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createWordInstance(icu::Locale::getChinese(), status));
  if (U_FAILURE(status)) return std::vector<bool>(edges.size(), true);
  const icu::UnicodeString alias = alias_of(text);
  it->setText(alias);
  for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) {
    edges[static_cast<size_t>(p)] = true;
  }
  return edges;
}

bool may_start_line(const QString& text, qsizetype i) {
  if (i <= 0 || i >= text.size()) return false;
  if (text.at(i).isLowSurrogate()) return false;
  if (in_set(CLOSING_PUNCT, text.at(i))) return false;
  // The blank before a word is where the line ends; the one before it is the opening mark.
  qsizetype before = i - 1;
  while (before > 0 && text.at(before).isSpace()) --before;
  return !in_set(OPENING_PUNCT, text.at(before));
}

// The mark that ends what stands before `at`, passing blanks and closing quotes.
QChar mark_before(const QString& text, qsizetype at) {
  qsizetype i = at - 1;
  while (i >= 0 && (text.at(i).isSpace() || in_set(TRAILING_PUNCT, text.at(i)))) --i;
  return i >= 0 ? text.at(i) : QChar();
}

bool is_mark(QChar c) {
  return in_set(SENTENCE_PUNCT, c) || in_set(CLAUSE_PUNCT, c);
}

}  // namespace

std::vector<qsizetype> _break_positions(const QString& text) {
  const qsizetype n = text.size();
  std::vector<bool> allowed(static_cast<size_t>(n) + 1, false);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createLineInstance(icu::Locale::getChinese(), status));
  if (U_SUCCESS(status)) {
    const icu::UnicodeString alias = alias_of(text);
    it->setText(alias);
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) {
      if (p > 0 && p < n) allowed[static_cast<size_t>(p)] = true;
    }
  }
  // The line breaking rules keep quotation marks on both neighbours; in Chinese text a quote
  // is a wide mark like the others and only the punctuation rules below bind it.
  for (qsizetype i = 1; i < n; ++i) {
    if (is_wide_or_quote(text.at(i - 1)) && is_wide_or_quote(text.at(i)) &&
        (is_wide(text.at(i - 1)) || is_wide(text.at(i)))) {
      allowed[static_cast<size_t>(i)] = true;
    }
  }
  std::vector<qsizetype> positions;
  for (qsizetype i = 1; i < n; ++i) {
    if (allowed[static_cast<size_t>(i)] && may_start_line(text, i)) positions.push_back(i);
  }
  return positions;
}

BreakPlan::BreakPlan(const QString& text, std::vector<double> advances, double max_width,
                     const std::vector<WordTiming>& words)
    : text_(text), max_width_(max_width) {
  const qsizetype n = text.size();
  advances.resize(static_cast<size_t>(n), 0.0);
  prefix_.assign(static_cast<size_t>(n) + 1, 0.0);
  shown_prefix_.assign(static_cast<size_t>(n) + 1, 0);
  for (qsizetype i = 0; i < n; ++i) {
    const auto k = static_cast<size_t>(i);
    prefix_[k + 1] = prefix_[k] + advances[k];
    const QChar c = text.at(i);
    shown_prefix_[k + 1] = shown_prefix_[k] + (c.isSpace() || c.isLowSurrogate() ? 0 : 1);
  }

  // Between words, and never inside a word whose time is known.
  const std::vector<bool> edges = word_boundaries(text);
  std::vector<bool> timed_inside(static_cast<size_t>(n) + 1, false);
  for (const WordTiming& w : words) {
    for (qsizetype p = std::max<qsizetype>(w.begin + 1, 0); p < std::min(w.end, n); ++p)
      timed_inside[static_cast<size_t>(p)] = true;
  }
  std::vector<qsizetype> coarse{0};
  for (const qsizetype p : _break_positions(text)) {
    if (edges[static_cast<size_t>(p)] && !timed_inside[static_cast<size_t>(p)]) coarse.push_back(p);
  }
  coarse.push_back(n);

  // A piece wider than a line is opened up between its characters, still never putting
  // closing punctuation first.
  std::vector<qsizetype> graphemes;
  for (size_t k = 0; k + 1 < coarse.size(); ++k) {
    const qsizetype from = coarse[k], to = coarse[k + 1];
    if (k > 0) places_.push_back({from, BreakKind::Word, false});
    if (width(from, to) <= max_width) continue;
    if (graphemes.empty()) graphemes = grapheme_positions(text);
    for (const qsizetype g : graphemes) {
      if (g > from && g < to && !in_set(CLOSING_PUNCT, text.at(g)) && !text.at(g).isSpace())
        places_.push_back({g, BreakKind::Split, false});
    }
  }

  // What kind each place is, and whether it leaves a clause's lone end or start behind.
  std::vector<qsizetype> marks;  // positions just after a sentence or clause mark
  for (qsizetype i = 0; i < n; ++i) {
    if (is_mark(text.at(i))) marks.push_back(i);
  }
  for (Place& place : places_) {
    const QChar before = mark_before(text, place.at);
    if (place.kind == BreakKind::Split) continue;
    if (in_set(SENTENCE_PUNCT, before)) {
      place.kind = BreakKind::Sentence;
    } else if (in_set(CLAUSE_PUNCT, before)) {
      place.kind = BreakKind::Clause;
    } else {
      const auto next = std::lower_bound(marks.begin(), marks.end(), place.at);
      const qsizetype ahead = next == marks.end() ? -1 : shown(place.at, *next);
      qsizetype behind = -1;
      if (next != marks.begin()) behind = shown(*std::prev(next) + 1, place.at);
      place.fragment = (ahead >= 1 && ahead <= 2) || (behind >= 1 && behind <= 2);
    }
  }
}

double BreakPlan::width(qsizetype from, qsizetype to) const {
  const TextRange r = trimmed(from, to);
  return prefix_[static_cast<size_t>(r.end)] - prefix_[static_cast<size_t>(r.begin)];
}

TextRange BreakPlan::trimmed(qsizetype from, qsizetype to) const {
  while (from < to && text_.at(from).isSpace()) ++from;
  while (to > from && text_.at(to - 1).isSpace()) --to;
  return {from, to};
}

qsizetype BreakPlan::shown(qsizetype from, qsizetype to) const {
  if (to <= from) return 0;
  return shown_prefix_[static_cast<size_t>(to)] - shown_prefix_[static_cast<size_t>(from)];
}

std::vector<TextRange> _line_ranges(const BreakPlan& plan, qsizetype from, qsizetype to,
                                    double em_px) {
  std::vector<TextRange> result;
  const TextRange whole = plan.trimmed(from, to);
  if (whole.begin >= whole.end) return result;
  std::vector<qsizetype> starts{whole.begin};
  std::vector<const BreakPlan::Place*> at;  // the place behind each start but the first
  at.push_back(nullptr);
  for (const BreakPlan::Place& place : plan.places()) {
    if (place.at > whole.begin && place.at < whole.end) {
      starts.push_back(place.at);
      at.push_back(&place);
    }
  }
  starts.push_back(whole.end);
  at.push_back(nullptr);
  const size_t m = starts.size();
  const double max_width = plan.max_width();
  const auto width = [&](size_t a, size_t b) { return plan.width(starts[a], starts[b]); };

  // The fewest lines: taking as much as fits on each line is optimal for that count.
  size_t lines_needed = 0;
  for (size_t a = 0; a + 1 < m;) {
    size_t next = a + 1;
    while (next + 1 < m && width(a, next + 1) <= max_width) ++next;
    a = next;
    ++lines_needed;
  }

  // Among the ways to fill exactly that many lines without overflowing, the one with the
  // least sum of squared widths, the most even, with a bonus for a break after a clause mark
  // worth moving the break by about two characters, and a cost twice that for leaving a
  // clause's lone one or two characters on a line of their own.
  const double bonus = 2.0 * (2 * em_px) * (2 * em_px);
  const auto break_cost = [&](size_t k) {
    const BreakPlan::Place* place = at[k];
    if (!place || em_px <= 0) return 0.0;
    switch (place->kind) {
      case BreakKind::Sentence:
      case BreakKind::Clause:
        return -bonus;
      case BreakKind::Split:
        return bonus;
      case BreakKind::Word:
        return place->fragment ? 2 * bonus : 0.0;
    }
    return 0.0;
  };
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<std::vector<double>> cost(lines_needed + 1, std::vector<double>(m, inf));
  std::vector<std::vector<size_t>> back(lines_needed + 1, std::vector<size_t>(m, 0));
  cost[0][0] = 0;
  for (size_t line = 1; line <= lines_needed; ++line) {
    for (size_t end = 1; end < m; ++end) {
      for (size_t begin = end; begin-- > 0;) {
        if (cost[line - 1][begin] == inf) continue;
        const double w = width(begin, end);
        // A single piece that cannot fit anywhere stands on a line of its own.
        if (w > max_width && begin + 1 != end) break;
        const double c = cost[line - 1][begin] + w * w + (end + 1 < m ? break_cost(end) : 0.0);
        if (c < cost[line][end]) {
          cost[line][end] = c;
          back[line][end] = begin;
        }
      }
    }
  }
  size_t end = m - 1;
  for (size_t line = lines_needed; line > 0; --line) {
    const size_t begin = back[line][end];
    result.insert(result.begin(), plan.trimmed(starts[begin], starts[end]));
    end = begin;
  }
  return result;
}

QStringList _break_lines(const QString& text, const std::vector<double>& advances, double max_width,
                         double em_px) {
  const BreakPlan plan(text, advances, max_width);
  QStringList lines;
  for (const TextRange& r : _line_ranges(plan, 0, text.size(), em_px))
    lines.append(text.sliced(r.begin, r.end - r.begin));
  return lines;
}

SpokenTimes::SpokenTimes(std::vector<WordTiming> words, int64_t start_ms, int64_t end_ms)
    : words_(std::move(words)), start_ms_(start_ms), end_ms_(std::max(start_ms, end_ms)) {}

int64_t SpokenTimes::start_of(qsizetype at) const {
  if (words_.empty()) return start_ms_;
  const auto it = std::upper_bound(words_.begin(), words_.end(), at,
                                   [](qsizetype a, const WordTiming& w) { return a < w.end; });
  if (it == words_.end()) return end_ms_;
  if (it->begin >= at || it->end <= it->begin) return it->start_ms;
  return it->start_ms + (it->end_ms - it->start_ms) * (at - it->begin) / (it->end - it->begin);
}

bool SpokenTimes::pause_before(qsizetype at) const {
  const auto next = std::lower_bound(words_.begin(), words_.end(), at,
                                     [](const WordTiming& w, qsizetype a) { return w.begin < a; });
  if (next == words_.begin() || next == words_.end()) return false;
  const WordTiming& previous = *std::prev(next);
  if (previous.end > at) return false;
  return next->start_ms - previous.end_ms >= kPauseMs;
}

std::vector<qsizetype> _screen_starts(const BreakPlan& plan, int max_lines,
                                      const SpokenTimes& times) {
  const TextRange whole = plan.trimmed(0, plan.size());
  if (whole.begin >= whole.end) return {};
  std::vector<qsizetype> nodes{whole.begin};
  std::vector<const BreakPlan::Place*> at{nullptr};
  for (const BreakPlan::Place& place : plan.places()) {
    if (place.at > whole.begin && place.at < whole.end) {
      nodes.push_back(place.at);
      at.push_back(&place);
    }
  }
  nodes.push_back(plan.size());
  at.push_back(nullptr);
  const size_t m = nodes.size();
  const double line_width = plan.max_width();
  const double screen_width = line_width * std::max(1, max_lines);

  // The furthest node a line starting at node `a` reaches, taking as much as fits.
  std::vector<size_t> reach(m, 0);
  for (size_t a = 0; a + 1 < m; ++a) {
    size_t next = a + 1;
    while (next + 1 < m && plan.width(nodes[a], nodes[next + 1]) <= line_width) ++next;
    reach[a] = next;
  }
  const auto start_time = [&](size_t k) {
    return k + 1 == m ? times.end_ms() : times.start_of(nodes[k]);
  };
  // A screen costs one, more when it is far from full, and more when it is gone in under a
  // second; where it ends costs after the kind of place.
  const auto screen_cost = [&](size_t a, size_t b) {
    const double fill = std::min(1.0, plan.width(nodes[a], nodes[b]) / screen_width);
    double cost = 1.0 + 1.5 * (1.0 - fill) * (1.0 - fill);
    const int64_t shown_ms = start_time(b) - start_time(a);
    if (shown_ms < 1000) cost += (1000 - std::max<int64_t>(0, shown_ms)) / 1000.0;
    return cost;
  };
  const auto boundary_cost = [&](size_t k) {
    const BreakPlan::Place& place = *at[k];
    const bool pause = times.pause_before(place.at);
    double cost = 0;
    switch (place.kind) {
      case BreakKind::Sentence:
        cost = 0.0;
        break;
      case BreakKind::Clause:
        cost = pause ? 0.0 : 0.15;
        break;
      case BreakKind::Word:
        cost = pause ? 0.3 : 0.8;
        break;
      case BreakKind::Split:
        cost = 3.0;
        break;
    }
    return cost + (place.fragment ? 0.6 : 0.0);
  };

  const double inf = std::numeric_limits<double>::infinity();
  for (const bool allow_lone : {false, true}) {
    std::vector<double> best(m, inf);
    std::vector<size_t> back(m, 0);
    best[0] = 0;
    for (size_t a = 0; a + 1 < m; ++a) {
      if (best[a] == inf) continue;
      size_t line_start = a, lines = 1;
      for (size_t b = a + 1; b < m; ++b) {
        while (plan.width(nodes[line_start], nodes[b]) > line_width && reach[line_start] < b) {
          line_start = reach[line_start];
          ++lines;
        }
        if (lines > size_t(std::max(1, max_lines))) break;
        const bool whole_text = a == 0 && b + 1 == m;
        if (!allow_lone && !whole_text && plan.shown(nodes[a], nodes[b]) <= 2) continue;
        const double c = best[a] + screen_cost(a, b) + (b + 1 < m ? boundary_cost(b) : 0.0);
        if (c < best[b]) {
          best[b] = c;
          back[b] = a;
        }
      }
    }
    if (best[m - 1] == inf) continue;
    std::vector<qsizetype> starts;
    for (size_t k = back[m - 1]; k > 0; k = back[k]) starts.insert(starts.begin(), nodes[k]);
    return starts;
  }
  return {};
}

}  // namespace vq
