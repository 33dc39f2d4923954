// Whole-pipeline benchmark: a TXT file of N sentences is segmented, spoken by an instant
// in-process backend that hands back prepared clips of mixed formats, joined with pauses and
// encoded to MP3 as the clips arrive (as a run does), and written as SRT. Each size runs in a
// fresh child process so its peak memory is its own.
//
//   pipeline            runs 100, 1,000, 10,000 and 100,000 sentences and prints a table
//   pipeline --max N    stops the table at N sentences
//   pipeline --size N   runs one size and prints
//                       "ms_total peak_kib narration_ms ms_segment ms_synthesis ms_mp3"
#include <sys/resource.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>

#include "audio/audio_clip.h"
#include "audio/narration_writer.h"
#include "text/segmentation.h"
#include "text/srt.h"
#include "tts/synthesis.h"

namespace {

QByteArray wav(int rate, int channels, int frames) {
  QByteArray b;
  auto u32 = [&b](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xff));
  };
  auto u16 = [&b](uint16_t v) { b.append(char(v & 0xff)).append(char(v >> 8)); };
  const uint32_t bytes = static_cast<uint32_t>(frames * channels * 2);
  b.append("RIFF");
  u32(36 + bytes);
  b.append("WAVEfmt ");
  u32(16);
  u16(1);
  u16(static_cast<uint16_t>(channels));
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate * channels * 2));
  u16(static_cast<uint16_t>(channels * 2));
  u16(16);
  b.append("data");
  u32(bytes);
  for (int i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 330.0 * i / rate));
    for (int c = 0; c < channels; ++c) u16(static_cast<uint16_t>(v));
  }
  return b;
}

QByteArray mp3(double seconds) {
  QTemporaryDir dir;
  const QString out = dir.filePath(QStringLiteral("c.mp3"));
  vq::export_mp3(vq::decode_bytes(wav(24000, 1, static_cast<int>(24000 * seconds))), out);
  QFile f(out);
  f.open(QIODevice::ReadOnly);
  return f.readAll();
}

// Answers at once with one of a few prepared files, as a fast service would.
class InstantBackend : public vq::BaseTTS {
 public:
  InstantBackend() : BaseTTS(QStringLiteral("InstantBackend"), {}, {}) {
    clips_ = {wav(16000, 1, 16000 * 45 / 100), wav(22050, 1, 22050 * 3 / 10), mp3(0.5),
              wav(44100, 2, 44100 * 35 / 100), wav(24000, 1, 24000 * 6 / 10)};
  }
  QString name() const override { return QStringLiteral("instant"); }
  void tts_to_file(const QString&, const QString& out_path) override {
    QFile f(out_path);
    f.open(QIODevice::WriteOnly);
    f.write(clips_[next_++ % clips_.size()]);
  }

 private:
  std::vector<QByteArray> clips_;
  size_t next_ = 0;
};

int run_one(int sentences) {
  QTemporaryDir dir;
  const QString txt = dir.filePath(QStringLiteral("script.txt"));
  {
    QFile f(txt);
    f.open(QIODevice::WriteOnly);
    for (int i = 0; i < sentences; ++i) {
      f.write(QStringLiteral("第%1句：今天天气很好，我们去公园散步吧。\n").arg(i).toUtf8());
    }
  }
  InstantBackend backend;
  QElapsedTimer timer;
  timer.start();
  const QStringList list = vq::sentences_from_txt(txt, 400);
  const qint64 t_seg = timer.elapsed();
  vq::NarrationWriter narration(dir.filePath(QStringLiteral("script.mp3")));
  vq::NarrationOptions options;
  options.pause_ms = 200;
  options.want_cue_pauses = true;  // as with a video
  const vq::NarrationResult result = vq::synthesize_narration(
      {&backend}, list, [&narration](const vq::AudioClip& clip) { narration.append(clip); },
      options);
  const qint64 t_syn = timer.elapsed();
  narration.finish();
  const qint64 t_mp3 = timer.elapsed();
  vq::build_srt(vq::srt_entries(result.cues), dir.filePath(QStringLiteral("script.srt")));
  const qint64 elapsed = timer.elapsed();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%lld %ld %lld %lld %lld %lld\n", static_cast<long long>(elapsed), usage.ru_maxrss,
              static_cast<long long>(narration.length_ms()), t_seg, t_syn - t_seg, t_mp3 - t_syn);
  return list.size() == sentences ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() == 3 && args[1] == u"--size") return run_one(args[2].toInt());
  const int max = args.size() == 3 && args[1] == u"--max" ? args[2].toInt() : 100000;

  std::printf("%10s %10s %12s %10s %12s %10s %10s %10s %10s\n", "sentences", "total_ms",
              "ms/sentence", "peak_MiB", "narration_s", "pcm_MiB", "seg_ms", "synth_enc_ms",
              "mp3_end_ms");
  double ms_per_1000 = 0;
  for (int n : {100, 1000, 10000, 100000}) {
    if (n > max) break;
    QProcess child;
    child.start(app.applicationFilePath(), {QStringLiteral("--size"), QString::number(n)});
    child.waitForFinished(-1);
    const QStringList figures = QString::fromUtf8(child.readAllStandardOutput()).split(u' ');
    if (child.exitCode() != 0 || figures.size() != 6) {
      std::fprintf(stderr, "run of %d sentences failed: %s\n", n,
                   child.readAllStandardError().constData());
      return 1;
    }
    const double total = figures[0].toDouble();
    const double peak_mib = figures[1].toDouble() / 1024.0;
    const double narration_ms = figures[2].toDouble();
    const double pcm_mib = narration_ms * vq::AudioClip::kFramesPerMs * 2 / (1024.0 * 1024.0);
    std::printf("%10d %10.0f %12.3f %10.1f %12.1f %10.1f %10s %10s %10s\n", n, total, total / n,
                peak_mib, narration_ms / 1000, pcm_mib, qPrintable(figures[3]),
                qPrintable(figures[4]), qPrintable(figures[5].trimmed()));
    if (n == 1000) ms_per_1000 = total;
    if (n >= 10000) std::printf("time ratio %d/1000: %.2f\n", n, total / ms_per_1000);
  }
  return 0;
}
