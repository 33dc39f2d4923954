/*
 * Builds a complete ASS script with a single event that shows the title. SubtitleLayout breaks the
 * title at ever smaller sizes until it fits, and the size, lines and font of the last try go into
 * the script. The text is written after the style and event format that it depends on.
 */
#include "video/title_card.h"

#include <algorithm>
#include <cmath>

#include "video/subtitle_layout.h"
#include "video/subtitle_script.h"
#include "video/video_renderer.h"

namespace vq {

namespace {

constexpr int kMaxTitleLines = 3;
constexpr double kTitleScale = 1.8;  // against the subtitles' letters

}  // namespace

QString title_card_script(const QString& title, const QSize& size, const QString& fontfile,
                          const SubtitleStyle& style, bool below_cover) {
  SubtitleStyle title_style;
  // A missing, zero or negative size counts as 48, which also sets the outline to 4 and the first
  // title size to 86.
  const int subtitle_px = style.fontsize && *style.fontsize > 0 ? *style.fontsize : 48;
  title_style.outline = std::max(2, subtitle_px / 12);
  title_style.max_lines = kMaxTitleLines;
  // The largest letters, from 1.8 times the subtitles' down to their own size, at which the
  // title takes no more than three lines.
  int px = static_cast<int>(std::lround(subtitle_px * kTitleScale));
  QStringList lines;
  QString family;
  // From 48 the sizes tried are 86, 73, 62, 52 and 48. At the subtitles' own size the loop ends
  // even if the title still takes more than three lines.
  for (;;) {
    title_style.fontsize = px;
    const SubtitleLayout layout(size, fontfile, title_style);
    lines = layout.lines(title);
    family = _style_safe_name(layout.look().font_name) ? layout.look().font_name
                                                       : QStringLiteral("Arial");
    if (lines.size() <= kMaxTitleLines || px <= subtitle_px) break;
    px = std::max(subtitle_px, static_cast<int>(px * 0.85));
  }
  const QString primary =
      _hex_to_ass_color(style.primary_color.value_or(QStringLiteral("#FFFFFF")));
  const QString outline =
      _hex_to_ass_color(style.outline_color.value_or(QStringLiteral("#000000")));
  const int side = static_cast<int>(std::ceil(size.width() * SubtitleLayout::kSideMarginShare));
  // Numpad alignment: 5 in the middle, 8 at the top with the margin pushing it below the middle.
  const int alignment = below_cover ? 8 : 5;
  // Alignment 8 measures the margin from the top edge: a height of 1080 gives 540 + 27 = 567.
  const int margin_v = below_cover ? size.height() / 2 + size.height() / 40 : 0;
  // The head ends with the style format, so the Title style has to follow it before [Events] opens
  // the next section.
  QString script = ass_script_head(size);
  script += QStringLiteral(
                "Style: Title,%1,%2,%3,%3,%4,&H80000000,-1,0,0,0,100,100,0,0,1,%5,%6,%7,"
                "%8,%8,%9,1\n")
                .arg(family)
                .arg(px)
                .arg(primary, outline)
                .arg(*title_style.outline)
                .arg(std::max(1, px / 24))
                .arg(alignment)
                .arg(side)
                .arg(margin_v);
  script += QStringLiteral(
      "\n[Events]\n"
      "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n");
  // The zero margins leave the style's own in force. The fade takes 300 ms in and 500 ms out, so
  // the title is fully opaque from 300 to 2500 ms.
  script += QStringLiteral("Dialogue: 1,%1,%2,Title,,0,0,0,,{\\fad(300,500)}")
                .arg(_ass_time(0), _ass_time(kTitleCardMs));
  script += _ass_dialogue_text(lines) + u'\n';
  return script;
}

}  // namespace vq
