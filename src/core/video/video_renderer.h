#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "audio/music_mix.h"
#include "common/error.h"
#include "tts/timed_script.h"
#include "video/background.h"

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

// How much time the encoder spends on the picture. Still backgrounds (a colour, pictures) cost
// little at any choice; a moving clip is bounded by the encoder.
enum class VideoEncoding {
  Fast,      // "fast", 快速: the quickest, larger files
  Balanced,  // "balanced", 均衡: the default; a still background renders many times real time
  High,      // "high", 高质量: the encoder's careful settings, several times slower
};
QString video_encoding_key(VideoEncoding encoding);
std::optional<VideoEncoding> video_encoding_from_key(const QString& key);
// The window's names, in the order of its box.
inline constexpr const char16_t* VIDEO_ENCODING_DISPLAY[] = {u"快速", u"均衡", u"高质量"};
QString video_encoding_display(VideoEncoding encoding);

// One video to render: the narration, its cues and how the picture and the sound look.
struct VideoJob {
  QString audio_mp3;  // empty for a still frame: no sound
  std::vector<TimedCue> cues;
  QString out_mp4;
  QSize size = QSize(1080, 1920);
  QString bg_color = QStringLiteral("#111111");
  QString fontfile;  // empty: none
  SubtitleStyle style;
  // Behind the subtitles: a clip (looped, muted), else the pictures of a folder in turn, else
  // one picture, else the solid colour. Empty paths are not used.
  QString bg_image;
  QString bg_video;
  QString bg_folder;
  BackgroundFit bg_fit = BackgroundFit::Cover;
  // Music under the narration; none while its file is empty.
  MusicBed music;
  // With music, the sound track is brought to this integrated loudness (LUFS), the mix
  // measured as a whole; without music the narration keeps its own level.
  std::optional<double> loudness_target_lufs;
  VideoEncoding encoding = VideoEncoding::Balanced;
  // Shown large over the background for the first seconds; none when empty. A cover picture,
  // when given, stands above it for as long.
  QString title_card;
  QString cover_image;
  // How far the render is, 0 to 1, while ffmpeg works; on the rendering thread.
  std::function<void(double fraction)> progress;
};

// The ffmpeg command line for `job` once its scratch files are made, and what those are.
struct RenderAssets {
  QString subtitles;     // the laid-out subtitle script
  QString title;         // the title card's script; empty for none
  QString cover;         // the prepared cover picture; empty for none
  QString picture;       // the one prepared background picture; empty for none
  QString picture_list;  // the turns of several prepared pictures (ffconcat); empty for none
  std::optional<MusicMixPlan> music;
  int64_t length_ms = 0;
};
// Every argument after "ffmpeg". `still_at_ms` asks for the single frame at that time as a
// PNG, without sound, instead of the video.
QStringList _render_ffmpeg_args(const VideoJob& job, const RenderAssets& assets, const QString& out,
                                std::optional<int64_t> still_at_ms);
// The video encoder's settings: still backgrounds hold every pixel from frame to frame, so a
// fast preset with a fixed quantiser spends almost nothing on them and keeps the letters sharp.
QStringList _encoder_args(VideoEncoding encoding, bool moving_background);
// Whether the render sends only the frames that change (a still background, below "高质量").
bool _holds_screens(const VideoJob& job);

// Renders `job` into job.out_mp4 as mux_audio_subtitles_to_video does, with its background,
// music, encoding, title card and progress. Pictures are scaled once before the render; the
// music is measured against the narration first. Throws as mux_audio_subtitles_to_video.
void render_video(const VideoJob& job);

// The frame of `job` at `at_ms` (the first screen when 0) as a PNG at `out_png`: the same
// background, layout, style and title card as the video, without sound. Throws RenderError or
// ProgramNotFound.
void render_video_frame(const VideoJob& job, const QString& out_png, int64_t at_ms = 0);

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
