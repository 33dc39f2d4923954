#include "video/subtitle_script.h"

#include <algorithm>
#include <map>

namespace vq {

namespace {

// One character of dialogue text. A word joiner after each backslash keeps "\N", "\h" and the
// like as the letters they are; braces would otherwise open and close override blocks.
void append_escaped(QString& out, QChar c) {
  if (c == u'\\') {
    out += QStringLiteral("\\\u2060");
  } else if (c == u'{') {
    out += QStringLiteral("\\{");
  } else if (c == u'}') {
    out += QStringLiteral("\\}");
  } else if (c == u'\r' || c == u'\n') {
    out += u' ';
  } else {
    out += c;
  }
}

QString style_line(const QString& name, const QString& font, int fontsize, const QString& primary,
                   const QString& secondary, const QString& outline_color, const QString& back,
                   int border_style, int outline, int alignment, int margin_h, int margin_v) {
  return QStringLiteral(
             "Style: %1,%2,%3,%4,%5,%6,%7,0,0,0,0,100,100,0,0,%8,%9,0,%10,%11,%11,%12,1\n")
      .arg(name, font)
      .arg(fontsize)
      .arg(primary, secondary, outline_color, back)
      .arg(border_style)
      .arg(outline)
      .arg(alignment)
      .arg(margin_h)
      .arg(margin_v);
}

// Centiseconds from `start_ms` to `ms`, rounded up: a highlight never comes before its voice.
int64_t centiseconds_after(int64_t start_ms, int64_t ms) {
  return (std::max<int64_t>(0, ms - start_ms) + 9) / 10;
}

}  // namespace

bool _style_safe_name(const QString& name) {
  return !name.isEmpty() && !name.contains(u',');
}

bool _tag_safe_name(const QString& name) {
  return !name.isEmpty() && !name.contains(u'\\') && !name.contains(u'{') && !name.contains(u'}');
}

QString ass_script_head(const QSize& picture) {
  return QStringLiteral(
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
      .arg(picture.width())
      .arg(picture.height());
}

QString _ass_header(const ScriptLook& look, bool measuring) {
  // A name the style cannot hold is given in each event instead; libass's own default stands
  // in until then.
  const QString font = _style_safe_name(look.font_name) ? look.font_name : QStringLiteral("Arial");
  QString header = ass_script_head(look.picture);
  // With karaoke the words are drawn in the secondary colour until they are spoken.
  const QString primary = look.karaoke ? look.highlight_color : look.text_color;
  if (measuring && look.box) {
    header += style_line(QStringLiteral("Default"), font, look.fontsize, primary, look.text_color,
                         QStringLiteral("&H00000000"), QStringLiteral("&H00000000"), 3,
                         look.box_pad, look.alignment, look.margin_h, look.margin_v);
  } else if (look.box) {
    // The box colour stays in OutlineColour, where libass's own boxes take it from.
    header += style_line(QStringLiteral("Default"), font, look.fontsize, primary, look.text_color,
                         look.box_color, look.box_color, 1, 0, look.alignment, look.margin_h,
                         look.margin_v);
  } else {
    header += style_line(QStringLiteral("Default"), font, look.fontsize, primary, look.text_color,
                         look.outline_color, look.outline_color, 1, look.outline, look.alignment,
                         look.margin_h, look.margin_v);
  }
  if (look.box) {
    header += style_line(QStringLiteral("Box"), font, look.fontsize, look.box_color, look.box_color,
                         look.box_color, look.box_color, 1, 0, 7, 0, 0);
  }
  header += QStringLiteral(
      "\n"
      "[Events]\n"
      "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n");
  return header;
}

QString _dialogue_text(const QString& text, const std::vector<TextRange>& lines,
                       const std::vector<FontRun>& runs, const std::vector<WordTiming>* words,
                       int64_t start_ms) {
  if (lines.empty()) return {};
  const qsizetype from = lines.front().begin, to = lines.back().end;
  // Override blocks, in order, before the character at each position.
  std::map<qsizetype, QString> tags;
  const auto tag = [&](qsizetype at, const QString& block) {
    tags[std::clamp(at, from, to)] += u'{' + block + u'}';
  };

  // A font block wherever the face changes, and at the start for a face other than the
  // style's. A face whose name cannot be written is left to libass's own choice.
  const FontRun* current = nullptr;
  for (const FontRun& run : runs) {
    if (run.end <= from || run.begin >= to) continue;
    const bool in_style = run.primary && _style_safe_name(run.name);
    if (current ? current->name != run.name : !in_style) {
      if (in_style) {
        tag(std::max(run.begin, from), QStringLiteral("\\fn"));
      } else if (_tag_safe_name(run.name)) {
        tag(std::max(run.begin, from), u"\\fn" + run.name);
      }
    }
    current = &run;
  }

  if (words) {
    // Syllables: each word from its start to its end, and before it whatever lies between it
    // and the word ahead, as a syllable of its own that lasts the quiet. Times count from the
    // event's start in rounded-up centiseconds, so that no highlight runs ahead of its voice.
    qsizetype position = from;
    int64_t elapsed = 0;
    for (const WordTiming& w : *words) {
      if (w.end <= from || w.begin >= to) continue;
      const int64_t word_start = std::max(elapsed, centiseconds_after(start_ms, w.start_ms));
      const int64_t word_end = std::max(word_start, centiseconds_after(start_ms, w.end_ms));
      if (w.begin > position || word_start > elapsed) {
        tag(position, QStringLiteral("\\k%1").arg(word_start - elapsed));
      }
      tag(std::max(w.begin, from), QStringLiteral("\\kf%1").arg(word_end - word_start));
      position = std::min(w.end, to);
      elapsed = word_end;
    }
    if (position < to) tag(position, QStringLiteral("\\k0"));
  }

  QString out;
  size_t line = 0;
  auto next_tag = tags.begin();
  for (qsizetype p = from; p < to; ++p) {
    while (line + 1 < lines.size() && p >= lines[line + 1].begin) {
      ++line;
      out += QStringLiteral("\\N");
    }
    for (; next_tag != tags.end() && next_tag->first <= p; ++next_tag) out += next_tag->second;
    if (p >= lines[line].begin && p < lines[line].end) append_escaped(out, text.at(p));
  }
  return out;
}

QString _box_drawing(const std::vector<QRect>& boxes) {
  // One drawing is rasterised as one shape, so overlapping rectangles add no second layer of
  // colour where lines meet. The top-left alignment puts its points on picture pixels.
  QString drawing = QStringLiteral("{\\an7\\pos(0,0)\\p1}");
  for (const QRect& box : boxes) {
    const int left = box.left(), top = box.top(), right = box.right() + 1,
              bottom = box.bottom() + 1;
    if (!drawing.endsWith(u'}')) drawing += u' ';
    drawing +=
        QStringLiteral("m %1 %2 l %3 %2 %3 %4 %1 %4").arg(left).arg(top).arg(right).arg(bottom);
  }
  return drawing;
}

QString _ass_dialogue_text(const QStringList& lines) {
  QStringList escaped;
  for (const QString& line : lines) {
    QString out;
    for (const QChar c : line) append_escaped(out, c);
    escaped.append(out);
  }
  return escaped.join(QStringLiteral("\\N"));
}

QString _ass_time(int64_t ms) {
  const int64_t cs = (std::max<int64_t>(0, ms) + 5) / 10;
  return QStringLiteral("%1:%2:%3.%4")
      .arg(cs / 360000)
      .arg(cs / 6000 % 60, 2, 10, QLatin1Char('0'))
      .arg(cs / 100 % 60, 2, 10, QLatin1Char('0'))
      .arg(cs % 100, 2, 10, QLatin1Char('0'));
}

QString _dialogue_line(int layer, int64_t start_ms, int64_t end_ms, const QString& style,
                       const QString& text) {
  return QStringLiteral("Dialogue: %1,%2,%3,%4,,0,0,0,,%5")
      .arg(layer)
      .arg(_ass_time(start_ms), _ass_time(end_ms), style, text);
}

}  // namespace vq
