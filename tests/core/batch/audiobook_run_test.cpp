/*
 * Runs a small three-chapter book through BatchRunner with a scripted backend and inspects the
 * resulting files: M4B, chapter folder, read-along EPUB, SRT and MP3. The fixture writes the text
 * and a cover, each test sets options in snap_, and run() does one whole pass and returns its log
 * lines. The outputs are then read back through ffprobe, decode_file or the SRT text. Runs in one
 * test share the output folder and the script but not the runner, so a second run shows what
 * becomes of earlier outputs. The tests need ffmpeg and ffprobe on the path.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>

#include "audio/audio_clip.h"
#include "audio/loudness.h"
#include "batch/batch_runner.h"
#include "support/epub_inspect.h"
#include "support/test_util.h"
#include "test_backend.h"
#include "text/srt.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

using test::BackendScript;
using test::TestBackend;

// What ffprobe says about a file, as a player would read it.
QJsonObject probe(const QString& path) {
  // If ffprobe cannot start there is no output to parse and the object is empty; the lookups below
  // then give empty values, so the checks fail rather than crash.
  QProcess p;
  p.start(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_chapters"_s, u"-show_format"_s,
                         u"-show_streams"_s, u"-of"_s, u"json"_s, path});
  p.waitForFinished(30000);
  return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

QString tag(const QJsonObject& probed, const QString& key) {
  return probed[u"format"_s].toObject()[u"tags"_s].toObject()[key].toString();
}

bool has_cover(const QJsonObject& probed) {
  // ffprobe lists a cover as a stream of its own, marked by the attached_pic disposition.
  for (const QJsonValue& s : probed[u"streams"_s].toArray()) {
    if (s.toObject()[u"disposition"_s].toObject()[u"attached_pic"_s].toInt() == 1) return true;
  }
  return false;
}

class AudiobookRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    in_ = dir_.filePath(u"in"_s);
    out_ = dir_.filePath(u"out"_s);
    QDir().mkpath(in_);
    script_ = std::make_shared<BackendScript>();
    // input_dir names the text file itself here, not its folder, so the run has one input and the
    // outputs are called book.*.
    snap_.input_dir = QDir(in_).filePath(u"book.txt"_s);
    snap_.output_dir = out_;
    snap_.backend_display = u"火山/豆包"_s;
    snap_.open_after = false;
    snap_.concurrency = 2;
    test::write_file(
        snap_.input_dir,
        u"书名：春晓\n作者：孟浩然\n第一章 春眠\n春眠不觉晓。\n处处闻啼鸟。\n"
        "第二章 夜来\n夜来风雨声。\n第三章 花落\n花落知多少。\n最后一句话。"_s.toUtf8());
    // A PNG cover beside the input: it is converted to JPEG on the way in.
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s,
                 {u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=c=red:s=64x48"_s,
                  u"-frames:v"_s, u"1"_s, QDir(in_).filePath(u"cover.png"_s)});
    ASSERT_TRUE(ffmpeg.waitForFinished(30000));
  }

  QStringList run() {
    // Each call gets a fresh runner and queue, so the messages are those of this run; script_ and
    // the output folder carry over.
    auto runner = std::make_shared<BatchRunner>(std::make_shared<UiQueue>());
    runner->backend_maker = [this](const QString&, const BackendArgs& args) {
      return std::make_unique<TestBackend>(args, script_);
    };
    // Waits between attempts are dropped, so a failing attempt would not slow the test.
    runner->sleeper = [](int) {};
    runner->_run(snap_, AppCfg{});
    QStringList logs;
    for (const UiMessage& m : runner->queue().take_all()) {
      if (m.action == ui_action::LOG) logs.append(m.arg(0).toString());
    }
    return logs;
  }

  QString out(const QString& name) const { return QDir(out_).filePath(name); }

  QTemporaryDir dir_;
  QString in_, out_;
  std::shared_ptr<BackendScript> script_;
  RunSnapshot snap_;
};

TEST_F(AudiobookRunTest, M4bHasAChapterAtEveryHeadingWithTagsAndCover) {
  snap_.output_m4b = true;
  snap_.split_chapters = true;
  const QStringList logs = run();
  ASSERT_TRUE(logs.contains(u"完成！"_s)) << logs.join(u'\n').toStdString();

  // The heading cues' starts, from the SRT the run wrote.
  const QList<QByteArray> srt = test::read_file(out(u"book.srt"_s)).split('\n');
  QList<int64_t> heading_starts;
  // An SRT block is a number, a time line and the text, so a heading found at i + 2 has its times
  // at i + 1.
  for (qsizetype i = 0; i + 2 < srt.size(); ++i) {
    if (srt[i + 2].startsWith("第") && srt[i + 2].contains("章")) {
      const QString times = QString::fromUtf8(srt[i + 1]).trimmed();
      // The first 12 characters are the start time: 00:01:02,345 splits into four fields and gives
      // ((0 * 60 + 1) * 60 + 2) * 1000 + 345 = 62345 ms.
      const QStringList hms = times.left(12).split(QRegularExpression(u"[:,]"_s));
      heading_starts.append(
          ((hms[0].toLongLong() * 60 + hms[1].toLongLong()) * 60 + hms[2].toLongLong()) * 1000 +
          hms[3].toLongLong());
    }
  }
  ASSERT_EQ(heading_starts.size(), 3);

  const QJsonObject m4b = probe(out(u"book.m4b"_s));
  const QJsonArray chapters = m4b[u"chapters"_s].toArray();
  ASSERT_EQ(chapters.size(), 3);
  const QStringList titles{u"第一章 春眠"_s, u"第二章 夜来"_s, u"第三章 花落"_s};
  for (qsizetype c = 0; c < 3; ++c) {
    const QJsonObject chapter = chapters[c].toObject();
    EXPECT_EQ(chapter[u"tags"_s].toObject()[u"title"_s].toString(), titles[c]);
    const double start_ms = chapter[u"start_time"_s].toString().toDouble() * 1000;
    EXPECT_NEAR(start_ms, static_cast<double>(heading_starts[c]), 50.0) << c;
  }
  EXPECT_EQ(tag(m4b, u"title"_s), u"春晓"_s);
  EXPECT_EQ(tag(m4b, u"artist"_s), u"孟浩然"_s);
  EXPECT_EQ(tag(m4b, u"album"_s), u"春晓"_s);
  EXPECT_EQ(tag(m4b, u"genre"_s), u"Audiobook"_s);
  EXPECT_TRUE(has_cover(m4b));

  // One tagged MP3 and one SRT per chapter; the whole book is still there.
  const QDir folder(out(u"book_chapters"_s));
  EXPECT_EQ(
      folder.entryList(QDir::Files, QDir::Name),
      (QStringList{u"01 第一章 春眠.mp3"_s, u"01 第一章 春眠.srt"_s, u"02 第二章 夜来.mp3"_s,
                   u"02 第二章 夜来.srt"_s, u"03 第三章 花落.mp3"_s, u"03 第三章 花落.srt"_s}));
  for (int c = 0; c < 3; ++c) {
    // The number is padded with a zero to two digits, so the first stem is 01 第一章 春眠.
    const QString stem =
        folder.filePath(u"%1 %2"_s.arg(c + 1, 2, 10, QLatin1Char('0')).arg(titles[c]));
    const QJsonObject mp3 = probe(stem + u".mp3"_s);
    EXPECT_EQ(tag(mp3, u"track"_s), u"%1/3"_s.arg(c + 1));
    EXPECT_EQ(tag(mp3, u"title"_s), titles[c]);
    EXPECT_EQ(tag(mp3, u"album"_s), u"春晓"_s);
    EXPECT_EQ(tag(mp3, u"artist"_s), u"孟浩然"_s);
    EXPECT_TRUE(has_cover(mp3));
    // Each SRT starts at its own file's beginning, with the heading.
    EXPECT_TRUE(test::read_file(stem + u".srt"_s).startsWith("1\n00:00:00,000 --> "));
  }
  EXPECT_TRUE(QFileInfo::exists(out(u"book.mp3"_s)));

  // A later run without them leaves no stale audiobook behind.
  snap_.output_m4b = false;
  snap_.split_chapters = false;
  run();
  EXPECT_FALSE(QFileInfo::exists(out(u"book.m4b"_s)));
  EXPECT_FALSE(QFileInfo::exists(out(u"book_chapters"_s)));
}

// The SRT's cues as (start, end) in milliseconds.
std::vector<std::pair<int64_t, int64_t>> srt_times(const QByteArray& srt) {
  std::vector<std::pair<int64_t, int64_t>> times;
  const QRegularExpression line(u"(\\d+):(\\d+):(\\d+),(\\d+) --> (\\d+):(\\d+):(\\d+),(\\d+)"_s);
  for (auto it = line.globalMatch(QString::fromUtf8(srt)); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    // Groups 1 to 4 hold the start and 5 to 8 the end, each as hours, minutes, seconds and
    // milliseconds; from is the first group of the wanted time.
    const auto ms = [&m](int from) {
      return ((m.captured(from).toLongLong() * 60 + m.captured(from + 1).toLongLong()) * 60 +
              m.captured(from + 2).toLongLong()) *
                 1000 +
             m.captured(from + 3).toLongLong();
    };
    times.emplace_back(ms(1), ms(5));
  }
  return times;
}

TEST_F(AudiobookRunTest, ReadAlongStepsAreTheSrtCuesInTheirChapterFiles) {
  snap_.output_read_along = true;
  snap_.head_silence_ms = 300;
  const QStringList logs = run();
  ASSERT_TRUE(logs.contains(u"完成！"_s)) << logs.join(u'\n').toStdString();
  const QString epub = out(u"book.readalong.epub"_s);
  ASSERT_TRUE(QFileInfo::exists(epub));
  // The chapter files were made for it, and are not left behind.
  EXPECT_EQ(QDir(out_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{u"book.mp3"_s, u"book.readalong.epub"_s, u"book.srt"_s}));

  // One step per cue of the SRT, each at the cue's time in its chapter's file: that file
  // opens with the head's silence before the chapter's heading.
  const auto cues = srt_times(test::read_file(out(u"book.srt"_s)));
  const std::vector<test::OverlayStep> steps = test::overlay_steps(epub);
  ASSERT_EQ(steps.size(), cues.size());
  const std::vector<size_t> chapter_of{0, 0, 0, 1, 1, 2, 2, 2};  // three headings, five lines
  // Indexes of the heading cues: chapter one has a heading and two lines (0 to 2), chapter two a
  // heading and one line (3 and 4), chapter three the rest.
  const size_t first_cue[] = {0, 3, 5};
  ASSERT_EQ(cues.size(), chapter_of.size());
  for (size_t i = 0; i < cues.size(); ++i) {
    const size_t c = chapter_of[i];
    // Cue times count from the start of the book, step times from the start of the chapter file.
    // If chapter two's heading started at 1500 ms, the offset would be 300 - 1500 = -1200, and a
    // cue at 1840 ms would be due at 640 ms. Chapter one needs no shift because the book opens
    // with the same head silence.
    const int64_t offset = c == 0 ? 0 : 300 - cues[first_cue[c]].first;
    EXPECT_EQ(steps[i].begin_ms, cues[i].first + offset) << i;
    EXPECT_EQ(steps[i].end_ms, cues[i].second + offset) << i;
    EXPECT_TRUE(steps[i].audio.endsWith(u"c%1.mp3"_s.arg(c + 1, 4, 10, QLatin1Char('0'))))
        << steps[i].audio.toStdString();
    EXPECT_TRUE(test::step_target_exists(epub, steps[i])) << steps[i].text.toStdString();
  }

  // Asked for no more, it goes with the other old outputs.
  snap_.output_read_along = false;
  run();
  EXPECT_FALSE(QFileInfo::exists(epub));
}

TEST_F(AudiobookRunTest, LoudnessMeetsTheTargetWithoutMovingACue) {
  // This first run sets no loudness target and gives the SRT that the second must reproduce byte
  // for byte.
  run();
  const QByteArray plain_srt = test::read_file(out(u"book.srt"_s));
  const LoudnessReading plain = measure_loudness(decode_file(out(u"book.mp3"_s)));

  snap_.loudness_lufs = -16.0;
  snap_.output_m4b = true;
  const QStringList logs = run();
  EXPECT_EQ(test::read_file(out(u"book.srt"_s)), plain_srt);
  // The last matching line is kept; if none was logged, line stays empty and the pattern below
  // fails.
  QString line;
  for (const QString& l : logs) {
    if (l.startsWith(u"  · 响度 "_s)) line = l;
  }
  // Accepts readings from -15.0 to -16.9 LUFS with one decimal, and a peak written with a minus
  // sign.
  EXPECT_TRUE(QRegularExpression(u"^  · 响度 -1[56]\\.\\d LUFS，峰值 -\\d+\\.\\d dBTP$"_s)
                  .match(line)
                  .hasMatch())
      << line.toStdString();
  // Both files are measured after decoding, since lossy encoding can shift loudness and peaks. One
  // AAC frame of 1,024 samples at 24,000 a second lasts 42.7 ms, hence the 43 ms tolerance on the
  // length.
  for (const QString& name : {u"book.mp3"_s, u"book.m4b"_s}) {
    const AudioClip audio = decode_file(out(name));
    const LoudnessReading r = measure_loudness(audio);
    EXPECT_NEAR(r.integrated_lufs, -16.0, 1.0) << name.toStdString();
    EXPECT_LE(r.true_peak_dbtp, -1.0) << name.toStdString();
    // No sample moved: the same length (AAC may pad its last frame of 1,024 samples, at
    // 64 kbit/s 24,000 a second).
    EXPECT_NEAR(static_cast<double>(audio.length_ms()),
                static_cast<double>(decode_file(out(u"book.mp3"_s)).length_ms()), 43.0);
  }
  EXPECT_GT(std::abs(plain.integrated_lufs + 16.0), 1.0);  // the target is not the voice's own
}

TEST_F(AudiobookRunTest, RoomToneAndABadCoverStillMakeTheBook) {
  snap_.head_silence_ms = 700;
  snap_.tail_silence_ms = 2000;
  snap_.split_chapters = true;
  // The chosen cover exists but holds plain text; the run must log why it cannot be used and still
  // finish.
  snap_.cover_file = QDir(in_).filePath(u"cover.txt"_s);
  test::write_file(snap_.cover_file, "no picture");
  const QStringList logs = run();
  ASSERT_TRUE(logs.contains(u"完成！"_s)) << logs.join(u'\n').toStdString();
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const QString& l) {
    return l.contains(u"封面无法使用："_s) && l.contains(u"cover.txt"_s) &&
           l.contains(u"（不是图片"_s);
  })) << logs.join(u'\n').toStdString();
  // The first cue waits for the room tone; the narration ends with it.
  EXPECT_TRUE(test::read_file(out(u"book.srt"_s)).startsWith("1\n00:00:00,700 --> "));
  const QDir folder(out(u"book_chapters"_s));
  const QStringList mp3s = folder.entryList({u"*.mp3"_s}, QDir::Files, QDir::Name);
  ASSERT_EQ(mp3s.size(), 3);
  // Every chapter file has its own head and tail; its SRT follows.
  EXPECT_TRUE(
      test::read_file(folder.filePath(u"02 第二章 夜来.srt"_s)).startsWith("1\n00:00:00,700 --> "));
  const int64_t whole = decode_file(out(u"book.mp3"_s)).length_ms();
  int64_t parts = 0;
  for (const QString& mp3 : mp3s) parts += decode_file(folder.filePath(mp3)).length_ms();
  // The book has one head and one tail, the three chapter files have three of each. The two extra
  // pairs add 2 * 2700 = 5400 ms to the sum.
  EXPECT_EQ(parts, whole + 2 * (700 + 2000));
}

}  // namespace
}  // namespace vq
