/*
 * Checks background music mixed under a voice by measuring the audio that results. ffmpeg
 * generates tones as input; plan_music_mix works out levels from the voice, the music and the
 * narration's length, and write_mp3_with_music applies that plan to the same files. Voice and
 * music sit at 1000 and 200 Hz, so filters can separate them again in the finished mix and compare
 * their levels every 100 ms. The remaining tests cover the loudness measurement itself, an overall
 * loudness target and the messages for unusable music files.
 */
#include "audio/music_mix.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <vector>

#include "audio/audio_clip.h"
#include "support/test_util.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

// Writes what ffmpeg's expression source makes of `expression` over `seconds` as a WAV.
QString generate(const QTemporaryDir& dir, const QString& name, const QString& expression,
                 double seconds, int channels = 1) {
  const QString path = dir.filePath(name);
  QStringList channel_expressions;
  // aevalsrc takes one expression per channel, separated by bars, so two channels repeat the
  // expression as "e|e". The quotes around it in the filter text keep commas, as in
  // between(t,3,7), from ending the filter.
  for (int c = 0; c < channels; ++c) channel_expressions << expression;
  QProcess p;
  p.start(u"ffmpeg"_s,
          {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
           u"aevalsrc='%1':s=48000:d=%2"_s.arg(channel_expressions.join(u'|')).arg(seconds), path});
  p.waitForFinished(-1);
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return path;
}

// The level in dBFS of every 100 ms of `path` after `filter` (mono, 48 kHz).
std::vector<double> levels(const QString& path, const QString& filter) {
  QProcess p;
  p.start(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-i"_s, path, u"-af"_s, filter, u"-ac"_s, u"1"_s,
                        u"-ar"_s, u"48000"_s, u"-f"_s, u"s16le"_s, u"-"_s});
  p.waitForFinished(-1);
  const QByteArray raw = p.readAllStandardOutput();
  const auto* samples = reinterpret_cast<const int16_t*>(raw.constData());
  const qsizetype count = raw.size() / 2;
  std::vector<double> out;
  // 4800 samples at 48 kHz are 100 ms; an incomplete last stretch is dropped, so index 40 starts
  // at 4.0 s.
  for (qsizetype at = 0; at + 4800 <= count; at += 4800) {
    double sum = 0;
    for (qsizetype i = at; i < at + 4800; ++i) sum += double(samples[i]) * samples[i];
    // The floor of 1e-3 keeps pure silence from reaching log10(0); it reads about -120 dB instead.
    out.push_back(10 * std::log10(std::max(sum / 4800, 1e-3) / (32768.0 * 32768.0)));
  }
  return out;
}

// Averages power, not decibels, over the tenths from from_tenth up to but without to_tenth, which
// must be the larger. Two tenths at 0 and -20 dB average (1 + 0.01) / 2 = 0.505, about -3 dB,
// where averaging the decibels would give -10.
double mean_db(const std::vector<double>& db, int from_tenth, int to_tenth) {
  double power = 0;
  for (int i = from_tenth; i < to_tenth; ++i) power += std::pow(10, db.at(i) / 10);
  return 10 * std::log10(power / (to_tenth - from_tenth));
}

TEST(MusicMix, LoudnessIsMeasuredAndSilenceHasNone) {
  QTemporaryDir dir;
  const QString loud = generate(dir, u"loud.wav"_s, u"0.5*sin(2*PI*1000*t)"_s, 3);
  const QString soft = generate(dir, u"soft.wav"_s, u"0.05*sin(2*PI*1000*t)"_s, 3);
  const std::optional<double> a = measure_loudness({u"-i"_s, loud});
  const std::optional<double> b = measure_loudness({u"-i"_s, soft});
  ASSERT_TRUE(a && b);
  // The amplitudes differ by a factor of 10, which is 20 dB.
  EXPECT_NEAR(*a - *b, 20.0, 0.5);
  EXPECT_NEAR(*a, -9.0, 1.5);  // a 1 kHz sine at -6 dBFS, one channel
  // Silence is a valid input without a loudness and gives nullopt, while a file that cannot be
  // decoded raises.
  EXPECT_EQ(measure_loudness({u"-i"_s, generate(dir, u"quiet.wav"_s, u"0"_s, 3)}), std::nullopt);
  test::write_file(dir.filePath(u"text.mp3"_s), "not audio");
  EXPECT_THROW(measure_loudness({u"-i"_s, dir.filePath(u"text.mp3"_s)}), AudioError);
}

TEST(MusicMix, MusicSitsUnderTheVoiceDipsWhileItSpeaksAndLoops) {
  QTemporaryDir dir;
  // A 1 kHz "voice" that speaks from 3 to 7 s and from 10 to 14 s of 16 s; music at 200 Hz,
  // far louder than it should end up, and shorter than the narration so that it loops.
  const QString voice = generate(dir, u"voice.wav"_s,
                                 u"0.3*sin(2*PI*1000*t)*(between(t,3,7)+between(t,10,14))"_s, 16);
  const QString music = generate(dir, u"music.wav"_s, u"0.8*sin(2*PI*200*t)"_s, 5, 2);
  const MusicBed bed{music, -20};
  const int64_t length = decoded_length_ms(voice);
  const MusicMixPlan plan = plan_music_mix(voice, bed, length);
  EXPECT_EQ(plan.length_ms, 16000);
  // At 0.8 against 0.3 the music starts about 8.5 dB above the voice, so reaching a level below it
  // takes a strong cut.
  EXPECT_LT(plan.music_gain_db, -15);
  const QString mixed = dir.filePath(u"mixed.mp3"_s);
  write_mp3_with_music(voice, bed, plan, mixed);
  // The tolerance is a little over one MP3 frame, which is 1152 samples or 24 ms at 48 kHz.
  EXPECT_NEAR(decoded_length_ms(mixed), length, 30);

  // Each filter is applied twice for a steeper slope, so that little of the 1000 Hz voice is left
  // in the music's levels and little of the 200 Hz music in the voice's.
  const std::vector<double> music_db = levels(mixed, u"lowpass=f=300,lowpass=f=300"_s);
  const std::vector<double> voice_db = levels(mixed, u"highpass=f=700,highpass=f=700"_s);
  ASSERT_GE(music_db.size(), 159u);
  const double under_speech = mean_db(music_db, 40, 65);  // 4.0-6.5 s: settled in speech
  const double in_pause = mean_db(music_db, 80, 95);      // 8.0-9.5 s: settled in the pause
  const double before = mean_db(music_db, 22, 28);        // 2.2-2.8 s: faded in, no voice yet
  const double speech = mean_db(voice_db, 40, 65);
  EXPECT_GE(speech - under_speech, 15) << "music under the voice";
  EXPECT_GE(in_pause - under_speech, 6) << "music comes back in the pauses";
  EXPECT_NEAR(before - in_pause, 0, 2);
  // About 20 dB under the voice's loudness between sentences.
  EXPECT_NEAR(speech - in_pause, 20, 4);
  // Fades at both ends, and heard throughout in between, across the loop points (5, 10, 15 s).
  EXPECT_LT(music_db.front(), before - 15);
  EXPECT_LT(music_db.at(159), before - 15);
  // Runs from 1.0 to 15.0 s, leaving out the fades. The limit is set from the dipped level, so the
  // dips pass, but a gap where the music starts over would not.
  for (size_t i = 10; i < 150; ++i) EXPECT_GT(music_db[i], under_speech - 6) << i / 10.0 << " s";
}

TEST(MusicMix, LoudnessTargetBringsTheMixThere) {
  QTemporaryDir dir;
  const QString voice = generate(dir, u"voice.wav"_s, u"0.05*sin(2*PI*1000*t)"_s, 6);
  const QString music = generate(dir, u"music.wav"_s, u"0.5*sin(2*PI*200*t)"_s, 6);
  const MusicBed bed{music, -20};
  // The voice is quiet, 20 dB below the 0.5 tone that measures about -9 in the first test, so the
  // mix has to be raised by roughly 13 dB to reach -16.
  const MusicMixPlan plan = plan_music_mix(voice, bed, 6000, -16.0);
  const QString mixed = dir.filePath(u"mixed.mp3"_s);
  write_mp3_with_music(voice, bed, plan, mixed);
  const std::optional<double> measured = measure_loudness({u"-i"_s, mixed});
  ASSERT_TRUE(measured);
  EXPECT_NEAR(*measured, -16.0, 1.0);
}

TEST(MusicMix, FilesThatCannotBeMusicAreNamed) {
  QTemporaryDir dir;
  test::write_file(dir.filePath(u"text.mp3"_s), "not audio");
  // A proper WAV without samples can be decoded, so it needs a reason of its own, apart from the
  // text file's.
  test::write_file(dir.filePath(u"empty.wav"_s), test::make_wav(48000, 1, 0));
  const struct {
    QString file;
    QString why;
  } cases[] = {
      {dir.filePath(u"gone.mp3"_s), u"文件不存在"_s},
      {dir.path(), u"不是文件"_s},
      {dir.filePath(u"text.mp3"_s), u"无法解码"_s},
      {dir.filePath(u"empty.wav"_s), u"长度为零"_s},
  };
  for (const auto& c : cases) {
    const std::optional<QString> problem = music_file_problem(c.file);
    // Stops the test when no problem is reported, since the lines below dereference the optional.
    ASSERT_TRUE(problem) << c.file.toStdString();
    EXPECT_TRUE(problem->startsWith(u"背景音乐无法使用："_s + QDir::toNativeSeparators(c.file)))
        << problem->toStdString();
    EXPECT_TRUE(problem->contains(c.why)) << problem->toStdString();
  }
  // A usable file gives nullopt, so the function does not simply refuse everything.
  EXPECT_EQ(music_file_problem(generate(dir, u"ok.wav"_s, u"0.1*sin(2*PI*440*t)"_s, 1)),
            std::nullopt);
}

}  // namespace
}  // namespace vq
