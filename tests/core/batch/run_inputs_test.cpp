// What a run reads and where it writes: inputs of one stem, the output folder as input, a
// second run on the same folder, inputs that cannot be read.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include "batch/batch_runner.h"
#include "common/folder_lock.h"
#include "support/test_util.h"
#include "test_backend.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace Qt::StringLiterals;

namespace vq {
namespace {

using test::BackendScript;
using test::TestBackend;

// Drives a BatchRunner with a scripted backend in a temporary folder. SetUp creates in_ but not
// out_, so a test that needs the output folder beforehand has to make it itself.
class RunInputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    in_ = dir_.filePath(u"in"_s);
    out_ = dir_.filePath(u"out"_s);
    QDir().mkpath(in_);
    script_ = std::make_shared<BackendScript>();
    runner_ = std::make_shared<BatchRunner>(std::make_shared<UiQueue>());
    runner_->backend_maker = [this](const QString&, const BackendArgs& args) {
      return std::make_unique<TestBackend>(args, script_);
    };
    // No real time passes here: a pause of the runner just calls on_wait_, which lets a test
    // change something between two tries.
    runner_->sleeper = [this](int) {
      if (on_wait_) on_wait_();
    };
    snap_.input_dir = in_;
    snap_.output_dir = out_;
    snap_.backend_display = u"离线(eSpeak)"_s;
    snap_.voice_value = u"v1"_s;
    snap_.use_cache = false;
  }

  void put(const QString& name, const QByteArray& bytes) {
    test::write_file(QDir(in_).filePath(name), bytes);
  }

  // Emptying the queue after the run keeps the lines of one run() out of the next one in the same
  // test.
  QStringList run() {
    runner_->_run(snap_, cfg_);
    QStringList lines;
    for (const UiMessage& m : runner_->queue().take_all()) {
      if (m.action == ui_action::LOG) lines.append(m.arg(0).toString());
    }
    return lines;
  }

  QStringList outputs() const { return QDir(out_).entryList(QDir::Files, QDir::Name); }

  QTemporaryDir dir_;
  QString in_, out_;
  std::shared_ptr<BackendScript> script_;
  std::shared_ptr<BatchRunner> runner_;
  std::function<void()> on_wait_;
  RunSnapshot snap_;
  AppCfg cfg_;
};

TEST(OutputStems, NoTwoInputsShareOutputs) {
  const QString long_stem = u"长"_s.repeated(90);  // 270 UTF-8 bytes
  // The .txt keeps the plain stem though the .epub comes first. Book.TXT differs from book in case
  // alone, so it gets its type added, in lower case. Just the last suffix goes (ch.1), and the
  // long stem is cut between characters: 80 of 3 bytes make 240.
  EXPECT_EQ(
      output_stems({u"/in/book.epub"_s, u"/in/book.txt"_s, u"/in/Book.TXT"_s, u"/in/ch.1.txt"_s,
                    u"/in/"_s + long_stem + u".txt"_s}),
      (QStringList{u"book (epub)"_s, u"book"_s, u"Book (txt)"_s, u"ch.1"_s, u"长"_s.repeated(80)}));
}

TEST_F(RunInputsTest, InputsOfOneStemGetDistinctOutputs) {
  put(u"book.txt"_s, "第一句。");
  put(u"book.TXT"_s, "第二句。");
  const QStringList lines = run();
  EXPECT_TRUE(runner_->last_summary().all_succeeded()) << lines.join(u'\n').toStdString();
  EXPECT_EQ(lines.filter(u"与另一个输入同名，它的输出命名为“book (txt)”"_s).size(), 1)
      << lines.join(u'\n').toStdString();
  EXPECT_EQ(outputs(),
            (QStringList{u"book (txt).mp3"_s, u"book (txt).srt"_s, u"book.mp3"_s, u"book.srt"_s}));
}

TEST_F(RunInputsTest, TheFailListOfAnOutputFolderThatIsTheInputIsNoInput) {
  put(u"a.txt"_s, "第一句。");
  put(u"fail_list.txt"_s, "以下文件处理失败：\n");
  snap_.output_dir = in_;
  out_ = in_;
  const QStringList lines = run();
  // The total in [1/1] below shows that fail_list.txt is dropped before the inputs are counted.
  EXPECT_TRUE(lines.contains(u"输出文件夹就是输入文件夹：跳过本程序写下的 fail_list.txt"_s));
  EXPECT_TRUE(lines.contains(u"[1/1] 处理：a.txt"_s)) << lines.join(u'\n').toStdString();
}

TEST_F(RunInputsTest, ASecondRunOnTheFolderIsRefusedOrWaits) {
  put(u"a.txt"_s, "第一句。");
  QDir().mkpath(out_);
  OutputFolderLock other(out_);
  ASSERT_TRUE(other.try_lock());
  // The lock is taken in this very process, so the holder named in the log carries the test's own
  // process number.
  const QString holder = u"另一个运行（进程 %1）"_s.arg(QCoreApplication::applicationPid());
  QStringList lines = run();
  EXPECT_TRUE(lines.first().contains(u"正被%1写入：请等它结束"_s.arg(holder)))
      << lines.join(u'\n').toStdString();
  EXPECT_TRUE(script_->spoken.isEmpty());
  EXPECT_FALSE(runner_->last_summary().all_succeeded());

  // Waiting: the other run ends while this one waits, and this one goes on.
  snap_.wait_for_lock = true;
  // The pause frees the lock, so a later try can succeed. The lambda holds a reference to the
  // local lock, which must outlive the run below.
  on_wait_ = [&other] { other.release(); };
  lines = run();
  EXPECT_TRUE(lines.first().endsWith(u"正被%1写入，等待它结束……"_s.arg(holder)))
      << lines.join(u'\n').toStdString();
  EXPECT_TRUE(runner_->last_summary().all_succeeded()) << lines.join(u'\n').toStdString();
  EXPECT_FALSE(
      QFileInfo::exists(QDir(out_).filePath(QString::fromLatin1(OutputFolderLock::FILE_NAME))));
}

TEST_F(RunInputsTest, AnInputThatCannotBeReadIsNamedAndNotRetried) {
  QByteArray noise(2048, '\0');
  quint32 state = 7;
  // The fixed seed gives the same bytes each time. The quint32 product wraps, and the 0x80 bit
  // keeps each byte out of ASCII: 7 becomes 3429651764, which shifted by 16 ends in 0x6C and is
  // stored as 0xEC.
  for (char& byte : noise)
    byte = static_cast<char>(((state = state * 1103515245u + 12345u) >> 16) | 0x80);
  put(u"a.txt"_s, noise);
  // Two retries would allow three attempts, yet a single failure line is expected.
  snap_.retry_count = 2;
  const QStringList lines = run();
  EXPECT_EQ(lines.filter(u"  ✗ 第 "_s).size(), 1) << lines.join(u'\n').toStdString();
  EXPECT_TRUE(lines.filter(u"开始重试"_s).isEmpty());
  EXPECT_EQ(lines.filter(u"  ✗ 最终失败：文件 a.txt 不是可识别的文本"_s).size(), 1)
      << lines.join(u'\n').toStdString();
  EXPECT_TRUE(script_->spoken.isEmpty());
#ifdef Q_OS_UNIX
  // A named pipe as the input is named with what it is, and nothing waits on it.
  const QString pipe = QDir(in_).filePath(u"b.txt"_s);
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  // Opening a pipe for reading normally blocks until a writer opens it, so the runner has to look
  // at the file's type first, or run() would hang.
  snap_.input_dir = pipe;
  EXPECT_EQ(run(), QStringList{u"无法读取输入 %1：是命名管道，不是普通文件"_s.arg(pipe)});
#endif
}

}  // namespace
}  // namespace vq
