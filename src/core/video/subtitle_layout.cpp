#include "video/subtitle_layout.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <QStringView>
#include <algorithm>
#include <cmath>
#include <limits>

#include "video/font_measure.h"
#include "video/font_name.h"
#include "video/video_renderer.h"

namespace vq {

namespace {

// Marks that belong to the text before them: a line never starts with one.
constexpr char16_t CLOSING_PUNCT[] = u"，。！？；：、）》」』”’…〉】〕］｝〗〙〛・,.!?;:)]}｡､｣";
// Marks that belong to the text after them: a line never ends with one.
constexpr char16_t OPENING_PUNCT[] = u"（《「『“‘〈【〔［｛〖〘〚([{｢";
// Where a break between Chinese clauses reads best.
constexpr char16_t CLAUSE_PUNCT[] = u"，。！？；：、…";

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
  const icu::UnicodeString alias(false, reinterpret_cast<const UChar*>(text.utf16()),
                                 static_cast<int32_t>(text.size()));
  it->setText(alias);
  for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) {
    if (p > 0 && p < text.size()) positions.push_back(p);
  }
  return positions;
}

// Whether each position of `text` lies between two words, after the dictionary that ICU
// keeps for Chinese; true everywhere when there is no such dictionary.
std::vector<bool> word_boundaries(const QString& text) {
  std::vector<bool> edges(static_cast<size_t>(text.size()) + 1, false);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createWordInstance(icu::Locale::getChinese(), status));
  if (U_FAILURE(status)) return std::vector<bool>(edges.size(), true);
  const icu::UnicodeString alias(false, reinterpret_cast<const UChar*>(text.utf16()),
                                 static_cast<int32_t>(text.size()));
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

}  // namespace

std::vector<qsizetype> _break_positions(const QString& text) {
  const qsizetype n = text.size();
  std::vector<bool> allowed(static_cast<size_t>(n) + 1, false);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createLineInstance(icu::Locale::getChinese(), status));
  if (U_SUCCESS(status)) {
    const icu::UnicodeString alias(false, reinterpret_cast<const UChar*>(text.utf16()),
                                   static_cast<int32_t>(n));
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

namespace {

// Widths of ranges of one text, blanks at the end of a range left out.
class RangeWidth {
 public:
  RangeWidth(const QString& text, const std::vector<double>& advances)
      : prefix_(advances.size() + 1, 0.0), trimmed_end_(advances.size() + 1, 0) {
    for (size_t i = 0; i < advances.size(); ++i) prefix_[i + 1] = prefix_[i] + advances[i];
    for (size_t end = 0; end <= advances.size(); ++end) {
      size_t e = end;
      while (e > 0 && text.at(static_cast<qsizetype>(e - 1)).isSpace()) --e;
      trimmed_end_[end] = e;
    }
  }
  double operator()(qsizetype from, qsizetype to) const {
    const size_t end = std::max(trimmed_end_[static_cast<size_t>(to)], size_t(from));
    return prefix_[end] - prefix_[static_cast<size_t>(from)];
  }

 private:
  std::vector<double> prefix_;
  std::vector<size_t> trimmed_end_;
};

}  // namespace

QStringList _break_lines(const QString& text, const std::vector<double>& advances, double max_width,
                         double em_px) {
  const qsizetype n = text.size();
  if (n == 0) return {};
  const RangeWidth width(text, advances);

  // Line starts: 0, every break position, then the end. A piece between two starts that is
  // wider than a line is opened up between its characters, still never putting closing
  // punctuation first.
  std::vector<qsizetype> starts{0};
  {
    const std::vector<qsizetype> breaks = _break_positions(text);
    std::vector<qsizetype> coarse{0};
    coarse.insert(coarse.end(), breaks.begin(), breaks.end());
    coarse.push_back(n);
    std::vector<qsizetype> graphemes;
    for (size_t k = 0; k + 1 < coarse.size(); ++k) {
      const qsizetype from = coarse[k], to = coarse[k + 1];
      if (width(from, to) > max_width) {
        if (graphemes.empty()) graphemes = grapheme_positions(text);
        for (const qsizetype g : graphemes) {
          if (g > from && g < to && !in_set(CLOSING_PUNCT, text.at(g)) && !text.at(g).isSpace())
            starts.push_back(g);
        }
      }
      starts.push_back(to);
    }
  }
  const size_t m = starts.size();  // starts[m - 1] == n

  // The fewest lines: taking as much as fits on each line is optimal for that count.
  int lines_needed = 0;
  for (size_t at = 0; at + 1 < m;) {
    size_t next = at + 1;
    while (next + 1 < m && width(starts[at], starts[next + 1]) <= max_width) ++next;
    at = next;
    ++lines_needed;
  }

  // Among the ways to fill exactly that many lines without overflowing, the one with the
  // least sum of squared widths: the most even. A break after a clause mark earns a bonus
  // worth moving the break by about two characters; one inside a Chinese word costs about
  // as much as moving it by one.
  const double bonus = em_px > 0 ? 2.0 * (2 * em_px) * (2 * em_px) : 0.0;
  const double word_split = em_px > 0 ? 2.0 * em_px * em_px : 0.0;
  const std::vector<bool> word_edges = em_px > 0 ? word_boundaries(text) : std::vector<bool>{};
  const auto break_cost = [&](qsizetype pos) {
    if (pos >= n || bonus == 0) return 0.0;
    qsizetype before = pos - 1;
    while (before > 0 && text.at(before).isSpace()) --before;
    if (in_set(CLAUSE_PUNCT, text.at(before))) return -bonus;
    return word_edges[static_cast<size_t>(pos)] ? 0.0 : word_split;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const auto k_lines = static_cast<size_t>(lines_needed);
  std::vector<std::vector<double>> cost(k_lines + 1, std::vector<double>(m, inf));
  std::vector<std::vector<size_t>> from(k_lines + 1, std::vector<size_t>(m, 0));
  cost[0][0] = 0;
  for (size_t line = 1; line <= k_lines; ++line) {
    for (size_t end = 1; end < m; ++end) {
      for (size_t begin = end; begin-- > 0;) {
        if (cost[line - 1][begin] == inf) continue;
        const double w = width(starts[begin], starts[end]);
        // A single piece that cannot fit anywhere stands on a line of its own.
        if (w > max_width && begin + 1 != end) break;
        const double c = cost[line - 1][begin] + w * w + break_cost(starts[end]);
        if (c < cost[line][end]) {
          cost[line][end] = c;
          from[line][end] = begin;
        }
      }
    }
  }

  QStringList lines;
  size_t end = m - 1;
  for (size_t line = k_lines; line > 0; --line) {
    const size_t begin = from[line][end];
    lines.prepend(text.sliced(starts[begin], starts[end] - starts[begin]).trimmed());
    end = begin;
  }
  return lines;
}

namespace {

qsizetype shown_characters(const QStringList& lines) {
  qsizetype count = 0;
  for (const QString& line : lines) {
    for (const QChar c : line) {
      if (!c.isSpace() && !c.isLowSurrogate()) ++count;
    }
  }
  return count;
}

}  // namespace

std::vector<SubtitleScreen> _time_screens(const TimedCue& cue, const QStringList& lines,
                                          int max_lines) {
  const qsizetype per_screen_max = std::max(1, max_lines);
  const qsizetype count =
      std::max<qsizetype>(1, (lines.size() + per_screen_max - 1) / per_screen_max);
  // Lines spread as evenly as the screens allow, the fuller screens first.
  std::vector<SubtitleScreen> screens(static_cast<size_t>(count));
  const qsizetype base = lines.size() / count, extra = lines.size() % count;
  qsizetype next = 0;
  for (qsizetype s = 0; s < count; ++s) {
    const qsizetype take = base + (s < extra ? 1 : 0);
    screens[static_cast<size_t>(s)].lines = lines.mid(next, take);
    next += take;
  }

  const int64_t start = cue.start_ms, end = std::max(cue.start_ms, cue.end_ms);
  const int64_t duration = end - start;
  const qsizetype total = std::max<qsizetype>(1, shown_characters(lines));
  // A pause counts as near when it lies within half a screen's average time of the estimate;
  // the quiet that pads the clip's two ends is no place for a boundary.
  const int64_t reach = duration / count / 2;
  std::vector<const SilentSpan*> inner;
  for (const SilentSpan& span : cue.pauses) {
    if (span.start_ms > start && span.end_ms < end) inner.push_back(&span);
  }

  qsizetype shown = 0;
  int64_t previous = start;
  screens.front().start_ms = start;
  for (qsizetype s = 1; s < count; ++s) {
    shown += shown_characters(screens[static_cast<size_t>(s - 1)].lines);
    const int64_t estimate = start + duration * shown / total;
    int64_t boundary = estimate;
    int64_t best_distance = reach + 1;
    for (const SilentSpan* span : inner) {
      const int64_t middle = (span->start_ms + span->end_ms) / 2;
      if (middle <= previous) continue;
      const int64_t distance = estimate < span->start_ms ? span->start_ms - estimate
                               : estimate > span->end_ms ? estimate - span->end_ms
                                                         : 0;
      if (distance < best_distance) {
        best_distance = distance;
        boundary = middle;
      }
    }
    boundary = std::clamp(boundary, std::min(previous + 1, end), end);
    screens[static_cast<size_t>(s - 1)].end_ms = boundary;
    screens[static_cast<size_t>(s)].start_ms = boundary;
    previous = boundary;
  }
  screens.back().end_ms = end;
  return screens;
}

QString _ass_time(int64_t ms) {
  const int64_t cs = (std::max<int64_t>(0, ms) + 5) / 10;
  return QStringLiteral("%1:%2:%3.%4")
      .arg(cs / 360000)
      .arg(cs / 6000 % 60, 2, 10, QLatin1Char('0'))
      .arg(cs / 100 % 60, 2, 10, QLatin1Char('0'))
      .arg(cs % 100, 2, 10, QLatin1Char('0'));
}

QString _ass_dialogue_text(const QStringList& lines) {
  QStringList escaped;
  for (QString line : lines) {
    // A word joiner after each backslash keeps "\N", "\h" and the like as the letters they
    // are; braces would otherwise open and close override blocks.
    line.replace(u'\\', QStringLiteral("\\\u2060"));
    line.replace(u'{', QStringLiteral("\\{"));
    line.replace(u'}', QStringLiteral("\\}"));
    line.replace(u'\r', u' ');
    line.replace(u'\n', u' ');
    escaped.append(line);
  }
  return escaped.join(QStringLiteral("\\N"));
}

namespace {

const QString kDefaultFamily = QStringLiteral("Arial");
constexpr int kDefaultFontsize = 16;
constexpr int kDefaultOutline = 1;
constexpr int kDefaultBoxPad = 8;

// How far the renderer draws beyond the letters: the box padding in box mode, the outline
// otherwise.
int border_px(const SubtitleStyle& style) {
  if (style.box.value_or(false)) return std::max(0, style.box_pad.value_or(kDefaultBoxPad));
  return std::max(0, style.outline.value_or(kDefaultOutline));
}

}  // namespace

SubtitleLayout::SubtitleLayout(const QSize& size, const QString& fontfile,
                               const SubtitleStyle& style)
    : size_(size) {
  fontsize_ = style.fontsize && *style.fontsize > 0 ? *style.fontsize : kDefaultFontsize;
  max_lines_ = std::clamp(style.max_lines.value_or(kDefaultMaxLines), 1, 4);
  // The renderer uses the chosen file's family when the style can name it, its own default
  // family otherwise; measuring follows the same choice.
  QString measured_file;
  family_ = kDefaultFamily;
  if (!fontfile.isEmpty()) {
    if (const auto name = font_family_name(fontfile); name && !_fontname_entry(*name).isEmpty()) {
      family_ = name->trimmed();
      measured_file = fontfile;
    }
  }
  measure_ = std::make_unique<FontMeasure>(measured_file, family_, fontsize_);
  border_px_ = border_px(style);
  side_margin_px_ =
      std::max(static_cast<int>(std::ceil(size.width() * kSideMarginShare)), border_px_);
  line_width_px_ = std::max(1.0, size.width() - 2.0 * side_margin_px_ - 2.0 * border_px_);
}

SubtitleLayout::~SubtitleLayout() = default;

QStringList SubtitleLayout::lines(const QString& text) const {
  QString flat = text;
  for (QChar& c : flat) {
    if (c == u'\n' || c == u'\r' || c == u'\t') c = u' ';
  }
  flat = flat.trimmed();
  return _break_lines(flat, measure_->advances(flat), line_width_px_, fontsize_);
}

std::vector<SubtitleScreen> SubtitleLayout::screens(const std::vector<TimedCue>& cues) const {
  std::vector<SubtitleScreen> result;
  for (const TimedCue& cue : cues) {
    const QStringList cue_lines = lines(cue.text);
    if (cue_lines.isEmpty()) continue;
    for (SubtitleScreen& screen : _time_screens(cue, cue_lines, max_lines_)) {
      result.push_back(std::move(screen));
    }
  }
  return result;
}

QString SubtitleLayout::ass_script(const std::vector<SubtitleScreen>& screens) const {
  // The letters keep clear of the side margins by the layout's line width; the style's
  // margins only place left- and right-aligned text, past the border.
  const QString side = QString::number(side_margin_px_ + border_px_);
  QString script = QStringLiteral(
                       "[Script Info]\n"
                       "ScriptType: v4.00+\n"
                       "PlayResX: %1\n"
                       "PlayResY: %2\n"
                       "WrapStyle: 2\n"
                       "ScaledBorderAndShadow: yes\n"
                       "YCbCr Matrix: None\n"
                       "\n"
                       "[V4+ Styles]\n"
                       "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
                       "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, "
                       "ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
                       "MarginR, MarginV, Encoding\n")
                       .arg(size_.width())
                       .arg(size_.height());
  script += u"Style: Default," + family_ + u',' + QString::number(fontsize_) +
            u",&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1," +
            QString::number(kDefaultOutline) + u",0,2," + side + u',' + side + u",10,1\n";
  script += QStringLiteral(
      "\n"
      "[Events]\n"
      "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n");
  for (const SubtitleScreen& screen : screens) {
    script += QStringLiteral("Dialogue: 0,%1,%2,Default,,0,0,0,,")
                  .arg(_ass_time(screen.start_ms), _ass_time(screen.end_ms));
    script += _ass_dialogue_text(screen.lines);
    script += u'\n';
  }
  return script;
}

}  // namespace vq
