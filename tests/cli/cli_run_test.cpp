/*
 * Runs the built command-line program as a child process, mostly with the offline eSpeak engine,
 * and checks what a user sees: exit status, printed text and the files in the working folder.
 * CliRunTest gives each test a temporary folder of three Chinese scripts, and run_cli blocks until
 * the program has ended. The tests built only on Unix interrupt a program that is still running,
 * so they drive QProcess themselves: they start it, wait for a sign of progress, send SIGINT, and
 * then look at the status and at what is left behind. Status 0 means everything was done, 1 failed
 * or unprocessed files, 2 a usage error and 130 a repeated interrupt.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "audio/audio_clip.h"
#include "support/test_util.h"
#include "text/segmentation.h"

#ifdef Q_OS_UNIX
#include <signal.h>
#include <unistd.h>
#endif

namespace vq {
namespace {

// An exit_code of -1 stands for a program that crashed, which no expected status equals.
struct CliRun {
  int exit_code = -1;
  QString out;
};

// Waits up to five minutes. A timeout is recorded with EXPECT because ASSERT cannot be used in a
// function that returns a value.
CliRun run_cli(const QString& workdir, const QStringList& args) {
  QProcess p;
  p.setWorkingDirectory(workdir);
  // Merges both output streams, so the checks hold whichever one a message is printed to.
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral(VOXQUILL_CLI_PATH), args);
  EXPECT_TRUE(p.waitForFinished(300000));
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          QString::fromUtf8(p.readAll())};
}

// Pairs of file name and text in UTF-8. The second text has a blank line in the middle and the
// third no final line break. Adding a script changes the count of 3 expected below, and the
// interrupt tests repeat the second text to get longer input.
const char* const kScripts[][2] = {
    {"春晓.txt", "春眠不觉晓，处处闻啼鸟。\n夜来风雨声，花落知多少。\n"},
    {"第二课.txt", "今天我们学习新的课文。\n\n请大家打开书本，跟我一起朗读。\n最后做练习！\n"},
    {"天气.txt", "明天多云转晴，最高气温二十五度。"},
};

// The end of the last cue of an SRT file, in milliseconds.
qint64 last_cue_end_ms(const QString& srt) {
  // Matches only the time after the arrow, the end of a cue. "--> 00:00:07,250" gives 7250.
  static const QRegularExpression time(QStringLiteral("--> (\\d+):(\\d\\d):(\\d\\d),(\\d\\d\\d)"));
  // Stays -1 when there is no cue at all; otherwise the last match in the file wins, not the
  // largest time.
  qint64 end = -1;
  auto it = time.globalMatch(srt);
  while (it.hasNext()) {
    const auto m = it.next();
    end = ((m.captured(1).toLongLong() * 60 + m.captured(2).toLongLong()) * 60 +
           m.captured(3).toLongLong()) *
              1000 +
          m.captured(4).toLongLong();
  }
  return end;
}

// The temporary folder is removed with the fixture, so nothing carries over from one test to the
// next.
class CliRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = dir_.path();
    for (const auto& [name, text] : kScripts) {
      test::write_file(QDir(work_).filePath(QStringLiteral("稿件/") + QString::fromUtf8(name)),
                       text);
    }
  }
  QTemporaryDir dir_;
  QString work_;
};

TEST_F(CliRunTest, ThreeChineseScriptsWithTheOfflineEngine) {
  // The backend comes from config.json in the working directory, as in the window.
  test::write_file(QDir(work_).filePath(QStringLiteral("config.json")),
                   R"json({"ui_state": {"backend_display": "离线(eSpeak)"}})json");
  // Passes neither --backend nor -o: the engine comes from the config file and the output folder
  // from the name of the input folder.
  const CliRun run = run_cli(work_, {QStringLiteral("稿件")});
  ASSERT_EQ(run.exit_code, 0) << run.out.toStdString();
  EXPECT_TRUE(run.out.contains(QStringLiteral("使用后端：离线(eSpeak)  音色：cmn")));
  // The pattern ends with $, so the summary must be the last thing printed. The time taken varies
  // and is matched only by its form.
  EXPECT_TRUE(QRegularExpression(
                  QStringLiteral("完成！\n成功 3 个，失败 0 个，未处理 0 个，用时 \\d+:\\d\\d\n$"))
                  .match(run.out)
                  .hasMatch())
      << run.out.toStdString();

  const QDir out(QDir(work_).filePath(QStringLiteral("稿件_outputs")));
  for (const auto& [name, text] : kScripts) {
    // Drops the four characters of ".txt".
    const QString stem = QString::fromUtf8(name).chopped(4);
    const QString srt =
        QString::fromUtf8(test::read_file(out.filePath(stem + QStringLiteral(".srt"))));
    // The expected number of cues comes from the project's own sentence splitter, one cue per
    // sentence, and not from a fixed figure.
    const QStringList sentences =
        sentences_from_txt(QDir(work_).filePath(QStringLiteral("稿件/") + QString::fromUtf8(name)));
    EXPECT_EQ(srt.count(QStringLiteral(" --> ")), sentences.size()) << name;
    const qint64 audio_ms = decode_file(out.filePath(stem + QStringLiteral(".mp3"))).length_ms();
    // Needed beside the next check: without any cue the value is -1, which would pass as being
    // within the audio.
    EXPECT_GT(last_cue_end_ms(srt), 0) << name;
    EXPECT_LE(last_cue_end_ms(srt), audio_ms) << name;
  }
  EXPECT_FALSE(out.exists(QStringLiteral("fail_list.txt")));
}

// Covers an unknown option, the help text, a voice the engine does not have, and an input folder
// that does not exist.
TEST_F(CliRunTest, ExitStatus) {
  const struct {
    QStringList args;
    int exit_code;
  } cases[] = {
      {{QStringLiteral("稿件"), QStringLiteral("--frobnicate")}, 2},
      {{QStringLiteral("--help")}, 0},
      {{QStringLiteral("稿件"), QStringLiteral("-o"), QStringLiteral("bad"),
        QStringLiteral("--backend"), QStringLiteral("espeak"), QStringLiteral("--voice"),
        QStringLiteral("no-such-voice"), QStringLiteral("--retries"), QStringLiteral("0")},
       1},
      {{QStringLiteral("nowhere"), QStringLiteral("-o"), QStringLiteral("empty"),
        QStringLiteral("--backend"), QStringLiteral("espeak")},
       1},
  };
  for (const auto& c : cases) {
    const CliRun run = run_cli(work_, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args.join(u' ').toStdString() << "\n"
                                          << run.out.toStdString();
  }
  // Written by the third case, the one with the unknown voice and the output folder "bad".
  EXPECT_TRUE(QFile::exists(QDir(work_).filePath(QStringLiteral("bad/fail_list.txt"))));
}

TEST_F(CliRunTest, VideoAndPreviewWithTheOfflineEngine) {
  // Shared by both runs; the tiny frame keeps rendering short, and the font is reduced to suit it.
  const QStringList small = {QStringLiteral("--backend"),   QStringLiteral("espeak"),
                             QStringLiteral("--size"),      QStringLiteral("160x90"),
                             QStringLiteral("--font-size"), QStringLiteral("12")};
  const CliRun run =
      run_cli(work_, QStringList{QStringLiteral("稿件/天气.txt"), QStringLiteral("-o"),
                                 QStringLiteral("视频"), QStringLiteral("--video")} +
                         small);
  ASSERT_EQ(run.exit_code, 0) << run.out.toStdString();
  const QDir out(QDir(work_).filePath(QStringLiteral("视频")));
  EXPECT_TRUE(out.exists(QStringLiteral("天气_subtitled.mp4"))) << run.out.toStdString();

  const CliRun preview =
      run_cli(work_, QStringList{QStringLiteral("稿件"), QStringLiteral("-o"),
                                 QStringLiteral("视频"), QStringLiteral("--preview")} +
                         small);
  ASSERT_EQ(preview.exit_code, 0) << preview.out.toStdString();
  // A PNG file starts with the byte 0x89 followed by "PNG". The hex escape ends before the P
  // because that is not a hex digit.
  EXPECT_TRUE(test::read_file(out.filePath(QStringLiteral("preview.png"))).startsWith("\x89PNG"));
}

TEST_F(CliRunTest, ListVoices) {
  // Marks one voice as a favourite, which should bring it to the top of the list with a star.
  test::write_file(
      QDir(work_).filePath(QStringLiteral("config.json")),
      R"json({"volcengine": {"favorite_voice_types": ["zh_male_beijingxiaoye_moon_bigtts"]}})json");
  const CliRun volc = run_cli(work_, {QStringLiteral("--list-voices")});
  ASSERT_EQ(volc.exit_code, 0) << volc.out.toStdString();
  // Skipping empty parts keeps a final line break from counting as one more line.
  const QStringList lines = volc.out.split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 37);
  EXPECT_EQ(lines.first(),
            QStringLiteral("zh_male_beijingxiaoye_moon_bigtts\t★ 北京小爷｜趣味方言｜中文"));

  const CliRun espeak = run_cli(work_, {QStringLiteral("--list-voices"), QStringLiteral("espeak")});
  EXPECT_EQ(espeak.exit_code, 0);
  EXPECT_TRUE(espeak.out.startsWith(QStringLiteral("cmn\t普通话(cmn)\n")))
      << espeak.out.toStdString();
  // An unknown service is a usage error, like an unknown option.
  EXPECT_EQ(run_cli(work_, {QStringLiteral("--list-voices"), QStringLiteral("nope")}).exit_code, 2);
}

#ifdef Q_OS_UNIX
// Uses 20 files of six repeated texts, so that plenty of work remains when the first file is
// reported done.
TEST_F(CliRunTest, InterruptStopsAfterTheCurrentFile) {
  QString long_text;
  for (int i = 0; i < 6; ++i) long_text += QString::fromUtf8(kScripts[1][1]);
  for (int i = 0; i < 20; ++i) {
    // Two digits padded with zero: 00.txt to 19.txt.
    test::write_file(
        QDir(work_).filePath(QStringLiteral("长/%1.txt").arg(i, 2, 10, QLatin1Char('0'))),
        long_text.toUtf8());
  }
  QProcess p;
  p.setWorkingDirectory(work_);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral(VOXQUILL_CLI_PATH),
          {QStringLiteral("长"), QStringLiteral("--backend"), QStringLiteral("espeak")});
  QByteArray seen;
  // Interrupt once the first file is done: the run then stops before a later file or attempt.
  while (!seen.contains("✓") && p.waitForReadyRead(60000)) seen += p.readAll();
  // Also stops the test if the program ended or was silent for a minute without finishing a file,
  // before a signal is sent.
  ASSERT_TRUE(seen.contains("✓")) << seen.toStdString();
  ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  ASSERT_TRUE(p.waitForFinished(120000));
  // Adds what was printed after the signal; the checks below need the output from both halves.
  seen += p.readAll();
  const QString out = QString::fromUtf8(seen);
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  // The program ends by itself and not by the signal, but files were left unprocessed, hence 1.
  EXPECT_EQ(p.exitCode(), 1) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("已请求停止：当前文件处理完后会自动停下。")));
  EXPECT_TRUE(QRegularExpression(
                  QStringLiteral("已按请求停止。\n成功 \\d+ 个，失败 0 个，未处理 \\d+ 个，用时 "
                                 "\\d+:\\d\\d\n$"))
                  .match(out)
                  .hasMatch())
      << out.toStdString();
  const QStringList mp3s = QDir(QDir(work_).filePath(QStringLiteral("长_outputs")))
                               .entryList({QStringLiteral("*.mp3")}, QDir::Files);
  EXPECT_GE(mp3s.size(), 1);
  // Fewer than 20 shows that the run stopped early; the check above shows that the finished work
  // was kept.
  EXPECT_LT(mp3s.size(), 20);
}

// Ctrl-C in a terminal: SIGINT to the whole foreground process group. The program is started
// in a group of its own, so that the signal reaches it (and anything left in its group) only.
class InterruptDuringVideo : public CliRunTest {
 protected:
  // A failed ASSERT in here leaves only this helper, not the test that called it. The large
  // portrait frame gives ffmpeg enough work for the signals to arrive while it is encoding.
  void start() {
    QString text;
    for (int i = 0; i < 3; ++i) text += QString::fromUtf8(kScripts[1][1]);
    test::write_file(QDir(work_).filePath(QStringLiteral("视频/课.txt")), text.toUtf8());
    out_ = QDir(QDir(work_).filePath(QStringLiteral("视频_outputs")));
    p_.setWorkingDirectory(work_);
    p_.setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child before the program is loaded. It makes the child leader of a new group
    // whose number is its own process id, which interrupt() relies on.
    p_.setChildProcessModifier([] { ::setpgid(0, 0); });
    p_.start(QStringLiteral(VOXQUILL_CLI_PATH),
             {QStringLiteral("视频"), QStringLiteral("--backend"), QStringLiteral("espeak"),
              QStringLiteral("--video"), QStringLiteral("--size"), QStringLiteral("1080x1920")});
    ASSERT_TRUE(p_.waitForStarted());
  }
  // Waits until ffmpeg writes the video beside its final name.
  bool video_in_work() {
    // Up to 1200 rounds of 100 ms, about two minutes. Waiting for the program's end doubles as the
    // pause; if it does end, there is no video left to interrupt and the answer is false.
    for (int i = 0; i < 1200; ++i) {
      if (!parts().filter(QStringLiteral("_subtitled.mp4")).isEmpty()) return true;
      if (p_.waitForFinished(100)) return false;
    }
    return false;
  }
  // Hidden files are included, so a partial file whose name starts with a dot is found too.
  QStringList parts() const {
    return out_.entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
  }
  // A negative id sends the signal to the whole group, as a terminal does, and not just to the
  // program.
  void interrupt() { ::kill(-static_cast<pid_t>(p_.processId()), SIGINT); }
  // Processes still running whose command line names the output folder.
  QStringList children_left() const {
    QStringList left;
    // Command lines in /proc are raw bytes, so the folder is compared in the encoding used for
    // file names. The temporary folder's unique name keeps other processes from matching.
    const QByteArray folder = QFile::encodeName(out_.path());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
      QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
      // Entries that are not numbers, such as "self", convert to 0 and are skipped. So is a
      // process that has gone by the time its file is opened.
      if (pid.toInt() > 0 && cmdline.open(QIODevice::ReadOnly) &&
          cmdline.readAll().contains(folder))
        left.append(pid);
    }
    return left;
  }

  QProcess p_;
  QDir out_;
};

TEST_F(InterruptDuringVideo, OneCtrlCLetsTheCurrentFileFinishItsVideo) {
  start();
  ASSERT_TRUE(video_in_work()) << p_.readAll().toStdString();
  interrupt();
  ASSERT_TRUE(p_.waitForFinished(300000));
  const QString out = QString::fromUtf8(p_.readAll());
  EXPECT_EQ(p_.exitStatus(), QProcess::NormalExit);
  // Status 0 although interrupted: the only file was completed, so nothing stayed unprocessed.
  EXPECT_EQ(p_.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("  ✓ 输出：课.mp3，课.srt，课_subtitled.mp4")))
      << out.toStdString();
  // The signal goes to the whole group, yet the encoding must not be cut short by it.
  EXPECT_FALSE(out.contains(QStringLiteral("ffmpeg 异常终止"))) << out.toStdString();
  EXPECT_GT(QFileInfo(out_.filePath(QStringLiteral("课_subtitled.mp4"))).size(), 0);
  // The partial file must be gone once the video has its final name.
  EXPECT_EQ(parts(), QStringList());
}

TEST_F(InterruptDuringVideo, SecondCtrlCEndsWith130AndLeavesNothingBehind) {
  start();
  ASSERT_TRUE(video_in_work()) << p_.readAll().toStdString();
  interrupt();
  // Lets the first signal be dealt with, so that the second counts as a separate one.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  interrupt();
  ASSERT_TRUE(p_.waitForFinished(60000));
  const QString out = QString::fromUtf8(p_.readAll());
  EXPECT_EQ(p_.exitStatus(), QProcess::NormalExit);
  // 130 is 128 plus 2, the number of SIGINT, the usual status for a program ended by Ctrl-C. The
  // program returns it through a normal exit.
  EXPECT_EQ(p_.exitCode(), 130) << out.toStdString();
  EXPECT_EQ(parts(), QStringList());
  // The unfinished video must not appear under its final name either.
  EXPECT_FALSE(QFileInfo::exists(out_.filePath(QStringLiteral("课_subtitled.mp4"))));
  EXPECT_EQ(children_left(), QStringList()) << "ffmpeg outlived the program";
}

TEST_F(InterruptDuringVideo, ThirdCtrlCEndsAtOnceWithoutLeavingFfmpeg) {
  start();
  ASSERT_TRUE(video_in_work()) << p_.readAll().toStdString();
  // Three signals within about a tenth of a second, so the later ones can arrive while the program
  // is still handling the second.
  for (int i = 0; i < 3; ++i) {
    interrupt();
    // A signal sent while the same one is still pending is lost.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  ASSERT_TRUE(p_.waitForFinished(60000));
  EXPECT_EQ(p_.exitCode(), 130);
  // Allows up to 50 rounds of 20 ms, one second in all, for killed processes to disappear, and
  // stops as soon as none is left.
  for (int i = 0; i < 50 && !children_left().isEmpty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // SIGKILL is not instant
  }
  EXPECT_EQ(children_left(), QStringList()) << "ffmpeg outlived the program";
}
#endif

}  // namespace
}  // namespace vq
