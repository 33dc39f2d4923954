// The ffmpeg command line of a render: background source, subtitles, title card, music and the
// encoder's settings.
#include <QFileInfo>

#include "video/title_card.h"
#include "video/video_renderer.h"

namespace vq {

namespace {

constexpr int kFrameRate = 30;

QString seconds(int64_t ms) {
  return QStringLiteral("%1.%2").arg(ms / 1000).arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

bool moving(const VideoJob& job) {
  return !job.bg_video.isEmpty();
}

}  // namespace

QString video_encoding_key(VideoEncoding encoding) {
  switch (encoding) {
    case VideoEncoding::Fast:
      return QStringLiteral("fast");
    case VideoEncoding::High:
      return QStringLiteral("high");
    case VideoEncoding::Balanced:
      break;
  }
  return QStringLiteral("balanced");
}

std::optional<VideoEncoding> video_encoding_from_key(const QString& key) {
  const QString k = key.trimmed().toLower();
  for (const VideoEncoding e :
       {VideoEncoding::Fast, VideoEncoding::Balanced, VideoEncoding::High}) {
    if (k == video_encoding_key(e)) return e;
  }
  return std::nullopt;
}

QString video_encoding_display(VideoEncoding encoding) {
  return QString::fromUtf16(VIDEO_ENCODING_DISPLAY[static_cast<int>(encoding)]);
}

bool _holds_screens(const VideoJob& job) {
  return !moving(job) && job.encoding != VideoEncoding::High;
}

QStringList _encoder_args(VideoEncoding encoding, bool moving_background) {
  QStringList args{QStringLiteral("-c:v"), QStringLiteral("libx264")};
  const auto preset = [&args](const char* name) {
    args << QStringLiteral("-preset") << QString::fromLatin1(name);
  };
  const auto quality = [&args](const char* mode, int value) {
    args << QString::fromLatin1(mode) << QString::number(value);
  };
  if (moving_background) {
    switch (encoding) {
      case VideoEncoding::Fast:
        preset("ultrafast"), quality("-crf", 26);
        break;
      case VideoEncoding::Balanced:
        preset("veryfast"), quality("-crf", 23);
        break;
      case VideoEncoding::High:
        preset("medium"), quality("-crf", 20);
        break;
    }
  } else {
    // Nearly every block of a still background repeats the one before, so the analysis the
    // slower presets spend buys nothing; a fixed quantiser saves the rate control's look at
    // every frame. Key frames are rare: each costs a whole picture.
    switch (encoding) {
      case VideoEncoding::Fast:
        preset("ultrafast"), quality("-qp", 24);
        break;
      case VideoEncoding::Balanced:
        preset("ultrafast"), quality("-qp", 20);
        break;
      case VideoEncoding::High:
        preset("medium"), quality("-crf", 20);
        break;
    }
    args << QStringLiteral("-g") << QString::number(20 * kFrameRate);
  }
  args << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
  return args;
}

QStringList _render_ffmpeg_args(const VideoJob& job, const RenderAssets& assets, const QString& out,
                                std::optional<int64_t> still_at_ms) {
  QStringList args{QStringLiteral("-y")};
  QStringList graph;
  int next_input = 0;

  // The background, as a 30 fps stream at pad vq_bg.
  if (!job.bg_video.isEmpty()) {
    args << QStringLiteral("-stream_loop") << QStringLiteral("-1") << QStringLiteral("-i")
         << job.bg_video;
    graph << QStringLiteral("[%1:v:0]fps=%2[vq_clip]").arg(next_input++).arg(kFrameRate);
    graph << background_fit_filter(QStringLiteral("vq_clip"), job.size, job.bg_fit,
                                   QStringLiteral("vq_fitted"), false);
    graph << QStringLiteral("[vq_fitted]format=yuv420p[vq_bg]");
  } else if (!assets.picture_list.isEmpty()) {
    args << QStringLiteral("-f") << QStringLiteral("concat") << QStringLiteral("-i")
         << assets.picture_list;
    // The pictures are turned into the video's format once each; the frames between their
    // turns repeat them.
    graph
        << QStringLiteral("[%1:v:0]format=yuv420p,fps=%2[vq_bg]").arg(next_input++).arg(kFrameRate);
  } else if (!assets.picture.isEmpty()) {
    args << QStringLiteral("-framerate") << QString::number(kFrameRate) << QStringLiteral("-i")
         << assets.picture;
    // Decoded and converted once, then held: the loop repeats the frame without decoding it.
    graph << QStringLiteral(
                 "[%1:v:0]format=yuv420p,loop=loop=-1:size=1:start=0,setpts=N/%2/TB[vq_bg]")
                 .arg(next_input++)
                 .arg(kFrameRate);
  } else {
    args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
         << _color_source(job.size, job.bg_color);
    graph << QStringLiteral("[%1:v:0]null[vq_bg]").arg(next_input++);
  }

  QString picture = QStringLiteral("vq_bg");
  if (!assets.cover.isEmpty()) {
    args << QStringLiteral("-i") << assets.cover;
    graph << QStringLiteral(
                 "[vq_bg][%1:v:0]overlay=x=(W-w)/2:y=H/2-h-H/40:enable='lt(t,%2)'[vq_covered]")
                 .arg(next_input++)
                 .arg(seconds(kTitleCardMs));
    picture = QStringLiteral("vq_covered");
  }
  QString subtitles =
      QStringLiteral("[%1]").arg(picture) + _subtitle_filter(assets.subtitles, job.fontfile);
  if (!assets.title.isEmpty()) {
    subtitles += u",subtitles='" + _ffmpeg_escape_path(assets.title) + u'\'';
    if (!job.fontfile.isEmpty()) {
      subtitles += u":fontsdir='" + _ffmpeg_escape_path(QFileInfo(job.fontfile).path()) + u'\'';
    }
  }
  // Over a still background a screen is drawn once and held: frames equal to the one before
  // are not encoded again (a frame still goes out at least every sixth of a second, so that
  // seeking and the last picture stay close to the sound).
  // The encoder then works for the screens, not for the length. "高质量" keeps every frame,
  // for editors that want a constant frame rate.
  const bool held = !still_at_ms && _holds_screens(job);
  if (held) subtitles += QStringLiteral(",mpdecimate=hi=1:lo=1:frac=0:max=5");
  graph << subtitles + QStringLiteral("[vq_v]");

  const bool sound = !still_at_ms && !job.audio_mp3.isEmpty();
  QString audio_map;
  if (sound) {
    const int voice = next_input++;
    args << QStringLiteral("-i") << job.audio_mp3;
    audio_map = QStringLiteral("%1:a:0").arg(voice);
    if (assets.music) {
      args += looped_music_input(job.music.file);
      graph << music_mix_filter(audio_map, QStringLiteral("%1:a:0").arg(next_input++),
                                *assets.music, QStringLiteral("vq_a"));
      audio_map = QStringLiteral("[vq_a]");
    }
  }

  args << QStringLiteral("-filter_complex") << graph.join(u';') << QStringLiteral("-map")
       << QStringLiteral("[vq_v]");
  if (still_at_ms) {
    if (*still_at_ms > 0) args << QStringLiteral("-ss") << seconds(*still_at_ms);
    // Without -update the image writer reads "%d" in the name as a frame-number pattern.
    args << QStringLiteral("-frames:v") << QStringLiteral("1") << QStringLiteral("-update")
         << QStringLiteral("1") << QStringLiteral("-f") << QStringLiteral("image2")
         << QStringLiteral("-c:v") << QStringLiteral("png") << out;
    return args;
  }
  if (sound) args << QStringLiteral("-map") << audio_map;
  args << QStringLiteral("-t") << _duration_text(assets.length_ms);
  if (held) {
    args << QStringLiteral("-fps_mode") << QStringLiteral("vfr")
         << QStringLiteral("-force_key_frames") << QStringLiteral("expr:gte(t,n_forced*10)");
  } else {
    args << QStringLiteral("-r") << QString::number(kFrameRate);
  }
  args += _encoder_args(job.encoding, moving(job));
  // Held frames may end the picture a little before the sound: the sound keeps its length.
  // At the encoder's default rate a peaky voice comes out well above the loudness ceiling the
  // MP3 keeps; at 128 kbit/s it stays within a few tenths of a decibel of it.
  if (sound)
    args << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a")
         << QStringLiteral("128k");
  if (sound && !held) args << QStringLiteral("-shortest");
  args << QStringLiteral("-progress") << QStringLiteral("pipe:1") << QStringLiteral("-nostats")
       << QStringLiteral("-f") << QStringLiteral("mp4") << out;
  return args;
}

}  // namespace vq
