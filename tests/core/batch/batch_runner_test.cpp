/*
 * Drives BatchRunner through whole runs and checks the messages, files and backend requests they
 * produce. RunnerTest replaces the parts that reach outside: the backend, the waits, the video
 * renderer and the ffmpeg lookup. A test writes inputs with put(), sets snap_ and calls run(),
 * which runs to the end, empties the UI queue and returns its messages as text;
 * WorkerThreadStartStopAndLifetime uses start() instead. script_ both steers the backend's
 * failures and records the sentences it was asked to speak. Runs within a test use the same
 * runner, so cached clips can carry over from one to the next.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <future>

#include "batch/batch_runner.h"
#include "support/test_util.h"
#include "test_backend.h"
#include "text/srt.h"
#include "tts/timed_script.h"
#include "video/video_renderer.h"

namespace vq {
namespace {

using test::BackendScript;
using test::TestBackend;

const QString kTrace = QStringLiteral("追踪：");

// The run's messages as text ("log <line>", "progress 2", ...). A log line that the runner
// follows with a trace must be followed by one; the traces themselves are left out, and so are
// the sentence counts within a file, which a test of their own checks. The run time of the
// closing summary reads "m:ss".
QStringList flatten(const QList<UiMessage>& messages) {
  // The captured first group keeps the words before the time and only the digits are replaced, so
  // expected lists do not depend on how long a run took.
  static const QRegularExpression run_time(QStringLiteral("(个，用时 )\\d+:\\d\\d$"));
  static const QRegularExpression video_time(QStringLiteral("^(  · 视频用时 )\\d+:\\d\\d$"));
  QStringList out;
  for (qsizetype i = 0; i < messages.size(); ++i) {
    const UiMessage& m = messages.at(i);
    if (m.action == ui_action::SENTENCE_PROGRESS || m.action == ui_action::VIDEO_PROGRESS) continue;
    QString arg = m.arg(0).toString();
    if (m.action == ui_action::SUMMARY) arg.replace(run_time, QStringLiteral("\\1m:ss"));
    if (m.action == ui_action::LOG) arg.replace(video_time, QStringLiteral("\\1m:ss"));
    out.append(m.action + u' ' + arg);
    // Four kinds of line report an exception and need a trace. The final failure line (最终失败) is
    // not among them and must stand without one; a trace there would show up as an extra line.
    const bool needs_trace =
        m.action == ui_action::LOG && (arg.startsWith(QStringLiteral("  ✗ 第")) ||
                                       arg.startsWith(QStringLiteral("  ✗ 生成视频失败")) ||
                                       arg.startsWith(QStringLiteral("创建后端失败")) ||
                                       arg.startsWith(QStringLiteral("运行异常")));
    if (needs_trace) {
      const bool traced = i + 1 < messages.size() &&
                          messages.at(i + 1).arg(0).toString().startsWith(kTrace) &&
                          !messages.at(i + 1).arg(0).toString().endsWith(u'\n');
      EXPECT_TRUE(traced) << "no trace after: " << arg.toStdString();
      // Step over the trace only when it is there; otherwise the next message is an ordinary one
      // and must still be listed.
      if (traced) ++i;
    }
  }
  return out;
}

QString log(const QString& line) {
  return QStringLiteral("log ") + line;
}

QString summary(int succeeded, int failed, int unprocessed = 0) {
  return QStringLiteral("summary 成功 %1 个，失败 %2 个，未处理 %3 个，用时 m:ss")
      .arg(succeeded)
      .arg(failed)
      .arg(unprocessed);
}

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    in_ = dir_.filePath(QStringLiteral("in"));
    out_ = dir_.filePath(QStringLiteral("out"));
    QDir().mkpath(in_);
    script_ = std::make_shared<BackendScript>();
    runner_ = std::make_shared<BatchRunner>(std::make_shared<UiQueue>());
    // The key the runner asked for is kept for the test. The backends made here share script_, so
    // a test can steer them beforehand and read what they were asked after the run.
    runner_->backend_maker = [this](const QString& key, const BackendArgs& args) {
      made_key_ = key;
      return std::make_unique<TestBackend>(args, script_);
    };
    // Nothing really sleeps: the wait is recorded, then the hook runs, which lets a test act at
    // the moment between two attempts.
    runner_->sleeper = [this](int ms) {
      waits_.append(ms);
      if (on_wait_) on_wait_();
    };
    // By default a request for a video is a test failure. Tests that expect a rendering install
    // their own maker; the preflight test relies on this one to show that none was started.
    runner_->video_maker = [](const VideoJob&) { FAIL() << "no video was asked for"; };
    runner_->ffmpeg_present = [] { return true; };
    snap_.input_dir = in_;
    snap_.output_dir = out_;
    snap_.backend_display = QStringLiteral("离线(eSpeak)");
    snap_.voice_value = QStringLiteral("v1");
  }

  void put(const QString& name, const QString& text) {
    test::write_file(QDir(in_).filePath(name), text.toUtf8());
  }

  // _run has finished when it returns, so the messages are complete; taking them all leaves the
  // queue empty for the next run.
  QStringList run() {
    runner_->_run(snap_, cfg_);
    return flatten(runner_->queue().take_all());
  }

  QStringList outputs() const { return QDir(out_).entryList(QDir::Files, QDir::Name); }

  // The lines a file's processing logged, from its "[i/n]" line up to its progress message.
  static QStringList file_lines(const QStringList& all, const QString& name) {
    // The pattern has to match the whole line and the name is escaped, so the dots in ch.1.txt are
    // taken literally.
    const qsizetype from = all.indexOf(QRegularExpression(
        QStringLiteral("log \\[\\d+/\\d+\\] 处理：") + QRegularExpression::escape(name)));
    // A file that was never started gives an empty list, which then fails the comparison with its
    // expected lines.
    if (from < 0) return {};
    QStringList lines;
    for (qsizetype i = from + 1; i < all.size() && !all.at(i).startsWith(u"progress "); ++i) {
      lines.append(all.at(i));
    }
    return lines;
  }

  QTemporaryDir dir_;
  QString in_, out_;
  std::shared_ptr<BackendScript> script_;
  // Shared so that the worker can keep the runner alive after the test has let go of it.
  std::shared_ptr<BatchRunner> runner_;
  QList<int> waits_;
  std::function<void()> on_wait_;
  QString made_key_;
  RunSnapshot snap_;
  AppCfg cfg_;
};

TEST_F(RunnerTest, FileFailingEveryAttemptWithWindowDefaults) {
  put(QStringLiteral("a.txt"), QStringLiteral("第一句。\n第二句。\n"));
  // The default retry count allows three attempts. The run still ends with 完成！, since one failed
  // file does not stop it; the failure shows in the summary and in fail_list.txt.
  script_->fail_always = true;
  const QString fail = QStringLiteral("合成失败");
  EXPECT_EQ(run(),
            (QStringList{
                QStringLiteral("progress_max 1"),
                log(QStringLiteral("使用后端：离线(eSpeak)  音色：v1  语速：+0%  音量：+0%")),
                log(QStringLiteral("[1/1] 处理：a.txt")),
                log(QStringLiteral("  ✗ 第 1/3 次失败：") + fail),
                log(QStringLiteral("  · 等待 800 ms 后重试")),
                log(QStringLiteral("  · 开始重试")),
                log(QStringLiteral("  ✗ 第 2/3 次失败：") + fail),
                log(QStringLiteral("  · 等待 800 ms 后重试")),
                log(QStringLiteral("  · 开始重试")),
                log(QStringLiteral("  ✗ 第 3/3 次失败：") + fail),
                log(QStringLiteral("  ✗ 最终失败：") + fail),
                QStringLiteral("progress 1"),
                log(QStringLiteral("失败清单已保存：fail_list.txt")),
                log(QStringLiteral("完成！")),
                summary(0, 1),
                QStringLiteral("open_dir ") + out_,
                QStringLiteral("running false"),
            }));
  // Three attempts have two gaps between them; nothing is waited for after the last one.
  EXPECT_EQ(waits_, (QList<int>{800, 800}));
  EXPECT_EQ(outputs(), QStringList{QStringLiteral("fail_list.txt")});
  const RunSummary summary = runner_->last_summary();
  EXPECT_EQ(summary.failed, 1);
  EXPECT_FALSE(summary.all_succeeded());
}

TEST_F(RunnerTest, AttemptsAndWaits) {
  const QString fail = QStringLiteral("合成失败");
  // retry_count counts the attempts after the first: -1 is taken as 0 and gives 1 attempt, 1 gives
  // 2, and 2 gives 3. A wait of 0 or less logs no waiting line and does not call the sleeper.
  const struct {
    const char* name;
    int retry_count;
    int retry_wait_ms;
    int fail_first;  // -1: every call fails
    QStringList lines;
    QList<int> waits;
  } cases[] = {
      {"retry_count -1 gives one attempt",
       -1,
       800,
       -1,
       {log(QStringLiteral("  ✗ 第 1/1 次失败：") + fail),
        log(QStringLiteral("  ✗ 最终失败：") + fail)},
       {}},
      {"no wait at 0, retry still logged",
       1,
       0,
       -1,
       {log(QStringLiteral("  ✗ 第 1/2 次失败：") + fail), log(QStringLiteral("  · 开始重试")),
        log(QStringLiteral("  ✗ 第 2/2 次失败：") + fail),
        log(QStringLiteral("  ✗ 最终失败：") + fail)},
       {}},
      {"negative wait counts as 0",
       1,
       -5,
       -1,
       {log(QStringLiteral("  ✗ 第 1/2 次失败：") + fail), log(QStringLiteral("  · 开始重试")),
        log(QStringLiteral("  ✗ 第 2/2 次失败：") + fail),
        log(QStringLiteral("  ✗ 最终失败：") + fail)},
       {}},
      {"success on the second attempt",
       2,
       300,
       1,
       {log(QStringLiteral("  ✗ 第 1/3 次失败：") + fail),
        log(QStringLiteral("  · 等待 300 ms 后重试")), log(QStringLiteral("  · 开始重试")),
        log(QStringLiteral("  · 字幕时间：0/2 句来自服务")),
        log(QStringLiteral("  ✓ 输出：a.mp3，a.srt"))},
       {300}},
  };
  put(QStringLiteral("a.txt"), QStringLiteral("第一句。\n第二句。\n"));
  for (const auto& c : cases) {
    // A negative fail_first asks for permanent failure; 1 lets the first call fail and later ones
    // succeed.
    script_->fail_always = c.fail_first < 0;
    script_->fail_first = c.fail_first;
    // Cleared for each case, so the check after the loop sees the calls of the last case alone.
    script_->spoken.clear();
    waits_.clear();
    snap_.retry_count = c.retry_count;
    snap_.retry_wait_ms = c.retry_wait_ms;
    EXPECT_EQ(file_lines(run(), QStringLiteral("a.txt")), c.lines) << c.name;
    EXPECT_EQ(waits_, c.waits) << c.name;
  }
  // The successful attempt read and spoke the whole file again.
  EXPECT_EQ(script_->spoken, (QStringList{QStringLiteral("第一句。"), QStringLiteral("第一句。"),
                                          QStringLiteral("第二句。")}));
}

TEST_F(RunnerTest, FileWithoutSentencesCountsAsDone) {
  put(QStringLiteral("empty.txt"), QString());
  // Punctuation alone leaves nothing to speak, so this file takes the same path as an empty one.
  put(QStringLiteral("punct.txt"), QStringLiteral("。，！\n"));
  const QStringList all = run();
  for (const QString& name : {QStringLiteral("empty.txt"), QStringLiteral("punct.txt")}) {
    EXPECT_EQ(file_lines(all, name), QStringList{log(QStringLiteral("  空文本，跳过"))});
  }
  EXPECT_TRUE(all.contains(log(QStringLiteral("完成！"))));
  EXPECT_EQ(outputs(), QStringList{});
}

TEST_F(RunnerTest, FolderOrderAndOutputNames) {
  // The inputs sort without regard to case, a.TXT before B.txt, and the extension matches in
  // either case. notes.md is left out, which makes the total 4.
  for (const QString& name :
       {QStringLiteral("B.txt"), QStringLiteral("a.TXT"), QStringLiteral("c.txt"),
        QStringLiteral("notes.md"), QStringLiteral("ch.1.txt")}) {
    put(name, QStringLiteral("一句话。\n两句话。"));
  }
  snap_.use_cache = false;  // the files say the same: later ones would be served from the cache
  QDir(in_).mkdir(QStringLiteral("sub.txt"));  // folders are never inputs
  snap_.use_cache = false;  // the files share their text: each must log only its own result
  const QStringList all = run();
  QStringList order;
  for (const QString& line : all) {
    if (line.contains(QStringLiteral("处理："))) order.append(line);
  }
  EXPECT_EQ(order, (QStringList{log(QStringLiteral("[1/4] 处理：a.TXT")),
                                log(QStringLiteral("[2/4] 处理：B.txt")),
                                log(QStringLiteral("[3/4] 处理：c.txt")),
                                log(QStringLiteral("[4/4] 处理：ch.1.txt"))}));
  EXPECT_EQ(file_lines(all, QStringLiteral("ch.1.txt")),
            (QStringList{log(QStringLiteral("  · 字幕时间：0/2 句来自服务")),
                         log(QStringLiteral("  ✓ 输出：ch.1.mp3，ch.1.srt"))}));
  // This listing is sorted by QDir with case counting, so B comes before a here although a.TXT was
  // processed first.
  EXPECT_EQ(outputs(),
            (QStringList{QStringLiteral("B.mp3"), QStringLiteral("B.srt"), QStringLiteral("a.mp3"),
                         QStringLiteral("a.srt"), QStringLiteral("c.mp3"), QStringLiteral("c.srt"),
                         QStringLiteral("ch.1.mp3"), QStringLiteral("ch.1.srt")}));
  // 2 cues of 140 ms with 200 ms pauses: the narration ends after the second pause.
  EXPECT_EQ(decode_file(QDir(out_).filePath(QStringLiteral("a.mp3"))).length_ms(), 680);
  // The second cue starts after the first clip and its pause, 140 + 200 = 340 ms, and ends 140 ms
  // later.
  EXPECT_TRUE(test::read_file(QDir(out_).filePath(QStringLiteral("a.srt")))
                  .contains("2\n00:00:00,340 --> 00:00:00,480\n两句话。"));
}

TEST_F(RunnerTest, FailListOfAFailureAndAStopDuringTheWait) {
  put(QStringLiteral("a.txt"), QStringLiteral("甲句子。"));
  put(QStringLiteral("b.txt"), QStringLiteral("乙句子。"));
  script_->fail_always = true;
  script_->message = QStringLiteral("X");
  // The hook runs in each wait but acts on the second file's, once the sentence with 乙 has been
  // asked for. a.txt therefore uses up its attempts first.
  on_wait_ = [this] {
    if (script_->spoken.last().contains(u'乙')) runner_->request_stop();
  };
  const QStringList all = run();
  // The stop is noticed after the wait: 开始重试 is still logged but no second attempt runs, and the
  // recorded reason is the stop, not the error X.
  EXPECT_EQ(file_lines(all, QStringLiteral("b.txt")),
            (QStringList{log(QStringLiteral("  ✗ 第 1/3 次失败：X")),
                         log(QStringLiteral("  · 等待 800 ms 后重试")),
                         log(QStringLiteral("  · 开始重试")),
                         log(QStringLiteral("  ✗ 最终失败：用户请求停止"))}));
  EXPECT_EQ(all.mid(all.size() - 5),
            (QStringList{log(QStringLiteral("失败清单已保存：fail_list.txt")),
                         log(QStringLiteral("已按请求停止。")), summary(0, 2),
                         QStringLiteral("open_dir ") + out_, QStringLiteral("running false")}));

  // Built with plain newlines and then converted to the platform's line ends; the file itself also
  // starts with a UTF-8 byte order mark.
  QString expected = QStringLiteral(
      "以下文件处理失败：\n\n1. a.txt\n   原因：X\n\n2. b.txt\n   原因：用户请求停止\n");
  expected.replace(u'\n', platform_line_end());
  EXPECT_EQ(test::read_file(QDir(out_).filePath(QStringLiteral("fail_list.txt"))),
            "\xEF\xBB\xBF" + expected.toUtf8());
}

TEST_F(RunnerTest, StopCases) {
  const QString done = QStringLiteral("已按请求停止。");
  const QString timings = QStringLiteral("  · 字幕时间：0/1 句来自服务");
  // A stop lets the attempt in progress end and keeps its result. A failed attempt is then final
  // without a wait, under its own error, and files not yet started count as unprocessed. Even when
  // the last file was already in work, the run reports the stop and not 完成！.
  const struct {
    const char* name;
    QStringList files;
    bool fail;
    bool stop_in_maker;  // else during the first call to the backend
    QStringList expected;
  } cases[] = {
      {"while an attempt succeeds",
       {QStringLiteral("a.txt"), QStringLiteral("b.txt")},
       false,
       false,
       {QStringLiteral("progress_max 2"), log(QStringLiteral("[1/2] 处理：a.txt")), log(timings),
        log(QStringLiteral("  ✓ 输出：a.mp3，a.srt")), QStringLiteral("progress 1"), log(done),
        summary(1, 0, 1)}},
      {"while an attempt fails",
       {QStringLiteral("a.txt"), QStringLiteral("b.txt")},
       true,
       false,
       {QStringLiteral("progress_max 2"), log(QStringLiteral("[1/2] 处理：a.txt")),
        log(QStringLiteral("  ✗ 第 1/3 次失败：合成失败")),
        log(QStringLiteral("  ✗ 最终失败：合成失败")), QStringLiteral("progress 1"),
        log(QStringLiteral("失败清单已保存：fail_list.txt")), log(done), summary(0, 1, 1)}},
      {"while the last file is in work",
       {QStringLiteral("a.txt")},
       false,
       false,
       {QStringLiteral("progress_max 1"), log(QStringLiteral("[1/1] 处理：a.txt")), log(timings),
        log(QStringLiteral("  ✓ 输出：a.mp3，a.srt")), QStringLiteral("progress 1"), log(done),
        summary(1, 0)}},
      {"before the first file",
       {QStringLiteral("a.txt"), QStringLiteral("b.txt")},
       false,
       true,
       {QStringLiteral("progress_max 2"), log(done), summary(0, 0, 2)}},
  };
  snap_.use_cache = false;  // every case must reach the backend for its stop to happen
  for (const auto& c : cases) {
    QDir(in_).removeRecursively();
    QDir(out_).removeRecursively();
    for (const QString& f : c.files) put(f, QStringLiteral("一句。"));
    // The cases share one runner, so the stop raised by the previous case is taken back first.
    runner_->stop_requested = false;
    script_->fail_always = c.fail;
    // Set for all cases; where the maker already stops the run, the backend is not called and this
    // hook does not fire.
    script_->on_call = [this](const QString&) { runner_->request_stop(); };
    auto make = runner_->backend_maker;
    if (c.stop_in_maker) {
      // make is copied into the wrapper, and the plain maker is put back after the run so that
      // wrappers do not pile up from case to case.
      runner_->backend_maker = [this, make](const QString& key, const BackendArgs& args) {
        runner_->request_stop();
        return make(key, args);
      };
    }
    QStringList all = run();
    runner_->backend_maker = make;
    all.removeIf([](const QString& l) { return l.startsWith(QStringLiteral("log 使用后端")); });
    const QStringList ending{QStringLiteral("open_dir ") + out_, QStringLiteral("running false")};
    EXPECT_EQ(all, c.expected + ending) << c.name;
  }
  script_->on_call = nullptr;
}

TEST_F(RunnerTest, NoTxtFiles) {
  test::write_file(dir_.filePath(QStringLiteral("notes.doc")), "x");
  QDir().mkpath(dir_.filePath(QStringLiteral("empty")));
  // These runs end without progress_max and without open_dir, although opening the folder is on by
  // default: no file was found to work on.
  const struct {
    QString input;
    QString line;
  } cases[] = {
      {dir_.filePath(QStringLiteral("notes.doc")), QStringLiteral("输入文件不是 TXT，无法处理。")},
      {dir_.filePath(QStringLiteral("empty")), QStringLiteral("未找到 TXT 文件")},
      {dir_.filePath(QStringLiteral("missing.txt")),
       QStringLiteral("输入不存在：") +
           QDir::toNativeSeparators(dir_.filePath(QStringLiteral("missing.txt")))},
      {QStringLiteral("   "), QStringLiteral("未找到 TXT 文件")},
  };
  for (const auto& c : cases) {
    // Removed before each case so that the last check proves that even a run without inputs
    // creates the output folder.
    QDir(out_).removeRecursively();
    snap_.input_dir = c.input;
    EXPECT_EQ(run(), (QStringList{log(c.line), summary(0, 0), QStringLiteral("running false")}))
        << c.input.toStdString();
    EXPECT_TRUE(QFileInfo(out_).isDir());
  }
}

TEST_F(RunnerTest, RunsThatEndBeforeTheFirstFile) {
  put(QStringLiteral("a.txt"), QStringLiteral("一句。"));
  // A regular file named plain makes the folder plain/out impossible to create.
  test::write_file(dir_.filePath(QStringLiteral("plain")), "x");
  // The return type is spelled out because the body only throws; deduced, it would be void and
  // would not fit BackendMaker.
  const auto failing_maker = [](const QString&, const BackendArgs&) -> std::unique_ptr<BaseTTS> {
    throw TtsError(QStringLiteral("缺少凭据"));
  };
  // The order of the runner's steps shows in the messages. The output folder is made before the
  // file count is announced, so its failure has no progress_max and 0 unprocessed files; the other
  // three fail afterwards and report the one file as unprocessed.
  const struct {
    const char* name;
    QString backend_display;
    int max_chars;
    bool failing_backend;
    QString output_dir;
    QStringList expected;
  } cases[] = {
      {"unknown display name",
       QStringLiteral("不存在"),
       400,
       false,
       out_,
       {QStringLiteral("progress_max 1"), log(QStringLiteral("未知后端：不存在")),
        summary(0, 0, 1)}},
      {"backend cannot be made",
       QStringLiteral("百度云"),
       400,
       true,
       out_,
       {QStringLiteral("progress_max 1"), log(QStringLiteral("创建后端失败：缺少凭据")),
        summary(0, 0, 1)}},
      {"max_chars below 1",
       QStringLiteral("百度云"),
       0,
       false,
       out_,
       {QStringLiteral("progress_max 1"), log(QStringLiteral("每段最大字数无效：0（至少为 1）")),
        summary(0, 0, 1)}},
      {"output folder cannot be made",
       QStringLiteral("百度云"),
       400,
       false,
       dir_.filePath(QStringLiteral("plain/out")),
       {log(QStringLiteral("运行异常：无法创建输出文件夹：") +
            QDir::toNativeSeparators(dir_.filePath(QStringLiteral("plain/out")))),
        summary(0, 0, 0)}},
  };
  const auto good_maker = runner_->backend_maker;
  for (const auto& c : cases) {
    snap_.backend_display = c.backend_display;
    snap_.max_chars = c.max_chars;
    snap_.output_dir = c.output_dir;
    runner_->backend_maker =
        c.failing_backend ? BatchRunner::BackendMaker(failing_maker) : good_maker;
    EXPECT_EQ(run(), c.expected + QStringList{QStringLiteral("running false")}) << c.name;
    EXPECT_TRUE(script_->spoken.isEmpty()) << c.name;
  }
}

TEST_F(RunnerTest, PreflightStopsBeforeAnyRequest) {
  put(QStringLiteral("a.txt"), QStringLiteral("一句。"));
  const QString font_dir = dir_.filePath(QStringLiteral("fonts"));
  QDir().mkpath(font_dir);
  const struct {
    const char* name;
    QString output_dir;
    bool video;
    bool ffmpeg;
    QString fontfile;
    QString expected;
  } cases[] = {
#ifdef Q_OS_LINUX
      {"output folder that cannot be written",
       QStringLiteral("/proc/sys"),
       false,
       true,
       {},
       QStringLiteral("输出文件夹无法写入：/proc/sys（")},
#endif
      {"video without ffmpeg",
       out_,
       true,
       false,
       {},
       QStringLiteral("未找到 ffmpeg，不能生成视频：请安装 ffmpeg 或关闭视频")},
      {"missing font file", out_, true, true, dir_.filePath(QStringLiteral("no.ttf")),
       QStringLiteral("无法读取字体文件：%1（文件不存在）")
           .arg(QDir::toNativeSeparators(dir_.filePath(QStringLiteral("no.ttf"))))},
      {"font path that is a folder", out_, true, true, font_dir,
       QStringLiteral("无法读取字体文件：%1（不是文件）").arg(QDir::toNativeSeparators(font_dir))},
  };
  for (const auto& c : cases) {
    snap_.output_dir = c.output_dir;
    snap_.make_video = c.video;
    snap_.fontfile = c.fontfile;
    runner_->ffmpeg_present = [&c] { return c.ffmpeg; };
    const QStringList all = run();
    // Exactly four messages: an opening one that is not compared, the problem, the summary and the
    // end.
    ASSERT_EQ(all.size(), 4) << c.name << ": " << all.join(u'\n').toStdString();
    EXPECT_TRUE(all.at(1).startsWith(log(c.expected))) << c.name << ": " << all.at(1).toStdString();
    EXPECT_EQ(all.at(2), summary(0, 0, 1)) << c.name;
    EXPECT_EQ(all.at(3), QStringLiteral("running false")) << c.name;
    EXPECT_TRUE(script_->spoken.isEmpty()) << c.name;
    EXPECT_FALSE(runner_->last_summary().all_succeeded()) << c.name;
  }
  EXPECT_TRUE(
      QDir(out_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(RunnerTest, EarlierOutputsStayUntilTheNewSetIsWhole) {
  put(QStringLiteral("a.txt"), QStringLiteral("甲句。\n乙句。\n"));
  for (const char* name : {"a.mp3", "a.srt", "a_subtitled.mp4"}) {
    test::write_file(QDir(out_).filePath(QString::fromLatin1(name)), "old");
  }
  // A leftover of a killed run (its process is gone) and a file of a run still going.
  QProcess gone;
  // The test program lists its own tests and exits, which yields the id of a process that did
  // exist and no longer runs.
  gone.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_list_tests")});
  ASSERT_TRUE(gone.waitForStarted());
  // Read while the process runs, since QProcess reports 0 once it has ended.
  const qint64 gone_pid = gone.processId();
  ASSERT_TRUE(gone.waitForFinished());
  // Leftovers carry the process id in their names, and that id decides: the two with gone_pid must
  // be removed, the one with this test's own id must stay.
  const QString orphan =
      QDir(out_).filePath(QStringLiteral(".a.mp3.%1-AbCd1234.part").arg(gone_pid));
  const QString alive = QDir(out_).filePath(
      QStringLiteral(".b.mp3.%1-AbCd1234.part").arg(QCoreApplication::applicationPid()));
  const QString orphan_clip =
      QDir::temp().filePath(QStringLiteral("voxquill-tts-%1-Xy12Ab.mp3").arg(gone_pid));
  for (const QString& path : {orphan, alive, orphan_clip}) test::write_file(path, "x");

  snap_.make_video = true;
  QStringList seen_by_video;
  // Records the visible files at render time as name=first byte, so an untouched a.mp3 holding
  // "old" reads a.mp3=o.
  runner_->video_maker = [&](const VideoJob&) {
    for (const QString& name : outputs()) {
      seen_by_video.append(name + u'=' +
                           QString::fromUtf8(test::read_file(QDir(out_).filePath(name)).left(1)));
    }
    throw RenderError(QStringLiteral("渲染失败"));
  };
  // One attempt, so the maker above fills seen_by_video once.
  snap_.retry_count = 0;
  const QStringList all = run();
  // Other leftovers in the shared temporary folder may be counted too.
  EXPECT_EQ(all.filter(QStringLiteral("log 已清理中断的运行留下的临时文件 ")).size(), 1)
      << all.join(u'\n').toStdString();
  EXPECT_FALSE(QFileInfo::exists(orphan));
  EXPECT_FALSE(QFileInfo::exists(orphan_clip));
  EXPECT_TRUE(QFileInfo::exists(alive));
  // While the video renders the earlier set is all there; the video failing leaves it whole,
  // since new audio beside the earlier video would be a mix.
  EXPECT_EQ(seen_by_video, (QStringList{QStringLiteral("a.mp3=o"), QStringLiteral("a.srt=o"),
                                        QStringLiteral("a_subtitled.mp4=o")}));
  EXPECT_TRUE(all.contains(log(QStringLiteral("  · 保留上次的全部输出（含视频），未替换"))));
  EXPECT_EQ(outputs(),
            (QStringList{QStringLiteral("a.mp3"), QStringLiteral("a.srt"),
                         QStringLiteral("a_subtitled.mp4"), QStringLiteral("fail_list.txt")}));
  for (const char* name : {"a.mp3", "a.srt", "a_subtitled.mp4"}) {
    EXPECT_EQ(test::read_file(QDir(out_).filePath(QString::fromLatin1(name))), "old") << name;
  }
  // Once the video renders, the new set replaces the earlier one whole.
  runner_->video_maker = test::fake_video();
  run();
  for (const char* name : {"a.mp3", "a.srt", "a_subtitled.mp4"}) {
    EXPECT_NE(test::read_file(QDir(out_).filePath(QString::fromLatin1(name))), "old") << name;
  }
}

TEST_F(RunnerTest, BackendArgumentsFromConfigurationAndSnapshot) {
  put(QStringLiteral("a.txt"), QStringLiteral("一句。"));
  cfg_.volcengine.app_id = QStringLiteral("app");
  cfg_.volcengine.access_token = QStringLiteral("tok");
  // Must not show up in the arguments: the voice comes from the snapshot, its value first and the
  // display name if the value is empty.
  cfg_.volcengine.voice_type = QStringLiteral("from-config");
  // The test does not set cluster, so volcano_tts is the configuration's default; the Baidu
  // credentials are unset and are passed on as empty strings. The last case gives a key, edge, in
  // place of a display name.
  const struct {
    QString display;
    QString voice_value;
    QString voice_display;
    QString key;
    BackendArgs args;
  } cases[] = {
      {QStringLiteral("火山/豆包"),
       QString(),
       QStringLiteral("显示名"),
       QStringLiteral("volcengine"),
       {{QStringLiteral("app_id"), QStringLiteral("app")},
        {QStringLiteral("access_token"), QStringLiteral("tok")},
        {QStringLiteral("cluster"), QStringLiteral("volcano_tts")},
        {QStringLiteral("voice"), QStringLiteral("显示名")},
        {QStringLiteral("rate"), QStringLiteral("+10%")},
        {QStringLiteral("volume"), QStringLiteral("-5%")}}},
      {QStringLiteral("百度云"),
       QStringLiteral("3"),
       QStringLiteral("度逍遥(3)"),
       QStringLiteral("baidu"),
       {{QStringLiteral("app_id"), QString()},
        {QStringLiteral("api_key"), QString()},
        {QStringLiteral("secret_key"), QString()},
        {QStringLiteral("voice"), QStringLiteral("3")},
        {QStringLiteral("rate"), QStringLiteral("+10%")},
        {QStringLiteral("volume"), QStringLiteral("-5%")}}},
      {QStringLiteral("edge"),
       QString(),
       QString(),
       QStringLiteral("edge"),
       {{QStringLiteral("voice"), QString()},
        {QStringLiteral("rate"), QStringLiteral("+10%")},
        {QStringLiteral("volume"), QStringLiteral("-5%")}}},
  };
  snap_.rate = QStringLiteral("+10%");
  snap_.volume = QStringLiteral("-5%");
  for (const auto& c : cases) {
    snap_.backend_display = c.display;
    snap_.voice_value = c.voice_value;
    snap_.voice_display = c.voice_display;
    const QStringList all = run();
    EXPECT_EQ(made_key_, c.key);
    EXPECT_EQ(script_->args, c.args) << c.key.toStdString();
    const QString voice = c.voice_value.isEmpty() ? c.voice_display : c.voice_value;
    EXPECT_TRUE(all.contains(log(
        QStringLiteral("使用后端：%1  音色：%2  语速：+10%  音量：-5%").arg(c.display, voice))));
  }
}

TEST_F(RunnerTest, VideoFailingEveryAttemptKeepsNarrationAndSubtitles) {
  put(QStringLiteral("a.txt"), QStringLiteral("第一句。\n第二句。\n"));
  snap_.make_video = true;
  snap_.retry_wait_ms = 0;
  int renders = 0;
  runner_->video_maker = [&renders](const VideoJob&) {
    ++renders;
    throw RenderError(QStringLiteral("ffmpeg 以状态 1 结束"));
  };
  const QStringList lines = file_lines(run(), QStringLiteral("a.txt"));
  // The first attempt, up to its failure. Its MP3 and SRT are put in place although the video
  // failed, because there is no earlier video that they would no longer match;
  // EarlierOutputsStayUntilTheNewSetIsWhole covers the other case.
  EXPECT_EQ(lines.mid(0, 5),
            (QStringList{log(QStringLiteral("  · 字幕时间：0/2 句来自服务")),
                         log(QStringLiteral("  · 正在生成视频…")),
                         log(QStringLiteral("  ✗ 生成视频失败：ffmpeg 以状态 1 结束")),
                         log(QStringLiteral("  ✓ 输出：a.mp3，a.srt")),
                         log(QStringLiteral("  ✗ 第 1/3 次失败：ffmpeg 以状态 1 结束"))}));
  EXPECT_EQ(lines.last(), log(QStringLiteral("  ✗ 最终失败：ffmpeg 以状态 1 结束")));
  // Each of the three attempts renders again, so a passing fault in the renderer can still be
  // overcome.
  EXPECT_EQ(renders, 3);
  EXPECT_EQ(script_->spoken.size(), 2);  // later attempts take both clips from the cache
  EXPECT_EQ(outputs(), (QStringList{QStringLiteral("a.mp3"), QStringLiteral("a.srt"),
                                    QStringLiteral("fail_list.txt")}));
  EXPECT_TRUE(test::read_file(QDir(out_).filePath(QStringLiteral("fail_list.txt")))
                  .contains("   原因：ffmpeg 以状态 1 结束"));
}

TEST_F(RunnerTest, VideoGetsTheRunsSettings) {
  put(QStringLiteral("ch.1.txt"), QStringLiteral("一句。"));
  snap_.make_video = true;
  snap_.video_w = 320;
  snap_.video_h = 180;
  snap_.bg_color = QStringLiteral("#123456");
  snap_.fontfile = dir_.filePath(QStringLiteral("x.ttf"));
  // The font file has to exist, or the check before the run would stop it. Its content does not
  // matter here, because the fake maker only looks at the path.
  test::write_file(snap_.fontfile, "font");
  snap_.sub_box_enabled = false;
  QStringList got;
  std::optional<SubtitleStyle> style;
  std::vector<TimedCue> cues;
  runner_->video_maker = test::fake_video([&](const VideoJob& job) {
    // Sections 0 to 3 between dots drop whatever the temporary name adds after the extension:
    // .ch.1.mp3.x splits into an empty part, ch, 1, mp3 and x, and gives .ch.1.mp3.
    got = {QFileInfo(job.audio_mp3).fileName().section(u'.', 0, 3),
           QFileInfo(job.out_mp4).fileName().section(u'.', 0, 3),
           QStringLiteral("%1x%2").arg(job.size.width()).arg(job.size.height()), job.bg_color,
           job.fontfile};
    style = job.style;
    cues = job.cues;
  });
  const QStringList all = run();
  // The video is made from the new MP3 and into the video's place in the set, each under a
  // hidden name beside its target.
  EXPECT_EQ(got,
            (QStringList{QStringLiteral(".ch.1.mp3"), QStringLiteral(".ch.1_subtitled.mp4"),
                         QStringLiteral("320x180"), QStringLiteral("#123456"), snap_.fontfile}));
  EXPECT_EQ(style, _collect_style_from_snapshot(snap_));
  // The video gets the SRT's cue; the test backend's sine burst has no quiet stretch.
  ASSERT_EQ(cues.size(), 1);
  EXPECT_EQ(cues[0].start_ms, 0);
  // The scripted clip for these three characters lasts 130 ms; the four-character sentences in
  // FolderOrderAndOutputNames last 140 ms. The pause after the sentence is not part of the cue.
  EXPECT_EQ(cues[0].end_ms, 130);
  EXPECT_EQ(cues[0].text, QStringLiteral("一句。"));
  EXPECT_TRUE(cues[0].pauses.empty());
  EXPECT_EQ(file_lines(all, QStringLiteral("ch.1.txt")),
            (QStringList{log(QStringLiteral("  · 字幕时间：0/1 句来自服务")),
                         log(QStringLiteral("  · 正在生成视频…")),
                         log(QStringLiteral("  ✓ 输出：ch.1.mp3，ch.1.srt，ch.1_subtitled.mp4")),
                         log(QStringLiteral("  · 视频用时 m:ss"))}));
}

TEST_F(RunnerTest, AnOlderFailListIsRemovedOrReplaced) {
  const struct {
    bool fail;
    QStringList ending;
  } cases[] = {
      {false, {log(QStringLiteral("完成！")), summary(1, 0), QStringLiteral("running false")}},
      {true,
       {log(QStringLiteral("失败清单已保存：fail_list.txt")), log(QStringLiteral("完成！")),
        summary(0, 1), QStringLiteral("running false")}},
  };
  put(QStringLiteral("a.txt"), QStringLiteral("一句。"));
  snap_.open_after = false;
  // With the cache on, the second case would reuse the clip made by the first and could not fail.
  snap_.use_cache = false;
  snap_.retry_count = 0;
  const QString list = QDir(out_).filePath(QStringLiteral("fail_list.txt"));
  for (const auto& c : cases) {
    // Both cases meet a list from before: success must delete it, failure must overwrite it with
    // the current file.
    test::write_file(list, "old");
    script_->fail_always = c.fail;
    const QStringList all = run();
    EXPECT_EQ(all.mid(all.size() - c.ending.size()), c.ending);
    if (c.fail) {
      EXPECT_TRUE(test::read_file(list).contains("1. a.txt"));
    } else {
      EXPECT_FALSE(QFileInfo::exists(list)) << "a list of an earlier run names files made now";
      EXPECT_TRUE(runner_->last_summary().all_succeeded());
    }
  }
}

TEST_F(RunnerTest, WorkerThreadStartStopAndLifetime) {
  put(QStringLiteral("a.txt"), QStringLiteral("一句。"));
  put(QStringLiteral("b.txt"), QStringLiteral("两句。"));
  // Two gates between the threads: entered tells the test that the worker is inside the backend,
  // release lets the worker go on.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The gate applies to the first file's sentence alone, because a promise can be set once and a
  // second set_value would throw.
  script_->on_call = [&entered, released](const QString& text) {
    if (text.startsWith(u'一')) {
      entered.set_value();
      released.wait();
    }
  };
  ASSERT_TRUE(runner_->start(snap_, cfg_));
  // From here until the release the worker is held in the call, so the checks on the running state
  // cannot race with the end of the run.
  entered.get_future().wait();
  EXPECT_TRUE(runner_->worker_alive());
  EXPECT_FALSE(runner_->start(snap_, cfg_)) << "one run at a time";
  // Stopping before the release means the stop is seen when a.txt ends, which is why b.txt counts
  // as unprocessed.
  runner_->request_stop();

  // The front end lets go of the runner while its worker is busy: the run still ends cleanly.
  const std::shared_ptr<UiQueue> queue = runner_->shared_queue();
  // Observes the runner without keeping it alive; the queue is held separately because the
  // messages are read after runner_ is gone.
  std::weak_ptr<BatchRunner> weak = runner_;
  runner_.reset();
  EXPECT_FALSE(weak.expired());
  release.set_value();
  QList<UiMessage> messages;
  // Read up to running false, the last message of a run. If take() comes back empty the test ends
  // instead of waiting on.
  while (messages.isEmpty() || messages.last().action != ui_action::RUNNING ||
         messages.last().arg(0).toBool()) {
    auto m = queue->take(10000);
    ASSERT_TRUE(m.has_value());
    messages.append(*m);
  }
  const QStringList all = flatten(messages);
  // start() announces the run with running true; a direct _run, as in the other tests, begins
  // without it.
  EXPECT_EQ(all.first(), QStringLiteral("running true"));
  EXPECT_EQ(all.mid(all.size() - 5),
            (QStringList{QStringLiteral("progress 1"), log(QStringLiteral("已按请求停止。")),
                         summary(1, 0, 1), QStringLiteral("open_dir ") + out_,
                         QStringLiteral("running false")}));
  // The worker may still own the runner when its last message arrives, so the release is awaited
  // for up to 500 * 10 ms = 5 s.
  for (int i = 0; i < 500 && !weak.expired(); ++i) QThread::msleep(10);
  EXPECT_TRUE(weak.expired()) << "the worker let go of the runner";
}

// The services hear the rewritten text; the SRT, the video's cues and the log keep what is
// written. The cache keys on the text sent, so a changed rule costs only the sentences it
// touches.
TEST_F(RunnerTest, PronunciationRulesRewriteOnlyTheTextSent) {
  put(QStringLiteral("a.txt"), QStringLiteral("我去重庆看乐队。\n今天天气晴。\n"));
  snap_.make_video = true;
  std::vector<TimedCue> cues;
  runner_->video_maker = test::fake_video([&cues](const VideoJob& job) { cues = job.cues; });
  // The third field marks a rule as a regular expression; false takes the text literally.
  snap_.pronunciations = {{QStringLiteral("重庆"), QStringLiteral("崇庆"), false},
                          {QStringLiteral("乐队"), QStringLiteral("月队"), false}};
  const QStringList lines = file_lines(run(), QStringLiteral("a.txt"));
  // Sentences are counted, not replacements: both rules hit the first one, which makes 1 of 2.
  EXPECT_EQ(lines.first(), log(QStringLiteral("  · 读音修正 1/2 句")));
  for (const QString& line : lines) EXPECT_FALSE(line.contains(u"崇庆")) << line.toStdString();
  EXPECT_EQ(script_->spoken,
            (QStringList{QStringLiteral("我去崇庆看月队。"), QStringLiteral("今天天气晴。")}));
  const QString srt =
      QString::fromUtf8(test::read_file(QDir(out_).filePath(QStringLiteral("a.srt"))));
  EXPECT_TRUE(srt.contains(QStringLiteral("我去重庆看乐队。"))) << srt.toStdString();
  EXPECT_FALSE(srt.contains(QStringLiteral("崇庆")));
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues.front().text, QStringLiteral("我去重庆看乐队。"));

  script_->spoken.clear();
  // The text sent for the first sentence changes from 月队 to 悦队 and misses the cache, while the
  // second is unchanged and is not requested again.
  snap_.pronunciations.last().to = QStringLiteral("悦队");
  run();
  EXPECT_EQ(script_->spoken, QStringList{QStringLiteral("我去崇庆看悦队。")});
}

TEST_F(RunnerTest, SentenceRewrittenToNothingIsSilentNotAFailure) {
  put(QStringLiteral("a.txt"), QStringLiteral("（笑）\n她笑着走开了。\n"));
  snap_.pronunciations = {{QStringLiteral("（笑）"), QString(), false}};
  const QStringList lines = file_lines(run(), QStringLiteral("a.txt"));
  EXPECT_EQ(lines.last(), log(QStringLiteral("  ✓ 输出：a.mp3，a.srt")));
  EXPECT_EQ(script_->spoken, QStringList{QStringLiteral("她笑着走开了。")});
  const QString srt =
      QString::fromUtf8(test::read_file(QDir(out_).filePath(QStringLiteral("a.srt"))));
  // The written sentence keeps its place in the SRT as a cue of zero length, start and end both at
  // 0.
  EXPECT_TRUE(srt.startsWith(QStringLiteral("1\n00:00:00,000 --> 00:00:00,000\n（笑）")))
      << srt.toStdString();
}

TEST_F(RunnerTest, UnusableRuleStopsTheRunBeforeAnyRequest) {
  put(QStringLiteral("a.txt"), QStringLiteral("第一句。\n"));
  snap_.pronunciations = {{QStringLiteral("(重庆"), QStringLiteral("崇庆"), true}};
  const QStringList all = run();
  ASSERT_GE(all.size(), 2);
  EXPECT_TRUE(all.at(1).startsWith(log(QStringLiteral("读音规则 1（(重庆）：正则表达式无效"))))
      << all.at(1).toStdString();
  EXPECT_TRUE(script_->spoken.isEmpty());
  // Not even a failure list is written, as no file was begun.
  EXPECT_TRUE(outputs().isEmpty());
}

}  // namespace
}  // namespace vq
