#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "tts/timed_script.h"
#include "video/font_measure.h"
#include "video/subtitle_breaks.h"

namespace vq {

// How the subtitles of a script look, with every choice made and every colour in ASS form.
struct ScriptLook {
  QSize picture;
  QString font_name;  // the primary face, as libass finds it; empty: libass's default
  int fontsize = 16;
  QString text_color = QStringLiteral("&H00FFFFFF");
  QString highlight_color = QStringLiteral("&H0000D7FF");
  QString outline_color = QStringLiteral("&H00000000");
  int outline = 1;
  bool box = false;
  QString box_color = QStringLiteral("&H66000000");
  int box_pad = 8;
  int alignment = 2;  // numeric keypad layout
  int margin_h = 0;   // left and right
  int margin_v = 10;
  bool karaoke = false;
};

// Whether a face's name can be written in a style line, where a comma ends it, and in an
// override tag, where a backslash or a brace does.
bool _style_safe_name(const QString& name);
bool _tag_safe_name(const QString& name);

// The script's head: the picture's pixel scale, the styles ("Default" for the text, "Box" for
// the boxes drawn behind it) and the event format. For `measuring` the text style draws
// libass's own opaque box per line instead, so that the probe sees where the lines' boxes go.
// The script info and the style format every script of ours starts with, in the picture's
// pixels.
QString ass_script_head(const QSize& picture);
QString _ass_header(const ScriptLook& look, bool measuring = false);

// The dialogue text of `lines`, stretches of `text`: escaped so that override braces and
// backslash escapes show literally, lines joined with hard breaks, each stretch in a font
// other than the primary one named for libass, and with karaoke the syllables of `words`
// timed in centiseconds from `start_ms`, the quiet between them as empty syllables.
QString _dialogue_text(const QString& text, const std::vector<TextRange>& lines,
                       const std::vector<FontRun>& runs, const std::vector<WordTiming>* words,
                       int64_t start_ms);

// A vector drawing that fills `boxes` (picture pixels) as one shape: where boxes overlap, the
// colour is laid on once.
QString _box_drawing(const std::vector<QRect>& boxes);

// `lines` as ASS dialogue text: override braces and backslash escapes shown literally, lines
// joined with hard breaks.
QString _ass_dialogue_text(const QStringList& lines);

// "H:MM:SS.cc", rounded to the nearest hundredth.
QString _ass_time(int64_t ms);

// A "Dialogue:" line.
QString _dialogue_line(int layer, int64_t start_ms, int64_t end_ms, const QString& style,
                       const QString& text);

}  // namespace vq
