// A run with a video: its background, music and encoder settings, the checks of their files
// before any request, the music in the MP3, and the progress while the video renders.
#include <gtest/gtest.h>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "audio/audio_clip.h"
#include "batch/batch_runner.h"
#include "support/test_util.h"
#include "test_backend.h"
#include "video/video_renderer.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

using test::BackendScript;
using test::TestBackend;

class VideoRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    in_ = dir_.filePath(u"in"_s);
    out_ = dir_.filePath(u"out"_s);
    test::write_file(QDir(in_).filePath(u"a.txt"_s), "第一句。\n第二句。\n"_ba);
    script_ = std::make_shared<BackendScript>();
    runner_ = std::make_shared<BatchRunner>(std::make_shared<UiQueue>());
    runner_->backend_maker = [this](const QString&, const BackendArgs& args) {
      return std::make_unique<TestBackend>(args, script_);
    };
    runner_->sleeper = [](int) {};
    // Answers the runner's question about ffmpeg up front, so the result does not depend on a
    // search for the program.
    runner_->ffmpeg_present = [] { return true; };
    // With no minimum interval each finished sentence sends its progress, which the progress test
    // counts on.
    runner_->sentence_progress_interval_ms = 0;
    snap_.input_dir = in_;
    snap_.output_dir = out_;
    snap_.backend_display = u"离线(eSpeak)"_s;
    snap_.voice_value = u"v1"_s;
    snap_.make_video = true;
    snap_.use_cache = false;
    // A single attempt, so a failure shows up once in the log.
    snap_.retry_count = 0;
  }

  QList<UiMessage> run() {
    runner_->_run(snap_, cfg_);
    return runner_->queue().take_all();
  }

  static QStringList logs(const QList<UiMessage>& messages) {
    QStringList lines;
    for (const UiMessage& m : messages) {
      if (m.action == ui_action::LOG) lines.append(m.arg(0).toString());
    }
    return lines;
  }

  // Writes outside the input folder, so that these files are not taken for inputs or covers.
  QString file(const QString& name, const QByteArray& data) {
    const QString path = dir_.filePath(name);
    test::write_file(path, data);
    return path;
  }

  QTemporaryDir dir_;
  QString in_, out_;
  std::shared_ptr<BackendScript> script_;
  std::shared_ptr<BatchRunner> runner_;
  RunSnapshot snap_;
  AppCfg cfg_;
};

TEST_F(VideoRunTest, BadBackgroundOrMusicStopsTheRunBeforeAnyRequest) {
  const QString not_media = file(u"notes.png"_s, "not a picture at all");
  const QString empty_folder = dir_.filePath(u"empty"_s);
  QDir().mkpath(empty_folder);
  const QString song = file(u"song.mp3"_s, test::make_encoded(u"mp3"_s, 44100, 2, 1.0));
  // An audio file that holds no sound at all.
  const QString silent = file(u"nothing.wav"_s, test::make_wav(48000, 1, 0));
  // The log shows paths with the platform's separators, so the expected text has to be built the
  // same way.
  const QString shown = [](const QString& path) {
    return QDir::toNativeSeparators(path);
  }(dir_.filePath(u"gone.jpg"_s));
  const struct {
    const char* name;
    std::function<void(RunSnapshot&)> set;
    // The wording after 无法解码 is left open, and the comparison covers just what comes before it.
    QString expected;  // the start of the logged reason
  } cases[] = {
      {"missing picture", [&](RunSnapshot& s) { s.bg_image = dir_.filePath(u"gone.jpg"_s); },
       u"背景图片无法使用："_s + shown + u"（文件不存在）"_s},
      {"picture that does not decode", [&](RunSnapshot& s) { s.bg_image = not_media; },
       u"背景图片无法使用："_s + QDir::toNativeSeparators(not_media) + u"（无法解码"_s},
      {"clip that is no video", [&](RunSnapshot& s) { s.bg_video = song; },
       u"背景视频无法使用："_s + QDir::toNativeSeparators(song) + u"（无法解码"_s},
      {"folder without pictures", [&](RunSnapshot& s) { s.bg_folder = empty_folder; },
       u"背景图片文件夹无法使用："_s + QDir::toNativeSeparators(empty_folder) + u"（没有图片）"_s},
      {"music that is no audio", [&](RunSnapshot& s) { s.bgm = not_media; },
       u"背景音乐无法使用："_s + QDir::toNativeSeparators(not_media) + u"（无法解码"_s},
      {"music of zero length", [&](RunSnapshot& s) { s.bgm = silent; },
       u"背景音乐无法使用："_s + QDir::toNativeSeparators(silent) + u"（长度为零）"_s},
      {"music for the MP3 alone",
       [&](RunSnapshot& s) {
         // Without a video the music still counts, because it is to be mixed into the MP3.
         s.make_video = false;
         s.bgm_in_mp3 = true;
         s.bgm = dir_.filePath(u"gone.jpg"_s);
       },
       u"背景音乐无法使用："_s + shown + u"（文件不存在）"_s},
      {"unknown fit", [](RunSnapshot& s) { s.bg_fit = u"stretch"_s; }, u"填充方式无效：stretch"_s},
  };
  const RunSnapshot base = snap_;
  for (const auto& c : cases) {
    // Starts again from the fixture's settings, so that a bad file of one case cannot cause the
    // message of the next.
    snap_ = base;
    c.set(snap_);
    const QStringList lines = logs(run());
    // One line in all means that the run ended at its checks, before it announced the first file.
    ASSERT_EQ(lines.size(), 1) << c.name << ": " << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.first().startsWith(c.expected))
        << c.name << ": " << lines.first().toStdString();
    EXPECT_TRUE(script_->spoken.isEmpty()) << c.name;
  }
  // Music the run does not use is not looked at.
  snap_ = base;
  snap_.make_video = false;
  snap_.bgm = not_media;
  runner_->video_maker = test::fake_video();
  // No value means that the checks found nothing to object to, even though the music file cannot
  // be decoded.
  EXPECT_TRUE(runner_->_preflight(snap_) == std::nullopt);
}

TEST_F(VideoRunTest, VideoGetsTheBackgroundMusicEncodingAndTitle) {
  const QString song = file(u"song.mp3"_s, test::make_encoded(u"mp3"_s, 44100, 2, 1.0));
  snap_.bg_fit = u"blur"_s;
  snap_.bgm = song;
  snap_.bgm_db = -75;  // held to the lowest level
  snap_.video_encoding = u"high"_s;
  snap_.title_card = u" 第一课 "_s;
  VideoJob got;
  // The job is copied because the maker sees it just during the call, while the checks follow
  // after the run.
  runner_->video_maker = test::fake_video([&](const VideoJob& job) { got = job; });
  run();
  EXPECT_EQ(got.bg_fit, BackgroundFit::Blur);
  // The level asked for, -75, arrives as -60.
  EXPECT_EQ(got.music, (MusicBed{song, -60}));
  EXPECT_EQ(got.encoding, VideoEncoding::High);
  EXPECT_EQ(got.title_card, u"第一课"_s);
  EXPECT_TRUE(got.bg_image.isEmpty() && got.bg_video.isEmpty() && got.bg_folder.isEmpty());
  EXPECT_TRUE(got.cover_image.isEmpty()) << "no cover beside the input";

  // A cover beside the input stands above the title, as a JPEG that lasts the render.
  QProcess ffmpeg;
  // Makes a one-frame red PNG of 64 by 48 pixels. No setting points to it: the run has to find it
  // by its name in the input's folder.
  ffmpeg.start(u"ffmpeg"_s,
               {u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=c=red:s=64x48"_s,
                u"-frames:v"_s, u"1"_s, QDir(in_).filePath(u"cover.png"_s)});
  ASSERT_TRUE(ffmpeg.waitForFinished(30000));
  QByteArray cover;
  // The picture is read inside the maker, while the job is being rendered; its file need not exist
  // once the run is over.
  runner_->video_maker =
      test::fake_video([&](const VideoJob& job) { cover = test::read_file(job.cover_image); });
  run();
  // FF D8 opens a JPEG file, so the PNG was converted on the way.
  EXPECT_TRUE(cover.startsWith("\xFF\xD8"_ba));
}

TEST_F(VideoRunTest, ProgressMovesThroughSynthesisAndVideo) {
  runner_->video_maker = test::fake_video([](const VideoJob& job) {
    // 0.5 is reported twice on purpose: the second report brings no new whole percent and must not
    // send another message. The 0 in the expected list comes from the start of the render, not
    // from here.
    for (const double done : {0.25, 0.5, 0.5, 1.0}) job.progress(done);
  });
  const QList<UiMessage> messages = run();
  QList<int> percents;
  // Collects the file's share from both kinds of message in the order they arrive, so the sorted
  // check below also covers the change from speech to video.
  QList<double> fractions;
  int sentences = 0;
  for (const UiMessage& m : messages) {
    if (m.action == ui_action::SENTENCE_PROGRESS) {
      ++sentences;
      fractions.append(m.arg(5).toDouble());
      // While sentences are spoken the time left includes the video to come.
      if (m.arg(0).toInt() < m.arg(1).toInt() && m.arg(2).toLongLong() >= 0) {
        EXPECT_GT(m.arg(2).toLongLong(), 0);
      }
    } else if (m.action == ui_action::VIDEO_PROGRESS) {
      percents.append(m.arg(0).toInt());
      fractions.append(m.arg(2).toDouble());
    }
  }
  EXPECT_GT(sentences, 0);
  // From the start of the render, each new whole percent once.
  EXPECT_EQ(percents, (QList<int>{0, 25, 50, 100}));
  ASSERT_FALSE(fractions.isEmpty());
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()))
      << "the file's share never goes back";
  // The first sentence cannot fill the file's share, and the end of the render has to bring it to
  // exactly 1.
  EXPECT_LT(fractions.first(), 1.0);
  EXPECT_DOUBLE_EQ(fractions.last(), 1.0);
  const QStringList lines = logs(messages);
  const qsizetype start = lines.indexOf(u"  · 正在生成视频…"_s);
  // Stops here if the line is missing: with an index of -1 the two lookups below would read the
  // wrong lines.
  ASSERT_GE(start, 0) << lines.join(u'\n').toStdString();
  EXPECT_EQ(lines.at(start + 1), u"  ✓ 输出：a.mp3，a.srt，a_subtitled.mp4"_s);
  EXPECT_TRUE(lines.at(start + 2).startsWith(u"  · 视频用时 0:"_s));
}

// Asks ffprobe for the first audio stream of a file. If the tool fails or finds none, the JSON
// steps yield an empty object, so the channel count reads as 0 and the caller's check fails
// instead of crashing.
QJsonObject audio_stream(const QString& path) {
  QProcess p;
  p.start(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-print_format"_s, u"json"_s, u"-show_streams"_s,
                         u"-select_streams"_s, u"a"_s, path});
  p.waitForFinished(-1);
  return QJsonDocument::fromJson(p.readAllStandardOutput())
      .object()[u"streams"_s]
      .toArray()
      .at(0)
      .toObject();
}

TEST_F(VideoRunTest, MusicGoesIntoTheMp3OnlyWhenAsked) {
  const QString song = file(u"song.mp3"_s, test::make_encoded(u"mp3"_s, 44100, 2, 0.5));
  snap_.bgm = song;
  VideoJob got;
  runner_->video_maker = test::fake_video([&](const VideoJob& job) { got = job; });
  // -1 until the first round has measured the length.
  int64_t voice_ms = -1;
  // The order matters: the round without music sets the length that the round with music has to
  // match.
  for (const bool in_mp3 : {false, true}) {
    snap_.bgm_in_mp3 = in_mp3;
    const QStringList lines = logs(run());
    ASSERT_TRUE(runner_->last_summary().all_succeeded()) << lines.join(u'\n').toStdString();
    const QString mp3 = QDir(out_).filePath(u"a.mp3"_s);
    // The narration is mono; with music it turns stereo, and keeps its length exactly.
    EXPECT_EQ(audio_stream(mp3)[u"channels"_s].toInt(), in_mp3 ? 2 : 1) << in_mp3;
    if (voice_ms < 0) voice_ms = decoded_length_ms(mp3);
    // Trivially true in the first round; in the second it proves that mixing neither lengthens nor
    // shortens the narration.
    EXPECT_EQ(decoded_length_ms(mp3), voice_ms) << in_mp3;
    // The video adds the music itself only when the MP3 does not carry it.
    EXPECT_EQ(got.music.file, in_mp3 ? QString() : song) << in_mp3;
    // The video is made from the new MP3 before it takes its name.
    EXPECT_TRUE(QFileInfo(got.audio_mp3).fileName().startsWith(u".a.mp3."_s)) << in_mp3;
    // The temporary MP3 lies beside the final one, so giving it its name is a rename within one
    // folder.
    EXPECT_EQ(QFileInfo(got.audio_mp3).path(), QFileInfo(mp3).path());
    // The hidden files in the listing would reveal a leftover .a.mp3. file from either round.
    EXPECT_EQ(QDir(out_).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{u"a.mp3"_s, u"a.srt"_s, u"a_subtitled.mp4"_s}))
        << in_mp3;
  }
}

}  // namespace
}  // namespace vq
