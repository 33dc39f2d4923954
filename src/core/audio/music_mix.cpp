/*
 * Mixes looped music under a narration by running ffmpeg as a child process. plan_music_mix()
 * measures both files, derives the gains and, with a loudness target, measures a trial mix;
 * write_mp3_with_music() then renders with the finished plan. Both take their graph from
 * music_mix_filter(), so the trial matches the written mix apart from the output gain and the MP3
 * coding. A failed ffmpeg run becomes an AudioError that carries the end of its error output.
 */
#include "audio/music_mix.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "audio/audio_clip.h"
#include "audio/launcher.h"

namespace vq {

namespace {

const QString kFfmpeg = QStringLiteral("ffmpeg");

// The level the voice is brought to before it drives the dip, and where the dip starts on
// that scale: speech at this loudness pulls the music down by about 9 dB, a pause lets it
// back within half a second, and short gaps between words do not make it pump.
constexpr double kKeyReferenceLufs = -20;
constexpr double kDuckThreshold = 0.03;  // about -30 dBFS
constexpr double kDuckRatio = 4;
constexpr double kDuckAttackMs = 20;
constexpr double kDuckReleaseMs = 400;
// A narration too quiet to measure is taken to stand at a broadcast level.
constexpr double kUnmeasuredLufs = -23;
constexpr double kSilentLufs = -69.5;  // the meter's floor is -70

QString number(double value) {
  return QString::number(value, 'f', 3);
}

QString seconds(int64_t ms) {
  return number(static_cast<double>(ms) / 1000.0);
}

// Leaves the log level alone: measure_loudness() needs the meter's summary, which "-v error" would
// hide, so that option is added where the MP3 is written.
QStringList quiet_ffmpeg() {
  return {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-nostats")};
}

[[noreturn]] void fail(const QString& what, const ProcessResult& result) {
  QString message = QStringLiteral("%1（ffmpeg 退出码 %2）").arg(what).arg(result.exit_code);
  const QString tail = tail_lines(result.std_err, 4);
  if (!tail.isEmpty()) message += u'\n' + tail;
  throw AudioError(message);
}

}  // namespace

// Sends the audio to the null muxer, so no file is written, and reads the loudness from the text
// the ebur128 filter prints on standard error. A result at or below kSilentLufs comes back as
// nothing, just like -inf.
std::optional<double> measure_loudness(const QStringList& input_args, const QString& filter_graph) {
  // The meter's per-frame lines are kept below the log level; only its summary is printed.
  const QString meter = QStringLiteral("ebur128=framelog=verbose");
  QStringList args = quiet_ffmpeg() + input_args;
  if (filter_graph.isEmpty()) {
    args << QStringLiteral("-map") << QStringLiteral("0:a:0") << QStringLiteral("-af") << meter;
  } else {
    // The comma chains the meter onto the graph's last filter, which is why that output must carry
    // no label.
    args << QStringLiteral("-filter_complex") << filter_graph + u',' + meter;
  }
  args << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("-");
  const ProcessResult result = run_process(kFfmpeg, args);
  if (result.crashed || result.exit_code != 0) {
    fail(QStringLiteral("无法测量响度"), result);
  }
  const QString err = QString::fromUtf8(result.std_err);
  // The search starts at the last summary heading. A missing heading gives -1, clamped to 0 for
  // the match because a negative offset would count from the end; the check below then rejects it.
  const qsizetype summary = err.lastIndexOf(QStringLiteral("Integrated loudness:"));
  static const QRegularExpression integrated(QStringLiteral("I:\\s*(-?[0-9.]+|-inf)\\s*LUFS"));
  const QRegularExpressionMatch m = integrated.match(err, std::max<qsizetype>(0, summary));
  if (summary < 0 || !m.hasMatch()) {
    throw AudioError(QStringLiteral("无法测量响度：ffmpeg 没有给出结果"));
  }
  bool ok = false;
  const double lufs = m.captured(1).toDouble(&ok);
  if (!ok || !std::isfinite(lufs) || lufs <= kSilentLufs) return std::nullopt;
  return lufs;
}

QStringList looped_music_input(const QString& file) {
  return {QStringLiteral("-stream_loop"), QStringLiteral("-1"), QStringLiteral("-i"), file};
}

QString music_mix_filter(const QString& voice, const QString& music, const MusicMixPlan& plan,
                         const QString& out) {
  const QString format =
      QStringLiteral("aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo");
  // A narration shorter than two full fades gives half its length to each, so that they do not
  // overlap: 3000 ms makes 1500 ms in and 1500 ms out.
  const int64_t fade_ms = std::min(kMusicFadeMs, plan.length_ms / 2);
  // A filter pad can be consumed once, so the voice is split: one copy is heard, the other only
  // drives the compressor.
  QString graph = QStringLiteral("[%1]%2,asplit=2[vq_voice][vq_key];").arg(voice, format);
  // atrim is what ends the endlessly looped input. The fade-out is placed by time from the start:
  // a length of 10000 ms with a 2000 ms fade starts it at 8.000.
  graph += QStringLiteral(
               "[%1]%2,atrim=end=%3,asetpts=PTS-STARTPTS,volume=%4dB,afade=t=in:d=%5,"
               "afade=t=out:st=%6:d=%5[vq_bed];")
               .arg(music, format, seconds(plan.length_ms), number(plan.music_gain_db),
                    seconds(fade_ms), seconds(plan.length_ms - fade_ms));
  // level_sc is a linear factor, unlike the dB values of the volume filters: a key gain of -6 dB
  // is written as 0.501.
  graph += QStringLiteral(
               "[vq_bed][vq_key]sidechaincompress=threshold=%1:ratio=%2:attack=%3:release=%4:"
               "level_sc=%5[vq_ducked];")
               .arg(number(kDuckThreshold), number(kDuckRatio), number(kDuckAttackMs),
                    number(kDuckReleaseMs), number(std::pow(10.0, plan.key_gain_db / 20.0)));
  // duration=first ends the mix with the voice, and normalize=0 keeps amix from scaling its
  // inputs, which would shift the planned levels.
  graph += QStringLiteral("[vq_voice][vq_ducked]amix=inputs=2:duration=first:normalize=0");
  if (plan.output_gain_db != 0)
    graph += QStringLiteral(",volume=%1dB").arg(number(plan.output_gain_db));
  if (!out.isEmpty()) graph += u'[' + out + u']';
  return graph;
}

MusicMixPlan plan_music_mix(const QString& narration, const MusicBed& bed, int64_t length_ms,
                            std::optional<double> target_lufs) {
  MusicMixPlan plan;
  plan.length_ms = std::max<int64_t>(0, length_ms);
  const double voice =
      measure_loudness({QStringLiteral("-i"), narration}).value_or(kUnmeasuredLufs);
  // Music that is silent throughout stays as it is: no gain would make it heard.
  if (const auto music = measure_loudness({QStringLiteral("-i"), bed.file})) {
    // Example: a voice at -18 LUFS, a bed level of -20 dB and music at -12 LUFS give -18 - 20 + 12
    // = -26 dB.
    plan.music_gain_db = std::clamp(voice + bed.level_db - *music, -60.0, 30.0);
  }
  // The side input of the dip takes -36..+36 dB.
  plan.key_gain_db = std::clamp(kKeyReferenceLufs - voice, -36.0, 36.0);
  if (target_lufs) {
    const QStringList inputs =
        QStringList{QStringLiteral("-i"), narration} + looped_music_input(bed.file);
    // The plan's output gain is still 0 here, so the trial graph has no final volume step and the
    // distance to the target is the whole correction: a mix at -19 LUFS with a target of -16 gets
    // +3 dB. A silent mix keeps 0.
    if (const auto mixed = measure_loudness(
            inputs,
            music_mix_filter(QStringLiteral("0:a:0"), QStringLiteral("1:a:0"), plan, QString()))) {
      plan.output_gain_db = std::clamp(*target_lufs - *mixed, -40.0, 40.0);
    }
  }
  return plan;
}

void write_mp3_with_music(const QString& narration, const MusicBed& bed, const MusicMixPlan& plan,
                          const QString& out_mp3, const QString& bitrate) {
  QStringList args =
      quiet_ffmpeg() + QStringList{QStringLiteral("-v"), QStringLiteral("error"),
                                   QStringLiteral("-y"), QStringLiteral("-i"), narration};
  args += looped_music_input(bed.file);
  args << QStringLiteral("-filter_complex")
       << music_mix_filter(QStringLiteral("0:a:0"), QStringLiteral("1:a:0"), plan,
                           QStringLiteral("mix"))
       << QStringLiteral("-map") << QStringLiteral("[mix]") << QStringLiteral("-c:a")
       << QStringLiteral("libmp3lame") << QStringLiteral("-b:a") << bitrate << QStringLiteral("-f")
       << QStringLiteral("mp3") << out_mp3;
  const ProcessResult result = run_process(kFfmpeg, args);
  if (result.crashed || result.exit_code != 0) {
    fail(QStringLiteral("无法把背景音乐混入 MP3：%1").arg(QDir::toNativeSeparators(out_mp3)),
         result);
  }
}

std::optional<QString> music_file_problem(const QString& file) {
  const QFileInfo info(file);
  QString why;
  if (!info.exists()) {
    why = QStringLiteral("文件不存在");
  } else if (!info.isFile()) {
    why = QStringLiteral("不是文件");
  } else {
    try {
      // Decoding is the test for usable audio. An AudioError becomes the reason in the returned
      // sentence instead of leaving the function.
      if (decoded_length_ms(file) <= 0) why = QStringLiteral("长度为零");
    } catch (const AudioError& e) {
      why = QStringLiteral("无法解码：") + e.message();
    }
  }
  if (why.isEmpty()) return std::nullopt;
  return QStringLiteral("背景音乐无法使用：%1（%2）").arg(QDir::toNativeSeparators(file), why);
}

}  // namespace vq
