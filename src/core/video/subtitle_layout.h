#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

#include "tts/timed_script.h"

namespace vq {

struct SubtitleStyle;
class FontMeasure;

// What is on screen for one stretch of a cue: at most the style's number of lines.
struct SubtitleScreen {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  QStringList lines;
  bool operator==(const SubtitleScreen&) const = default;
};

// Where lines may begin in `text`: sorted indices strictly inside it. Line-break opportunities
// after the Unicode line breaking rules, opened between any two East Asian wide characters,
// and closed where a line would start with closing punctuation or end with opening
// punctuation.
std::vector<qsizetype> _break_positions(const QString& text);

// `text` in as few lines as fit `max_width` pixels, with those lines as nearly equal in width
// as the break positions allow. `advances` holds the width of each UTF-16 unit. A word wider
// than a whole line is broken between its characters. Lines carry no blanks at either end.
QStringList _break_lines(const QString& text, const std::vector<double>& advances, double max_width,
                         double em_px = 0);

// The cue's lines as consecutive screens of at most `max_lines` lines each, sharing the cue's
// time exactly: the first starts with the cue and the last ends with it. Each boundary falls
// in the middle of the quiet stretch nearest to where sharing the time by the screens'
// characters would put it, when one lies near enough; otherwise on that estimate.
std::vector<SubtitleScreen> _time_screens(const TimedCue& cue, const QStringList& lines,
                                          int max_lines);

// The layout of cues in one picture size and subtitle style: line width from the picture
// width, the side margins and the border, text measured in the font the renderer will use.
class SubtitleLayout {
 public:
  static constexpr int kDefaultMaxLines = 2;
  static constexpr double kSideMarginShare = 0.06;

  SubtitleLayout(const QSize& size, const QString& fontfile, const SubtitleStyle& style);
  ~SubtitleLayout();
  SubtitleLayout(const SubtitleLayout&) = delete;
  SubtitleLayout& operator=(const SubtitleLayout&) = delete;

  QStringList lines(const QString& text) const;
  std::vector<SubtitleScreen> screens(const std::vector<TimedCue>& cues) const;

  // An ASS script showing `screens` as laid out here: the picture's pixel scale, explicit line
  // breaks and no automatic wrapping.
  QString ass_script(const std::vector<SubtitleScreen>& screens) const;

  int side_margin_px() const { return side_margin_px_; }
  double line_width_px() const { return line_width_px_; }
  const QString& family() const { return family_; }

 private:
  QSize size_;
  QString family_;
  int fontsize_ = 0;
  int max_lines_ = kDefaultMaxLines;
  int side_margin_px_ = 0;
  int border_px_ = 0;
  double line_width_px_ = 0;
  std::unique_ptr<FontMeasure> measure_;
};

// `text` as ASS dialogue text: override braces and backslash escapes shown literally, lines
// joined with hard breaks.
QString _ass_dialogue_text(const QStringList& lines);

// "H:MM:SS.cc", rounded to the nearest hundredth.
QString _ass_time(int64_t ms);

}  // namespace vq
