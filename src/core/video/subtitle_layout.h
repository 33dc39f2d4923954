#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

#include "tts/timed_script.h"
#include "video/subtitle_breaks.h"
#include "video/subtitle_script.h"

namespace vq {

struct SubtitleStyle;
class AssProbe;
class FontMeasure;

// What is on screen for one stretch of a cue: at most the style's number of lines.
struct SubtitleScreen {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  QStringList lines;
  qsizetype cue = 0;                     // index into the cues laid out
  std::vector<TextRange> line_ranges{};  // each line's place in the cue's text
  std::vector<WordTiming> words{};       // the words spoken on it, in narration time
  // As the video draws it: the dialogue text, and the boxes behind its lines.
  QString ass_text{};
  std::vector<QRect> boxes{};
  bool operator==(const SubtitleScreen&) const = default;
};

// The screens of one cue, before the renderer has seen them: each starts on the frame of its
// first word and lasts until the next one starts; the last lasts until the cue ends.
std::vector<SubtitleScreen> _time_screens(const TimedCue& cue, const std::vector<WordTiming>& words,
                                          const BreakPlan& plan, int max_lines, double em_px);

// The layout of cues in one picture size and subtitle style: line width from the picture
// width, the side margins and the border, text measured in the very fonts the renderer is
// told to draw with, and every screen drawn once by libass to confirm that it keeps clear of
// the side margins (a cue that does not is laid out again, narrower).
class SubtitleLayout {
 public:
  static constexpr int kDefaultMaxLines = 2;
  static constexpr double kSideMarginShare = 0.06;

  // Throws RenderError for a colour that is no colour.
  SubtitleLayout(const QSize& size, const QString& fontfile, const SubtitleStyle& style);
  ~SubtitleLayout();
  SubtitleLayout(const SubtitleLayout&) = delete;
  SubtitleLayout& operator=(const SubtitleLayout&) = delete;

  QStringList lines(const QString& text) const;
  std::vector<SubtitleScreen> screens(const std::vector<TimedCue>& cues) const;

  // An ASS script showing `screens` as laid out here: the picture's pixel scale, the style,
  // explicit line breaks and no automatic wrapping, a box drawn behind each screen in box
  // mode, and karaoke when it is on.
  QString ass_script(const std::vector<SubtitleScreen>& screens) const;

  int side_margin_px() const { return side_margin_px_; }
  double line_width_px() const { return line_width_px_; }
  const ScriptLook& look() const { return look_; }
  // The font files libass chose while confirming the layout, as "family -> file" lines.
  QStringList drawn_fonts() const;

 private:
  std::vector<SubtitleScreen> cue_screens(const TimedCue& cue, double line_width) const;
  // Draws `screen` as the video will; returns how far it reaches into the side margins (0
  // when it keeps clear) and keeps the boxes behind its lines.
  int confirm(SubtitleScreen& screen) const;
  AssProbe* probe() const;

  QSize size_;
  QString fonts_dir_;
  int max_lines_ = kDefaultMaxLines;
  int side_margin_px_ = 0;
  int border_px_ = 0;
  double line_width_px_ = 0;
  ScriptLook look_;
  std::unique_ptr<FontMeasure> measure_;
  mutable std::unique_ptr<AssProbe> probe_;
};

}  // namespace vq
