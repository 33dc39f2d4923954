// Subtitle video benchmark: a 60-second narration with 20 Chinese cues is rendered at 1080x1920
// in the main window's default style, then one preview frame at the same size. Prints the
// time the subtitle layout takes beside the render's, the real-time factor (seconds of video
// per second of wall time) and the peak resident memory of this process and of the largest
// ffmpeg child.
//
// Then the backgrounds and music at 1080x1920 and 1920x1080: a solid colour, a still picture
// and a moving clip, each without and with music, with the real-time factor and the size of
// each MP4; the solid colour and the picture are also encoded with x264's default settings
// (what every video used before) for the PSNR of the new picture against that one.
//
//   video_render [seconds]   narration length, default 60
#include <sys/resource.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string_view>
#include <vector>

#include "audio/audio_clip.h"
#include "batch/run_snapshot.h"
#include "video/background.h"
#include "video/subtitle_layout.h"
#include "video/video_renderer.h"

namespace {

// The window's defaults, as a run with an untouched window would build them.
vq::SubtitleStyle window_default_style() {
  return vq::_collect_style_from_snapshot(vq::RunSnapshot{});
}

long peak_kib(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}

// CPU seconds used so far by finished children: a figure that holds on a busy machine too.
double children_cpu_s() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto s = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

// Runs ffmpeg with `args`; its error output, or nothing when it failed to start.
QString ffmpeg(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-hide_banner")} + args);
  if (!p.waitForStarted() || !p.waitForFinished(-1)) return {};
  return QString::fromUtf8(p.readAllStandardError());
}

double seconds_of(const std::function<void()>& work) {
  QElapsedTimer timer;
  timer.start();
  work();
  return timer.nsecsElapsed() / 1e9;
}

// The mean PSNR of `mp4` against `reference` over every frame, in dB.
double psnr_db(const QString& mp4, const QString& reference) {
  const QString log = ffmpeg({QStringLiteral("-i"), mp4, QStringLiteral("-i"), reference,
                              QStringLiteral("-lavfi"), QStringLiteral("psnr"),
                              QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
  const auto match = QRegularExpression(QStringLiteral("average:([0-9.]+|inf)")).match(log);
  return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

// The command line of `job` with the video encoder of every earlier release: x264's defaults.
QStringList with_default_encoder(QStringList args) {
  const qsizetype from = args.indexOf(QStringLiteral("-c:v"));
  const qsizetype to = args.indexOf(QStringLiteral("-pix_fmt"));
  args.remove(from, to - from);
  args.insert(from, QStringLiteral("libx264"));
  args.insert(from, QStringLiteral("-c:v"));
  return args;
}

double mib(const QString& file) {
  return QFileInfo(file).size() / 1048576.0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;

  QTemporaryDir dir;
  const QString mp3 = dir.filePath(QStringLiteral("narration.mp3"));
  const QString mp4 = dir.filePath(QStringLiteral("narration_subtitled.mp4"));

  std::vector<int16_t> samples(static_cast<size_t>(seconds) * vq::AudioClip::kSampleRate);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 220.0 * double(i) / 48000));
  }
  vq::export_mp3(vq::AudioClip::from_samples(std::move(samples)), mp3);
  // Every fourth cue is a long paragraph that needs several screens, with a pause in it.
  std::vector<vq::TimedCue> cues;
  for (int i = 0; i * 3000 < seconds * 1000; ++i) {
    const long long start = i * 3000LL;
    const long long end = std::min<long long>((i + 1) * 3000LL, seconds * 1000LL);
    QString text = QStringLiteral("第%1句：这是一段用于测试字幕渲染速度的示例文字").arg(i + 1);
    if (i % 4 == 0) text = text.repeated(4);
    cues.push_back({start, end, text, {{start + 1400, start + 1600}}});
  }

  const QSize size(1080, 1920);
  QElapsedTimer timer;
  timer.start();
  std::size_t screens = 0;
  {
    // The same work the render does before ffmpeg starts.
    const vq::SubtitleLayout layout(size, QString(), window_default_style());
    const auto laid_out = layout.screens(cues);
    screens = laid_out.size();
    const QString script = layout.ass_script(laid_out);
    if (script.isEmpty()) return 1;
  }
  const double layout_s = timer.nsecsElapsed() / 1e9;

  const double cpu_before = children_cpu_s();
  timer.restart();
  vq::mux_audio_subtitles_to_video(mp3, cues, mp4, size, QStringLiteral("#111111"), QString(),
                                   window_default_style());
  const double video_s = timer.nsecsElapsed() / 1e9;
  const double video_cpu_s = children_cpu_s() - cpu_before;

  timer.restart();
  vq::render_preview_frame(dir.filePath(QStringLiteral("preview.png")),
                           QStringLiteral("预览字幕示例"), size, QStringLiteral("#111111"),
                           QString(), window_default_style());
  const double preview_s = timer.nsecsElapsed() / 1e9;

  std::printf("narration            %d s, %lld cues, 1080x1920, default style\n", seconds,
              static_cast<long long>(cues.size()));
  std::printf("subtitle layout      %.1f ms for %zu screens, %.3f %% of the render\n",
              layout_s * 1000, screens, 100 * layout_s / video_s);
  std::printf("video render         %.2f s wall, real-time factor %.2f\n", video_s,
              seconds / video_s);
  std::printf("ffmpeg CPU time      %.2f s (user + system, all threads)\n", video_cpu_s);
  std::printf("video size           %.1f MiB\n", QFileInfo(mp4).size() / 1048576.0);
  std::printf("preview frame        %.2f s wall\n", preview_s);
  std::printf("peak memory          this process %ld KiB, largest ffmpeg child %ld KiB\n",
              peak_kib(RUSAGE_SELF), peak_kib(RUSAGE_CHILDREN));
  // Backgrounds and music. A large photo-like picture (scaled once before the render), a
  // 12-second moving clip of another shape (looped) and 25 seconds of music (looped).
  const QString picture = dir.filePath(QStringLiteral("picture.png"));
  ffmpeg({QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
          QStringLiteral("gradients=size=4000x3000:nb_colors=5:seed=7,"
                         "drawgrid=width=250:height=250:thickness=6:color=white@0.5"),
          QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-update"),
          QStringLiteral("1"), picture});
  const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
  const QString music = dir.filePath(QStringLiteral("music.mp3"));
  ffmpeg({QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
          QStringLiteral("testsrc2=size=1280x720:rate=30:duration=12"), QStringLiteral("-c:v"),
          QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), clip});
  ffmpeg({QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
          QStringLiteral("sine=frequency=330:duration=25"), QStringLiteral("-c:a"),
          QStringLiteral("libmp3lame"), music});

  std::printf("\n%-10s %-9s %-7s %12s %10s\n", "size", "background", "music", "real-time", "MiB");
  for (const QSize frame : {QSize(1080, 1920), QSize(1920, 1080)}) {
    for (const char* background : {"solid", "picture", "clip"}) {
      for (const bool with_music : {false, true}) {
        vq::VideoJob job;
        job.audio_mp3 = mp3;
        job.cues = cues;
        job.out_mp4 = dir.filePath(QStringLiteral("bench.mp4"));
        job.size = frame;
        job.style = window_default_style();
        if (background == std::string_view("picture")) job.bg_image = picture;
        if (background == std::string_view("clip")) job.bg_video = clip;
        if (with_music) job.music.file = music;
        const double s = seconds_of([&job] { vq::render_video(job); });
        std::printf("%4dx%-5d %-10s %-7s %11.1fx %10.2f\n", frame.width(), frame.height(),
                    background, with_music ? "yes" : "no", seconds / s, mib(job.out_mp4));
      }
    }
  }

  // Against x264's defaults: the same frames encoded both ways, at 1080x1920.
  std::printf("\n%-10s %14s %14s %10s %10s %9s\n", "background", "new real-time", "old real-time",
              "new MiB", "old MiB", "PSNR dB");
  for (const char* background : {"solid", "picture"}) {
    vq::VideoJob job;
    job.audio_mp3 = mp3;
    job.cues = cues;
    job.size = size;
    job.style = window_default_style();
    vq::RenderAssets assets;
    assets.length_ms = seconds * 1000LL;
    assets.subtitles = dir.filePath(QStringLiteral("subtitles.ass"));
    {
      const vq::SubtitleLayout layout(size, QString(), job.style);
      QFile file(assets.subtitles);
      if (!file.open(QIODevice::WriteOnly)) return 1;
      file.write(layout.ass_script(layout.screens(cues)).toUtf8());
    }
    if (background == std::string_view("picture")) {
      job.bg_image = picture;
      assets.picture = dir.filePath(QStringLiteral("prepared.png"));
      vq::prepare_picture(picture, size, vq::BackgroundFit::Cover, assets.picture);
    }
    const QString fresh = dir.filePath(QStringLiteral("new.mp4"));
    const QString old = dir.filePath(QStringLiteral("old.mp4"));
    const QStringList args = vq::_render_ffmpeg_args(job, assets, fresh, std::nullopt);
    const double new_s = seconds_of([&args] { ffmpeg(args); });
    QStringList old_args = with_default_encoder(args);
    old_args.last() = old;
    const double old_s = seconds_of([&old_args] { ffmpeg(old_args); });
    std::printf("%-10s %13.1fx %13.1fx %10.2f %10.2f %9.1f\n", background, seconds / new_s,
                seconds / old_s, mib(fresh), mib(old), psnr_db(fresh, old));
  }
  return 0;
}
