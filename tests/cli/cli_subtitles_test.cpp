/*
 * Runs the real command-line program once on a two-sentence Chinese text with subtitles, karaoke
 * and video turned on, then cross-checks what it wrote. The length of the decoded MP3 is the
 * yardstick: the times parsed from the SRT, VTT, ASS, LRC and JSON output have to fall inside it.
 * Word times from the JSON then pick two moments of the video, where ffmpeg extracts a frame and
 * the highlight's pixels are counted, so ffmpeg has to be on PATH.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "audio/audio_clip.h"
#include "support/test_util.h"

namespace vq {
namespace {

using namespace Qt::StringLiterals;

// Every "H:MM:SS.cc"-like time a pattern finds in `text`, in milliseconds, in order;
// `unit_ms` is what the last group counts.
std::vector<int64_t> times_in(const QString& text, const QRegularExpression& pattern,
                              int64_t unit_ms) {
  std::vector<int64_t> times;
  for (auto it = pattern.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    int64_t seconds = 0;
    // The groups before the last fold in base 60, so hours, minutes and seconds work as well as
    // minutes and seconds alone. "0:01:02.50" with a unit_ms of 10 gives 62 seconds, then 62000 +
    // 50 * 10 = 62500.
    for (int g = 1; g < m.lastCapturedIndex(); ++g)
      seconds = seconds * 60 + m.captured(g).toLongLong();
    times.push_back(seconds * 1000 + m.captured(m.lastCapturedIndex()).toLongLong() * unit_ms);
  }
  return times;
}

void expect_ordered_inside(const std::vector<int64_t>& times, int64_t length_ms, const char* what,
                           bool strictly_ordered = true) {
  // An empty list would pass the loop below unchecked, so a pattern that matches nothing has to
  // fail here.
  EXPECT_FALSE(times.empty()) << what;
  for (size_t i = 0; i < times.size(); ++i) {
    EXPECT_GE(times[i], 0) << what;
    EXPECT_LE(times[i], length_ms) << what << " #" << i;
    if (strictly_ordered && i > 0) {
      EXPECT_GE(times[i], times[i - 1]) << what << " #" << i;
    }
  }
}

// The highlight colour #FFD700 in a decoded frame.
int gold_pixels(const QString& mp4, int64_t at_ms, QSize size) {
  QProcess p;
  p.start(u"ffmpeg"_s,
          {u"-v"_s, u"error"_s, u"-ss"_s, QString::number(at_ms / 1000.0), u"-i"_s, mp4,
           u"-frames:v"_s, u"1"_s, u"-f"_s, u"rawvideo"_s, u"-pix_fmt"_s, u"rgb24"_s, u"-"_s});
  p.waitForFinished(-1);
  const QByteArray rgb = p.readAllStandardOutput();
  // At three bytes a pixel, 640x360 gives 691200. Without a frame from ffmpeg the count below is
  // 0, which a check for no highlight would accept; this size check is what reports it.
  EXPECT_EQ(rgb.size(), qsizetype(size.width()) * size.height() * 3);
  int count = 0;
  for (qsizetype i = 0; i + 2 < rgb.size(); i += 3) {
    // uchar keeps bytes above 127 positive where char is signed. The bounds leave room around 255,
    // 215, 0 for the colour shifts of lossy video, while white fails on both green and blue.
    const auto r = uchar(rgb[i]), g = uchar(rgb[i + 1]), b = uchar(rgb[i + 2]);
    count += r > 200 && g > 160 && g < 235 && b < 90;
  }
  return count;
}

TEST(CliSubtitles, AllFiveFilesWithKaraokeAndTheVideo) {
  QTemporaryDir dir;
  const QDir work(dir.path());
  test::write_file(work.filePath(u"课文.txt"_s),
                   "清晨的阳光透过薄雾洒在古老的石桥上，河水缓缓流过，岸边的柳树随风轻轻摆动。\n"
                   "村里的老人们早早地起来，在桥头的茶馆里喝茶聊天。\n");
  QProcess p;
  p.setWorkingDirectory(work.path());
  p.setProcessChannelMode(QProcess::MergedChannels);
  const QSize size(640, 360);
  p.start(QStringLiteral(VOXQUILL_CLI_PATH),
          {u"课文.txt"_s, u"-o"_s, u"out"_s, u"--backend"_s, u"espeak"_s, u"--subs"_s,
           u"srt,vtt,ass,lrc,json"_s, u"--karaoke"_s, u"--video"_s, u"--size"_s, u"640x360"_s,
           u"--font-size"_s, u"28"_s});
  ASSERT_TRUE(p.waitForFinished(300000));
  const QString log = QString::fromUtf8(p.readAll());
  ASSERT_EQ(p.exitCode(), 0) << log.toStdString();
  const QDir out(work.filePath(u"out"_s));
  EXPECT_EQ(out.entryList(QDir::Files, QDir::Name),
            (QStringList{u"课文.ass"_s, u"课文.lrc"_s, u"课文.mp3"_s, u"课文.srt"_s, u"课文.vtt"_s,
                         u"课文.words.json"_s, u"课文_subtitled.mp4"_s}));
  const int64_t length = decode_file(out.filePath(u"课文.mp3"_s)).length_ms();
  const auto read = [&](const char* suffix) {
    return QString::fromUtf8(
        test::read_file(out.filePath(u"课文"_s + QString::fromLatin1(suffix))));
  };

  const QString srt = read(".srt");
  EXPECT_EQ(srt.count(u" --> "_s), 2) << "one cue per sentence";
  expect_ordered_inside(
      times_in(srt, QRegularExpression(u"(\\d+):(\\d\\d):(\\d\\d),(\\d\\d\\d)"_s), 1), length,
      "srt");
  const QString vtt = read(".vtt");
  EXPECT_TRUE(vtt.startsWith(u"WEBVTT"_s));
  expect_ordered_inside(
      times_in(vtt, QRegularExpression(u"(\\d+):(\\d\\d):(\\d\\d)\\.(\\d\\d\\d)"_s), 1), length,
      "vtt");
  const QString ass = read(".ass");
  EXPECT_TRUE(ass.contains(u"[Events]"_s));
  EXPECT_TRUE(ass.contains(u"\\kf"_s));
  // Anchored on the layer 1 prefix, the pattern takes just the start time of such an event, not
  // its end. The last group is hundredths, hence 10 ms a unit.
  expect_ordered_inside(
      times_in(ass, QRegularExpression(u"Dialogue: 1,(\\d+):(\\d\\d):(\\d\\d)\\.(\\d\\d)"_s), 10),
      length, "ass");
  const QString lrc = read(".lrc");
  // Square brackets hold line times and angle brackets word times; both go into one list, so their
  // order relative to each other is checked too.
  expect_ordered_inside(
      times_in(lrc, QRegularExpression(u"[\\[<](\\d+):(\\d\\d)\\.(\\d\\d)[\\]>]"_s), 10), length,
      "lrc");

  const auto words = nlohmann::json::parse(read(".words.json").toStdString());
  ASSERT_EQ(words.at("sentences").size(), 2u);
  int64_t previous = 0;
  for (const auto& sentence : words.at("sentences")) {
    const int64_t start = sentence.at("start_ms"), end = sentence.at("end_ms");
    EXPECT_GE(start, previous);
    EXPECT_LE(end, length);
    for (const auto& w : sentence.at("words")) {
      EXPECT_GE(w.at("start_ms").get<int64_t>(), start);
      EXPECT_LE(w.at("end_ms").get<int64_t>(), end);
    }
    // The end is the lower bound for the next sentence's start: sentences may touch but not
    // overlap.
    previous = end;
  }

  // At a word's midpoint the video shows the highlight; before the first word it does not.
  const auto& first = words.at("sentences")[0];
  const auto& word = first.at("words")[first.at("words").size() / 2];
  const int64_t middle =
      (word.at("start_ms").get<int64_t>() + word.at("end_ms").get<int64_t>()) / 2;
  const QString mp4 = out.filePath(u"课文_subtitled.mp4"_s);
  EXPECT_GT(gold_pixels(mp4, middle, size), 50) << word.dump();
  // A first word that starts less than 40 ms in makes this negative; the clamp below then asks for
  // the frame at 0.
  const int64_t before = first.at("words")[0].at("start_ms").get<int64_t>() - 40;
  EXPECT_EQ(gold_pixels(mp4, std::max<int64_t>(0, before), size), 0);
}

}  // namespace
}  // namespace vq
