#include "video/video_renderer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>

#include "audio/audio_clip.h"
#include "audio/launcher.h"
#include "common/file_errors.h"
#include "common/files.h"
#include "video/subtitle_layout.h"
#include "video/subtitle_timing.h"
#include "video/title_card.h"

namespace vq {

namespace {

const QString kFfmpeg = QStringLiteral("ffmpeg");

bool is_set(const std::optional<int>& value) {
  return value.has_value() && *value != 0;
}

bool is_set(const std::optional<QString>& value) {
  return value.has_value() && !value->isEmpty();
}

int hex_digit(QChar c) {
  if (c >= u'0' && c <= u'9') return c.unicode() - u'0';
  if (c >= u'a' && c <= u'f') return c.unicode() - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c.unicode() - u'A' + 10;
  return -1;
}

// Exactly two hexadecimal digits; a sign or a blank that a lenient parser would take is not.
int hex_pair(const QString& digits, qsizetype at, const QString& original) {
  const int high = hex_digit(digits[at]);
  const int low = hex_digit(digits[at + 1]);
  if (high < 0 || low < 0) {
    throw RenderError(QStringLiteral("颜色值无效：%1（应为 #RRGGBB）").arg(original));
  }
  return high * 16 + low;
}

QString hex2(int value) {
  return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

// libass reads force_style alignment in the legacy SubStation layout (1-3 bottom, 5-7 top,
// 9-11 middle), while the window hands over 8 for middle centre and 11 for top centre. Those
// two are translated; the bottom row means the same in both layouts.
int libass_alignment(int code) {
  switch (code) {
    case 8:
      return 10;
    case 11:
      return 6;
    default:
      return code;
  }
}

// The background colour becomes part of the lavfi source description, so anything beyond
// what a colour value can hold would change the filter graph itself.
void check_background_color(const QString& bg_color, const QString& value) {
  for (const QChar c : value) {
    const bool ok = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') ||
                    (c >= u'A' && c <= u'Z') || c == u'@' || c == u'.';
    if (!ok) throw RenderError(QStringLiteral("背景颜色无效：%1").arg(bg_color));
  }
}

QString display_command(const QStringList& arguments) {
  QStringList shown{kFfmpeg};
  for (const QString& arg : arguments) {
    shown.append(arg.contains(u' ') || arg.isEmpty() ? u'"' + arg + u'"' : arg);
  }
  return shown.join(u' ');
}

// Runs ffmpeg; with `progress`, the command line must ask for "-progress pipe:1", and each
// position it reports arrives as a fraction of `length_ms`.
void run_ffmpeg(const QString& what, const QStringList& arguments,
                const std::function<void(double)>& progress = {}, int64_t length_ms = 0) {
  OutputLineHandler on_line;
  if (progress && length_ms > 0) {
    on_line = [&progress, length_ms](const QByteArray& line) {
      static const QByteArray key = QByteArrayLiteral("out_time_us=");
      if (!line.startsWith(key)) return;
      bool ok = false;
      const qlonglong us = line.mid(key.size()).trimmed().toLongLong(&ok);
      if (ok && us >= 0) progress(std::clamp(us / (1000.0 * length_ms), 0.0, 1.0));
    };
  }
  const ProcessResult result = run_process(kFfmpeg, arguments, on_line);
  if (!result.crashed && result.exit_code == 0) return;
  const QString status = result.crashed ? QStringLiteral("ffmpeg 异常终止")
                                        : QStringLiteral("ffmpeg 退出码 %1").arg(result.exit_code);
  // A cause the user can act on (a full disk) leads the message instead of hiding in its tail.
  const std::optional<QString> cause = known_file_error(QString::fromUtf8(result.std_err));
  QString message = QStringLiteral("%1%2（%3）：%4")
                        .arg(what, cause ? QStringLiteral("：%1").arg(*cause) : QString(), status,
                             display_command(arguments));
  const QString tail = tail_lines(result.std_err);
  if (!tail.isEmpty()) message += u'\n' + tail;
  throw RenderError(message);
}

// An owner-only scratch folder, removed with everything in it when it goes out of scope.
class ScratchFolder {
 public:
  ScratchFolder() : folder_(scratch_dir_template()) {
    if (!folder_.isValid()) {
      throw RenderError(QStringLiteral("无法创建临时文件夹：%1").arg(folder_.errorString()));
    }
  }
  QString path(const QString& name) const {
    return QDir::toNativeSeparators(folder_.filePath(name));
  }

 private:
  QTemporaryDir folder_;
};

// Lays `cues` out for the picture and writes them as a subtitle script into `folder`.
QString write_laid_out_script(const ScratchFolder& folder, const QString& name,
                              const std::vector<TimedCue>& cues, const QSize& size,
                              const QString& fontfile, const std::optional<SubtitleStyle>& style) {
  QString script;
  try {
    const SubtitleLayout layout(size, fontfile, style.value_or(SubtitleStyle{}));
    script = layout.ass_script(layout.screens(cues));
  } catch (const RenderError&) {
    throw;
  } catch (const Error& e) {
    throw RenderError(e.message());
  }
  const QString path = folder.path(name);
  QFile file(path);
  const QByteArray content = script.toUtf8();
  if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.flush()) {
    throw RenderError(QStringLiteral("无法写入字幕文件：%1").arg(path));
  }
  return path;
}

}  // namespace

QString _hex_to_ass_color(const QString& hexstr, int alpha) {
  QString digits = hexstr.isEmpty() ? QStringLiteral("#FFFFFF") : hexstr;
  digits = digits.trimmed();
  if (digits.startsWith(u'#')) digits.remove(0, 1);
  if (digits.size() != 6) digits = QStringLiteral("FFFFFF");
  const int red = hex_pair(digits, 0, hexstr);
  const int green = hex_pair(digits, 2, hexstr);
  const int blue = hex_pair(digits, 4, hexstr);
  return u"&H" + hex2(std::clamp(alpha, 0, 255)) + hex2(blue) + hex2(green) + hex2(red);
}

int _ass_alpha_from_percent(int pct) {
  const int p = std::clamp(pct, 0, 100);
  // nearbyint rounds in the default mode, to nearest with ties to even.
  return static_cast<int>(std::nearbyint(255.0 * (p / 100.0)));
}

namespace {

// A text made safe to stand inside a single-quoted ffmpeg filter argument.
QString escape_quoted_value(QString text) {
  // Inner level, read by the filter's option parser: backslash, colon and quote are special;
  // '=' is too, because the unnamed first option would otherwise be read as "key=value".
  text.replace(u'\\', QStringLiteral("\\\\"));
  text.replace(u':', QStringLiteral("\\:"));
  text.replace(u'\'', QStringLiteral("\\'"));
  text.replace(u'=', QStringLiteral("\\="));
  // The option parser also drops blanks at either end of a value.
  if (!text.isEmpty() && text.back().isSpace()) text.insert(text.size() - 1, u'\\');
  if (!text.isEmpty() && text.front().isSpace()) text.prepend(u'\\');
  // Outer level, read by the filter-graph parser: the caller wraps the text in single quotes,
  // so a quote must close the quoted run, stand escaped on its own, and reopen it.
  text.replace(u'\'', QStringLiteral("'\\''"));
  return text;
}

}  // namespace

QString _ffmpeg_escape_path(const QString& p) {
  return escape_quoted_value(QDir::toNativeSeparators(p));
}

QString _fontname_entry(const QString& family) {
  // ffmpeg splits force_style at every comma and libass splits each entry at its last '=',
  // neither with any escape, and libass reads a leading '@' as a request for vertical text.
  // Such a family is left out, and the subtitles keep the renderer's default font.
  const QString name = family.trimmed();
  if (name.isEmpty() || name.startsWith(u'@')) return {};
  for (const QChar c : name) {
    if (c == u',' || c == u'=' || c.category() == QChar::Other_Control) return {};
  }
  return u",Fontname=" + escape_quoted_value(name);
}

QString _build_force_style(const SubtitleStyle& style) {
  QStringList entries;
  const bool box_mode = style.box.value_or(false);
  const int box_alpha = _ass_alpha_from_percent(style.box_alpha.value_or(40));
  const QString box_color = is_set(style.box_color) ? *style.box_color : QStringLiteral("#000000");

  if (is_set(style.fontsize)) entries << QStringLiteral("Fontsize=%1").arg(*style.fontsize);
  if (is_set(style.primary_color)) {
    entries << u"PrimaryColour=" + _hex_to_ass_color(*style.primary_color, 0);
  }
  // libass paints the opaque box of BorderStyle=3 in the outline colour, so in box mode that
  // entry carries the box colour and its transparency.
  if (box_mode) {
    entries << u"OutlineColour=" + _hex_to_ass_color(box_color, box_alpha);
  } else if (is_set(style.outline_color)) {
    entries << u"OutlineColour=" + _hex_to_ass_color(*style.outline_color, 0);
  }
  if (is_set(style.alignment)) {
    entries << QStringLiteral("Alignment=%1").arg(libass_alignment(*style.alignment));
  }
  if (style.margin_v) entries << QStringLiteral("MarginV=%1").arg(std::max(0, *style.margin_v));

  if (box_mode) {
    entries << QStringLiteral("BorderStyle=3");
    entries << u"BackColour=" + _hex_to_ass_color(box_color, box_alpha);
    entries << QStringLiteral("Outline=%1").arg(std::max(0, style.box_pad.value_or(8)));
  } else {
    entries << QStringLiteral("BorderStyle=1");
    if (style.outline) entries << QStringLiteral("Outline=%1").arg(std::max(0, *style.outline));
  }
  entries << QStringLiteral("Shadow=0");
  return entries.join(u',');
}

QString _color_source(const QSize& size, const QString& bg_color) {
  QString color = bg_color.isEmpty() ? QStringLiteral("#000000") : bg_color;
  while (color.startsWith(u'#')) color.remove(0, 1);
  check_background_color(bg_color, color);
  return QStringLiteral("color=size=%1x%2:rate=30:color=0x%3")
      .arg(size.width())
      .arg(size.height())
      .arg(color);
}

QString _subtitle_filter(const QString& script_file, const QString& fontfile) {
  // The laid-out script carries the whole style and the picture's own pixel scale; a
  // force_style would restyle its box drawings as text. The font's folder only makes its fonts
  // available; the script names the faces it was measured with.
  QString filter = u"subtitles='" + _ffmpeg_escape_path(script_file) + u'\'';
  if (!fontfile.isEmpty()) {
    filter += u":fontsdir='" + _ffmpeg_escape_path(QFileInfo(fontfile).path()) + u'\'';
  }
  return filter;
}

QString _duration_text(qint64 length_ms) {
  const qint64 ms = std::max<qint64>(1000, length_ms);
  return QStringLiteral("%1.%2").arg(ms / 1000).arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

void mux_audio_subtitles_to_video(const QString& audio_mp3, const std::vector<TimedCue>& cues,
                                  const QString& out_mp4, const QSize& size,
                                  const QString& bg_color, const QString& fontfile,
                                  const std::optional<SubtitleStyle>& style) {
  VideoJob job;
  job.audio_mp3 = audio_mp3;
  job.cues = cues;
  job.out_mp4 = out_mp4;
  job.size = size;
  job.bg_color = bg_color;
  job.fontfile = fontfile;
  job.style = style.value_or(SubtitleStyle{});
  render_video(job);
}

namespace {

// Everything a render needs besides the command line, made in its scratch folder: the laid-out
// subtitles, the title card, the pictures scaled once, and the music's plan.
RenderAssets make_assets(const VideoJob& job, const ScratchFolder& folder, int64_t length_ms,
                         bool with_sound) {
  // A file that went missing since the run was checked is named plainly, not by ffmpeg.
  const std::pair<QString, QString> files[] = {
      {QStringLiteral("背景图片"),
       job.bg_video.isEmpty() && job.bg_folder.isEmpty() ? job.bg_image : QString()},
      {QStringLiteral("背景视频"), job.bg_video},
      {QStringLiteral("封面图片"), job.cover_image},
      {QStringLiteral("背景音乐"), with_sound ? job.music.file : QString()},
  };
  for (const auto& [what, file] : files) {
    if (!file.isEmpty() && !QFileInfo(file).isFile()) {
      throw RenderError(QStringLiteral("%1不存在：%2").arg(what, QDir::toNativeSeparators(file)));
    }
  }
  const std::optional<SubtitleStyle> style = job.style;
  RenderAssets assets;
  assets.length_ms = length_ms;
  assets.subtitles = write_laid_out_script(
      folder, with_sound ? QStringLiteral("subtitles.ass") : QStringLiteral("preview.ass"),
      job.cues, job.size, job.fontfile, style);
  const auto write_text = [&folder](const QString& name, const QString& text) {
    const QString path = folder.path(name);
    QFile file(path);
    const QByteArray content = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() ||
        !file.flush()) {
      throw RenderError(QStringLiteral("无法写入临时文件：%1").arg(path));
    }
    return path;
  };
  if (!job.cover_image.isEmpty()) {
    assets.cover = folder.path(QStringLiteral("cover.png"));
    const QSize box(job.size.width() * 3 / 5 / 2 * 2, job.size.height() * 7 / 20 / 2 * 2);
    prepare_picture(job.cover_image, box, BackgroundFit::Cover, assets.cover);
  }
  if (!job.title_card.trimmed().isEmpty()) {
    try {
      assets.title = write_text(QStringLiteral("title.ass"),
                                title_card_script(job.title_card, job.size, job.fontfile, job.style,
                                                  !assets.cover.isEmpty()));
    } catch (const RenderError&) {
      throw;
    } catch (const Error& e) {
      throw RenderError(e.message());
    }
  }
  if (job.bg_video.isEmpty() && !job.bg_folder.isEmpty()) {
    const QStringList pictures = background_pictures(job.bg_folder);
    if (pictures.isEmpty()) {
      throw RenderError(QStringLiteral("背景图片文件夹里没有图片：%1")
                            .arg(QDir::toNativeSeparators(job.bg_folder)));
    }
    std::vector<SubtitleScreen> screens;
    if (pictures.size() > 1) {
      const SubtitleLayout layout(job.size, job.fontfile, job.style);
      screens = layout.screens(job.cues);
    }
    const std::vector<PictureTurn> turns =
        picture_turns(static_cast<int>(pictures.size()), job.cues, screens, length_ms);
    // Each picture is scaled once, however often it comes back; the list names them relative
    // to itself, so no path needs quoting in it.
    std::vector<bool> prepared(static_cast<size_t>(pictures.size()), false);
    QString list = QStringLiteral("ffconcat version 1.0\n");
    for (size_t i = 0; i < turns.size(); ++i) {
      const int index = turns[i].picture;
      const QString name = QStringLiteral("picture%1.png").arg(index);
      if (!prepared[static_cast<size_t>(index)]) {
        prepare_picture(pictures.at(index), job.size, job.bg_fit, folder.path(name));
        prepared[static_cast<size_t>(index)] = true;
      }
      const int64_t end = i + 1 < turns.size() ? turns[i + 1].start_ms : length_ms;
      list += QStringLiteral("file %1\nduration %2\n")
                  .arg(name, QString::number(std::max<int64_t>(1, end - turns[i].start_ms) / 1000.0,
                                             'f', 3));
    }
    // The last picture is named once more, so that its duration counts.
    list += QStringLiteral("file picture%1.png\n").arg(turns.back().picture);
    assets.picture_list = write_text(QStringLiteral("pictures.ffconcat"), list);
  } else if (job.bg_video.isEmpty() && !job.bg_image.isEmpty()) {
    assets.picture = folder.path(QStringLiteral("picture.png"));
    prepare_picture(job.bg_image, job.size, job.bg_fit, assets.picture);
  }
  if (with_sound && !job.music.file.isEmpty()) {
    assets.music = plan_music_mix(job.audio_mp3, job.music, length_ms, job.loudness_target_lufs);
  }
  return assets;
}

}  // namespace

void render_video(const VideoJob& job) {
  const int64_t length = decoded_length_ms(job.audio_mp3);
  const ScratchFolder folder;
  const RenderAssets assets = make_assets(job, folder, length, true);
  // ffmpeg writes beside the target and the result is renamed into place, so a failed or
  // interrupted render never leaves a truncated video under the final name.
  const QString temp = sibling_temp_path(job.out_mp4);
  try {
    run_ffmpeg(QStringLiteral("视频渲染失败"), _render_ffmpeg_args(job, assets, temp, std::nullopt),
               job.progress, std::max<int64_t>(1000, length));
  } catch (...) {
    QFile::remove(temp);
    throw;
  }
  if (!replace_file(temp, job.out_mp4)) {
    QFile::remove(temp);
    throw RenderError(QStringLiteral("无法写入视频文件：%1").arg(job.out_mp4));
  }
}

void render_video_frame(const VideoJob& job, const QString& out_png, int64_t at_ms) {
  const ScratchFolder folder;
  int64_t length = at_ms + 1000;
  for (const TimedCue& cue : job.cues) length = std::max<int64_t>(length, cue.end_ms);
  const RenderAssets assets = make_assets(job, folder, length, false);
  run_ffmpeg(QStringLiteral("预览渲染失败"),
             _render_ffmpeg_args(job, assets, out_png, std::max<int64_t>(0, at_ms)));
}

void render_preview_frame(const QString& out_png, const QString& text, const QSize& size,
                          const QString& bg_color, const QString& fontfile,
                          const std::optional<SubtitleStyle>& style) {
  VideoJob job;
  job.cues = {preview_cue(text)};
  job.size = size;
  job.bg_color = bg_color;
  job.fontfile = fontfile;
  job.style = style.value_or(SubtitleStyle{});
  render_video_frame(job, out_png);
}

}  // namespace vq
