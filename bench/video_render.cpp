// Subtitle video benchmark: a 60-second narration with 20 Chinese cues is rendered at 1080x1920
// in the main window's default style, then one preview frame at the same size. Prints the
// time the subtitle layout takes beside the render's, the real-time factor (seconds of video
// per second of wall time) and the peak resident memory of this process and of the largest
// ffmpeg child.
//
//   video_render [seconds]   narration length, default 60
#include <sys/resource.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <vector>

#include "audio/audio_clip.h"
#include "batch/run_snapshot.h"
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
  return 0;
}
