#include "video/subtitle_layout.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

#include "video/ass_probe.h"
#include "video/font_measure.h"
#include "video/subtitle_timing.h"
#include "video/video_renderer.h"

namespace vq {

namespace {

// libass's default family; the measure takes it when installed, else the sans-serif font.
const QString kDefaultFamily = QStringLiteral("Arial");
constexpr int kDefaultFontsize = 16;
constexpr int kDefaultOutline = 1;
constexpr int kDefaultBoxPad = 8;
constexpr int kDefaultMarginV = 10;
const QString kDefaultHighlight = QStringLiteral("#FFD700");
// Ink this close to a margin is the renderer's smoothing, not a letter past it.
constexpr int kToleranceRightPx = 1;
// How often a cue that reaches into the margins is laid out again, narrower.
constexpr int kMaxRetries = 3;

// The window's alignment codes in the keypad layout of an ASS style: 8 is the middle and 11
// the top centre there, which a style writes as 5 and 8.
int keypad_alignment(int code) {
  switch (code) {
    case 8:
      return 5;
    case 11:
      return 8;
    case 1:
    case 2:
    case 3:
      return code;
    default:
      return 2;
  }
}

QString color_or(const std::optional<QString>& color, const QString& fallback, int alpha = 0) {
  return _hex_to_ass_color(color && !color->isEmpty() ? *color : fallback, alpha);
}

// The text with its line breaks and tabs as blanks, each in its own place, so that word
// positions stay valid.
QString flat_text(const QString& text) {
  QString flat = text;
  for (QChar& c : flat) {
    if (c == u'\n' || c == u'\r' || c == u'\t') c = u' ';
  }
  return flat;
}

// libass draws a line's box in pieces wherever the colour of its letters changes; pieces
// side by side on one line become one box again.
std::vector<QRect> line_boxes(std::vector<QRect> pieces) {
  std::sort(pieces.begin(), pieces.end(), [](const QRect& a, const QRect& b) {
    return a.center().y() != b.center().y() ? a.center().y() < b.center().y() : a.left() < b.left();
  });
  std::vector<QRect> boxes;
  for (const QRect& piece : pieces) {
    if (!boxes.empty()) {
      QRect& line = boxes.back();
      const int shared =
          std::min(line.bottom(), piece.bottom()) - std::max(line.top(), piece.top());
      if (2 * shared > std::min(line.height(), piece.height())) {
        line |= piece;
        continue;
      }
    }
    boxes.push_back(piece);
  }
  return boxes;
}

}  // namespace

std::vector<SubtitleScreen> _time_screens(const TimedCue& cue, const std::vector<WordTiming>& words,
                                          const BreakPlan& plan, int max_lines, double em_px) {
  std::vector<SubtitleScreen> screens;
  const TextRange whole = plan.trimmed(0, plan.size());
  if (whole.begin >= whole.end) return screens;
  const SpokenTimes times(words, cue.start_ms, cue.end_ms);
  std::vector<qsizetype> bounds{whole.begin};
  for (const qsizetype at : _screen_starts(plan, max_lines, times)) bounds.push_back(at);
  bounds.push_back(plan.size());
  const QString& text = plan.text();
  for (size_t k = 0; k + 1 < bounds.size(); ++k) {
    SubtitleScreen screen;
    screen.line_ranges = _line_ranges(plan, bounds[k], bounds[k + 1], em_px);
    for (const TextRange& r : screen.line_ranges)
      screen.lines.append(text.sliced(r.begin, r.end - r.begin));
    for (const WordTiming& w : words) {
      if (w.begin < bounds[k + 1] && w.end > bounds[k]) screen.words.push_back(w);
    }
    screen.start_ms = _frame_start_ms(times.start_of(bounds[k]));
    screens.push_back(std::move(screen));
  }
  const int64_t end = std::max(cue.start_ms, cue.end_ms);
  for (size_t k = 0; k < screens.size(); ++k) {
    screens[k].end_ms = k + 1 < screens.size() ? screens[k + 1].start_ms : end;
    screens[k].end_ms = std::max(screens[k].end_ms, screens[k].start_ms);
  }
  return screens;
}

SubtitleLayout::SubtitleLayout(const QSize& size, const QString& fontfile,
                               const SubtitleStyle& style)
    : size_(size) {
  const int fontsize = style.fontsize && *style.fontsize > 0 ? *style.fontsize : kDefaultFontsize;
  max_lines_ = std::clamp(style.max_lines.value_or(kDefaultMaxLines), 1, 4);
  measure_ = std::make_unique<FontMeasure>(fontfile, kDefaultFamily, fontsize);
  // ffmpeg hands libass the chosen file's folder; the probe sees the same fonts.
  if (!fontfile.isEmpty()) fonts_dir_ = QFileInfo(fontfile).path();

  look_.picture = size;
  look_.font_name = measure_->primary_name();
  look_.fontsize = fontsize;
  look_.text_color = color_or(style.primary_color, QStringLiteral("#FFFFFF"));
  look_.karaoke = style.karaoke.value_or(false);
  look_.highlight_color = color_or(style.highlight_color, kDefaultHighlight);
  look_.outline_color = color_or(style.outline_color, QStringLiteral("#000000"));
  look_.outline = std::max(0, style.outline.value_or(kDefaultOutline));
  look_.box = style.box.value_or(false);
  look_.box_color = color_or(style.box_color, QStringLiteral("#000000"),
                             _ass_alpha_from_percent(style.box_alpha.value_or(40)));
  look_.box_pad = std::max(0, style.box_pad.value_or(kDefaultBoxPad));
  look_.alignment = keypad_alignment(style.alignment.value_or(2));
  look_.margin_v = std::max(0, style.margin_v.value_or(kDefaultMarginV));

  // How far the renderer draws beyond the letters: the box padding in box mode, the outline
  // otherwise.
  border_px_ = look_.box ? look_.box_pad : look_.outline;
  side_margin_px_ =
      std::max(static_cast<int>(std::ceil(size.width() * kSideMarginShare)), border_px_);
  line_width_px_ = std::max(1.0, size.width() - 2.0 * side_margin_px_ - 2.0 * border_px_);
  // The letters keep clear of the side margins by the layout's line width; the style's
  // margins only place left- and right-aligned text, past the border.
  look_.margin_h = side_margin_px_ + border_px_;
}

SubtitleLayout::~SubtitleLayout() = default;

AssProbe* SubtitleLayout::probe() const {
  if (!probe_) {
    probe_ = std::make_unique<AssProbe>(size_, fonts_dir_);
    probe_->set_header(_ass_header(look_, true));
  }
  return probe_->available() ? probe_.get() : nullptr;
}

QStringList SubtitleLayout::drawn_fonts() const {
  return probe_ ? probe_->font_choices() : QStringList();
}

QStringList SubtitleLayout::lines(const QString& text) const {
  const QString flat = flat_text(text);
  const BreakPlan plan(flat, measure_->advances(flat), line_width_px_);
  QStringList result;
  for (const TextRange& r : _line_ranges(plan, 0, flat.size(), look_.fontsize))
    result.append(flat.sliced(r.begin, r.end - r.begin));
  return result;
}

std::vector<SubtitleScreen> SubtitleLayout::cue_screens(const TimedCue& cue,
                                                        double line_width) const {
  const std::vector<WordTiming> words = cue_words(cue);
  const BreakPlan plan(cue.text, measure_->advances(cue.text), line_width, words);
  std::vector<SubtitleScreen> screens = _time_screens(cue, words, plan, max_lines_, look_.fontsize);
  const std::vector<FontRun> runs = measure_->runs(cue.text);
  for (SubtitleScreen& screen : screens) {
    screen.ass_text = _dialogue_text(cue.text, screen.line_ranges, runs,
                                     look_.karaoke ? &screen.words : nullptr, screen.start_ms);
  }
  return screens;
}

int SubtitleLayout::confirm(SubtitleScreen& screen) const {
  AssProbe* drawer = probe();
  if (!drawer) return 0;
  const std::vector<DrawnPiece> pieces =
      drawer->draw({_dialogue_line(1, 0, 3600000, QStringLiteral("Default"), screen.ass_text)}, 0);
  QRect drawn;
  screen.boxes.clear();
  for (const DrawnPiece& piece : pieces) {
    drawn |= piece.ink;
    if (look_.box && piece.border) screen.boxes.push_back(piece.ink);
  }
  screen.boxes = line_boxes(std::move(screen.boxes));
  if (drawn.isEmpty()) return 0;
  const int left_limit = side_margin_px_;
  const int right_limit = size_.width() - side_margin_px_;
  const int over = std::max(left_limit - drawn.left(), drawn.right() + 1 - right_limit);
  return over > kToleranceRightPx ? over : 0;
}

std::vector<SubtitleScreen> SubtitleLayout::screens(const std::vector<TimedCue>& cues) const {
  std::vector<SubtitleScreen> result;
  for (size_t c = 0; c < cues.size(); ++c) {
    TimedCue cue = cues[c];
    cue.text = flat_text(cue.text);
    double line_width = line_width_px_;
    std::vector<SubtitleScreen> screens;
    for (int attempt = 0; attempt <= kMaxRetries; ++attempt) {
      screens = cue_screens(cue, line_width);
      int over = 0;
      for (SubtitleScreen& screen : screens) over = std::max(over, confirm(screen));
      if (over == 0) break;
      line_width = std::max(1.0, line_width - 2.0 * over - 2.0);
    }
    for (SubtitleScreen& screen : screens) {
      screen.cue = static_cast<qsizetype>(c);
      result.push_back(std::move(screen));
    }
  }
  // A screen gives way to the next one, also across cues, when that starts on an earlier frame
  // than it would otherwise end.
  for (size_t k = 0; k + 1 < result.size(); ++k) {
    if (result[k].end_ms > result[k + 1].start_ms)
      result[k].end_ms = std::max(result[k].start_ms, result[k + 1].start_ms);
  }
  return result;
}

QString SubtitleLayout::ass_script(const std::vector<SubtitleScreen>& screens) const {
  QString script = _ass_header(look_);
  for (const SubtitleScreen& given : screens) {
    SubtitleScreen screen = given;
    if (screen.ass_text.isEmpty()) screen.ass_text = _ass_dialogue_text(screen.lines);
    if (look_.box && screen.boxes.empty()) confirm(screen);
    if (look_.box && !screen.boxes.empty()) {
      script += _dialogue_line(0, screen.start_ms, screen.end_ms, QStringLiteral("Box"),
                               _box_drawing(screen.boxes));
      script += u'\n';
    }
    script += _dialogue_line(1, screen.start_ms, screen.end_ms, QStringLiteral("Default"),
                             screen.ass_text);
    script += u'\n';
  }
  return script;
}

}  // namespace vq
