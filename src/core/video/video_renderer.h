#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "common/error.h"
#include "tts/timed_script.h"

namespace vq {

// A render that failed: the style could not be encoded, ffmpeg was missing or ended with an
// error, or the result could not be put in place.
class RenderError : public Error {
 public:
  using Error::Error;
};

// How burned-in subtitles look. Every field is optional; absent fields leave the renderer's
// own default in place. Sizes, margins and paddings are pixels of the video picture.
struct SubtitleStyle {
  std::optional<int> fontsize;
  std::optional<QString> primary_color;  // "#RRGGBB"
  std::optional<int> outline;            // pixels; outline mode only
  std::optional<QString> outline_color;  // "#RRGGBB"
  std::optional<int> margin_v;           // pixels
  std::optional<int> alignment;      // 1-3 bottom left/centre/right, 8 middle centre, 11 top centre
  std::optional<bool> box;           // a box behind the text instead of an outline
  std::optional<QString> box_color;  // "#RRGGBB"; default "#000000"
  std::optional<int> box_alpha;      // transparency percent, 0 opaque; default 40
  std::optional<int> box_pad;        // pixels between letters and box edge; default 8
  std::optional<int> max_lines;      // lines shown at once, 1-4; default 2
  // Karaoke: each word turns to the highlight colour as it is spoken.
  std::optional<bool> karaoke;
  std::optional<QString> highlight_color;  // "#RRGGBB"; default "#FFD700"
  bool operator==(const SubtitleStyle&) const = default;
};

// "#RRGGBB" plus an alpha (0 opaque .. 255 invisible) as an ASS colour "&HAABBGGRR". A text of
// the wrong length counts as white; six characters that are not hexadecimal throw RenderError.
QString _hex_to_ass_color(const QString& hexstr, int alpha = 0);

// 0..100 percent transparency as ASS alpha 0..255, rounded half to even.
int _ass_alpha_from_percent(int pct);

// A path made safe to stand inside a single-quoted ffmpeg filter argument.
QString _ffmpeg_escape_path(const QString& p);

// The libass force_style text for `style`; never empty.
QString _build_force_style(const SubtitleStyle& style);

// ",Fontname=<family>" for the end of a force_style text, escaped for its quoted filter
// argument; empty for a family that cannot stand there safely.
QString _fontname_entry(const QString& family);

// The pieces of the ffmpeg command lines, exposed so that they can be checked on their own.
QString _color_source(const QSize& size, const QString& bg_color);
QString _subtitle_filter(const QString& script_file, const QString& fontfile);
QString _duration_text(qint64 length_ms);
QStringList _video_ffmpeg_args(const QString& audio_mp3, const QString& srt_file,
                               const QString& out_mp4, qint64 length_ms, const QSize& size,
                               const QString& bg_color, const QString& fontfile);
QStringList _preview_ffmpeg_args(const QString& srt_file, const QString& out_png, const QSize& size,
                                 const QString& bg_color, const QString& fontfile);

// One video to render: the narration, its cues and how the picture looks.
struct VideoJob {
  QString audio_mp3;
  std::vector<TimedCue> cues;
  QString out_mp4;
  QSize size = QSize(1080, 1920);
  QString bg_color = QStringLiteral("#111111");
  QString fontfile;  // empty: none
  SubtitleStyle style;
  // How far the render is, 0 to 1, while it runs; on the rendering thread.
  std::function<void(double fraction)> progress;
};

// Renders `job` as mux_audio_subtitles_to_video does.
void render_video(const VideoJob& job);

// Renders the narration `audio_mp3` with the subtitles of `cues` burned in over a solid
// background into `out_mp4` (H.264 yuv420p at 30 fps, AAC). The cues are laid out to fit the
// picture (lines broken and balanced, long cues shown as several screens timed to their pauses)
// into a script in a private scratch folder that is removed afterwards. The file appears only
// when the render succeeded; an existing one is replaced. An empty `fontfile` means none; otherwise
// its family becomes the subtitle font (when it can be read and named) and the fonts in its folder
// join those the subtitle renderer can pick by name. Blocks until ffmpeg ends. Throws RenderError
// (style, ffmpeg failure), AudioError (narration unreadable) or ProgramNotFound (no ffmpeg on the
// search path); all derive from Error.
void mux_audio_subtitles_to_video(const QString& audio_mp3, const std::vector<TimedCue>& cues,
                                  const QString& out_mp4, const QSize& size = QSize(1080, 1920),
                                  const QString& bg_color = QStringLiteral("#111111"),
                                  const QString& fontfile = QString(),
                                  const std::optional<SubtitleStyle>& style = std::nullopt);

// Renders the first frame of such a video, with `text` laid out as the only subtitle, into
// `out_png`. Its scratch folder is removed whatever happens. Throws RenderError or
// ProgramNotFound.
void render_preview_frame(const QString& out_png,
                          const QString& text = QStringLiteral("预览字幕示例"),
                          const QSize& size = QSize(1080, 1920),
                          const QString& bg_color = QStringLiteral("#111111"),
                          const QString& fontfile = QString(),
                          const std::optional<SubtitleStyle>& style = std::nullopt);

}  // namespace vq
