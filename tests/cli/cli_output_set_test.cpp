// The outputs of a file are replaced as one set: a rerun that fails, is interrupted, killed or
// runs out of disk keeps the earlier set byte for byte, a second run on the same folder never
// mixes its outputs with the first one's, and no ffmpeg outlives the program.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "common/folder_lock.h"
#include "support/test_util.h"

#ifdef Q_OS_LINUX
#include <signal.h>
#include <unistd.h>

#include "small_disk.h"

namespace vq {
namespace {

using namespace Qt::StringLiterals;

const QString kEarlier = u"今天我们学习新的课文。请大家打开书本，跟我一起朗读。最后做练习！\n"_s;
const QString kLater = u"明天多云转晴，最高气温二十五度。傍晚有风，请注意添衣。\n"_s;
const QStringList kVideoSet = {u"a.mp3"_s, u"a.srt"_s, u"a_subtitled.mp4"_s};

// The program with the offline engine, started in a process group of its own (as a terminal
// does), on a.txt into out/, with a clip cache of its own.
class CliOutputSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = QDir(dir_.path());
    out_ = QDir(work_.filePath(u"out"_s));
  }

  void write_script(const QString& text, int times = 3) {
    test::write_file(work_.filePath(u"a.txt"_s), text.repeated(times).toUtf8());
  }

  QStringList args(const QStringList& more = {}) const {
    return QStringList{u"a.txt"_s,  u"-o"_s,        out_.path(), u"--backend"_s,
                       u"espeak"_s, u"--retries"_s, u"0"_s} +
           more;
  }
  static QStringList video_args() { return {u"--video"_s, u"--size"_s, u"1080x1920"_s}; }

  void start(QProcess& p, const QStringList& arguments) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"VOXQUILL_CACHE_DIR"_s, work_.filePath(u"cache"_s));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(work_.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setChildProcessModifier([] { ::setpgid(0, 0); });
    p.start(QStringLiteral(VOXQUILL_CLI_PATH), arguments);
    ASSERT_TRUE(p.waitForStarted());
  }
  // Runs to the end; the exit code, or -1 when the program was killed.
  int run(const QStringList& arguments, QString* output = nullptr) const {
    QProcess p;
    start(p, arguments);
    EXPECT_TRUE(p.waitForFinished(300000));
    if (output) *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }

  // The files of `names` in out/, by name.
  QMap<QString, QByteArray> snapshot(const QStringList& names) const {
    QMap<QString, QByteArray> files;
    for (const QString& name : names) files.insert(name, test::read_file(out_.filePath(name)));
    return files;
  }
  // Everything in out/ but the failure list, hidden files included.
  QStringList outputs() const {
    QStringList names = out_.entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    names.removeAll(u"fail_list.txt"_s);
    return names;
  }
  // Waits until ffmpeg writes the video beside its place.
  bool video_in_work(QProcess& p) const {
    for (int i = 0; i < 1200; ++i) {
      const QStringList parts = out_.entryList({u"*.part"_s}, QDir::Files | QDir::Hidden);
      if (!parts.filter(u"_subtitled.mp4"_s).isEmpty()) return true;
      if (p.waitForFinished(100)) return false;
    }
    return false;
  }
  // Processes still running whose command line names the output folder.
  QStringList children_left() const {
    QStringList left;
    for (int wait = 0; wait < 50; ++wait) {  // SIGKILL is not instant
      left.clear();
      const QByteArray folder = QFile::encodeName(out_.path());
      for (const QString& pid : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        QFile cmdline(u"/proc/%1/cmdline"_s.arg(pid));
        if (pid.toInt() > 0 && cmdline.open(QIODevice::ReadOnly) &&
            cmdline.readAll().contains(folder)) {
          left.append(pid);
        }
      }
      if (left.isEmpty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return left;
  }

  QTemporaryDir dir_;
  QDir work_;
  QDir out_;
};

TEST_F(CliOutputSetTest, RerunWithAnUndeletableOldFileKeepsTheEarlierSet) {
  write_script(kEarlier, 1);
  ASSERT_EQ(run(args()), 0);
  const auto earlier = snapshot({u"a.mp3"_s, u"a.srt"_s});
  if (!test::set_immutable(out_.filePath(u"a.srt"_s), true)) GTEST_SKIP() << "no chattr +i";
  write_script(kLater, 1);
  QString output;
  EXPECT_EQ(run(args(), &output), 1) << output.toStdString();
  test::set_immutable(out_.filePath(u"a.srt"_s), false);
  EXPECT_TRUE(output.contains(u"a.srt：不允许的操作"_s)) << output.toStdString();
  EXPECT_EQ(snapshot({u"a.mp3"_s, u"a.srt"_s}), earlier);
  EXPECT_EQ(outputs(), (QStringList{u"a.mp3"_s, u"a.srt"_s}));
  // Once the file can go, the new set takes its place whole.
  ASSERT_EQ(run(args()), 0);
  EXPECT_TRUE(QString::fromUtf8(test::read_file(out_.filePath(u"a.srt"_s))).contains(u"明天"_s));
}

// Ctrl-C twice, SIGTERM, SIGHUP and SIGKILL while a rerun renders its video: the earlier set
// stays whole, and ffmpeg ends with the program.
TEST_F(CliOutputSetTest, InterruptedOrKilledVideoKeepsTheEarlierSet) {
  write_script(kEarlier);
  ASSERT_EQ(run(args(video_args())), 0);
  const auto earlier = snapshot(kVideoSet);
  write_script(kLater);
  const struct {
    const char* name;
    std::vector<int> signals;
    int exit_code;  // -1: killed
  } cases[] = {
      {"Ctrl-C twice", {SIGINT, SIGINT}, 130},
      {"SIGTERM", {SIGTERM}, 143},
      {"SIGHUP", {SIGHUP}, 129},
      {"SIGKILL", {SIGKILL}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QProcess p;
    start(p, args(video_args()));
    ASSERT_TRUE(video_in_work(p)) << p.readAll().toStdString();
    for (const int signal : c.signals) {
      ::kill(-static_cast<pid_t>(p.processId()), signal);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString output = QString::fromUtf8(p.readAll());
    EXPECT_EQ(p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, c.exit_code)
        << output.toStdString();
    EXPECT_EQ(children_left(), QStringList()) << "ffmpeg outlived the program";
    EXPECT_EQ(snapshot(kVideoSet), earlier);
    QStringList left = outputs();
    if (c.exit_code == -1) left = left.filter(QRegularExpression(u"^[^.]"_s));  // no cleanup
    EXPECT_EQ(left, kVideoSet) << output.toStdString();
  }
  // The next run clears what the killed one left and puts the new set in place.
  QString output;
  ASSERT_EQ(run(args(video_args()), &output), 0) << output.toStdString();
  EXPECT_EQ(outputs(), kVideoSet);
  EXPECT_TRUE(QString::fromUtf8(test::read_file(out_.filePath(u"a.srt"_s))).contains(u"明天"_s));
}

TEST_F(CliOutputSetTest, FullDiskDuringTheVideoKeepsTheEarlierSet) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  write_script(kEarlier);
  ASSERT_EQ(run(args(video_args())), 0);
  const auto earlier = snapshot(kVideoSet);
  const qint64 video_bytes = earlier.value(u"a_subtitled.mp4"_s).size();
  ASSERT_GT(video_bytes, 64 * 1024) << "the video must be larger than the room left";
  qint64 set_bytes = 0;
  for (const QByteArray& bytes : earlier) set_bytes += bytes.size();

  // Room for the earlier set, the new narration and subtitles and a little more, not a video.
  const QString disk = work_.filePath(u"disk"_s);
  test::SmallDisk small(disk, (2 * set_bytes + 256 * 1024) / 1024);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  out_ = QDir(QDir(disk).filePath(u"out"_s));
  ASSERT_TRUE(QDir().mkpath(out_.path()));
  for (auto it = earlier.cbegin(); it != earlier.cend(); ++it) {
    test::write_file(out_.filePath(it.key()), it.value());
  }
  write_script(kLater);
  // The narration of the new script, on the ordinary disk, tells how much room it needs.
  const QDir measure(work_.filePath(u"measure"_s));
  {
    QStringList measure_args = args();
    measure_args[2] = measure.path();
    ASSERT_EQ(run(measure_args), 0);
  }
  const qint64 needed = QFileInfo(measure.filePath(u"a.mp3"_s)).size() +
                        QFileInfo(measure.filePath(u"a.srt"_s)).size() + 32 * 1024;
  QFile filler(QDir(disk).filePath(u"filler"_s));
  ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
  const QByteArray block(4096, '\0');
  while (filler.write(block) == block.size()) {
  }
  filler.resize(std::max<qint64>(0, filler.size() - needed));
  filler.close();

  QString output;
  EXPECT_EQ(run(args(video_args()), &output), 1) << output.toStdString();
  EXPECT_TRUE(output.contains(u"磁盘空间不足"_s)) << output.toStdString();
  EXPECT_EQ(snapshot(kVideoSet), earlier);
  EXPECT_EQ(outputs(), kVideoSet) << output.toStdString();
}

// Two runs on one folder: the second is refused while the first writes there, or waits for
// it with --wait-lock; the folder then holds the second book's set alone.
TEST_F(CliOutputSetTest, TwoRunsOnOneFolderNeverMix) {
  test::write_file(work_.filePath(u"A/book.txt"_s), kEarlier.repeated(3).toUtf8());
  test::write_file(work_.filePath(u"B/book.txt"_s), kLater.toUtf8());
  const auto book = [this](const char* folder, const QStringList& more) {
    return QStringList{work_.filePath(QString::fromLatin1(folder) + u"/book.txt"_s), u"-o"_s,
                       out_.path(), u"--backend"_s, u"espeak"_s} +
           more;
  };
  QProcess first;
  start(first, book("A", video_args()));
  const QString lock = out_.filePath(QString::fromLatin1(OutputFolderLock::FILE_NAME));
  for (int i = 0; i < 600 && !QFileInfo::exists(lock); ++i) first.waitForFinished(50);
  ASSERT_TRUE(QFileInfo::exists(lock));

  QString refused;
  EXPECT_EQ(run(book("B", {}), &refused), 1);
  EXPECT_TRUE(refused.contains(u"正被另一个运行（进程 %1）写入"_s.arg(first.processId())))
      << refused.toStdString();

  QProcess second;
  start(second, book("B", {u"--wait-lock"_s}));
  ASSERT_TRUE(first.waitForFinished(300000));
  EXPECT_EQ(first.exitCode(), 0) << first.readAll().toStdString();
  ASSERT_TRUE(second.waitForFinished(300000));
  const QString waited = QString::fromUtf8(second.readAll());
  EXPECT_EQ(second.exitCode(), 0) << waited.toStdString();
  EXPECT_TRUE(waited.contains(u"等待它结束"_s)) << waited.toStdString();
  // B makes no video: A's video went with A's narration.
  EXPECT_EQ(outputs(), (QStringList{u"book.mp3"_s, u"book.srt"_s}));
  EXPECT_TRUE(QString::fromUtf8(test::read_file(out_.filePath(u"book.srt"_s))).contains(u"明天"_s));
}

}  // namespace
}  // namespace vq
#endif
