/*
 * Tests how a run synthesizes the sentences of its files with up to four requests in flight. The
 * fixture writes numbered sentences, calls the runner and reads what it posted to its queue. The
 * scripted backend decides per call whether to answer, stay silent, ask for a stop or throw, and
 * the tests compare the messages, the output folder and the recorded calls. A fake clock replaces
 * the engine's waiting time where throttling would make it long.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <thread>

#include "batch/batch_runner.h"
#include "support/test_util.h"
#include "test_backend.h"
#include "text/srt.h"
#include "tts/throttle.h"

namespace vq {
namespace {

using test::BackendScript;
using test::TestBackend;

// A run through a cloud service's key, so that several requests are in flight.
class RunnerEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    in_ = dir_.filePath(QStringLiteral("in"));
    out_ = dir_.filePath(QStringLiteral("out"));
    QDir().mkpath(in_);
    script_ = std::make_shared<BackendScript>();
    runner_ = std::make_shared<BatchRunner>(std::make_shared<UiQueue>());
    runner_->backend_maker = [this](const QString&, const BackendArgs& args) {
      ++made_;
      return std::make_unique<TestBackend>(args, script_);
    };
    // The runner's own pauses cost no time; the engine's waits go through engine_clock instead.
    runner_->sleeper = [](int) {};
    snap_.input_dir = in_;
    snap_.output_dir = out_;
    snap_.backend_display = QStringLiteral("火山/豆包");
    snap_.open_after = false;
    snap_.concurrency = 4;
  }

  // Sentence i reads 第i句。 on a line of its own, so a test can aim at one sentence by its text and
  // work out its length in the audio.
  void put(const QString& name, int sentences) {
    QString text;
    for (int i = 1; i <= sentences; ++i) text += QStringLiteral("第%1句。\n").arg(i);
    test::write_file(QDir(in_).filePath(name), text.toUtf8());
  }

  QList<UiMessage> run() {
    runner_->_run(snap_, cfg_);
    return runner_->queue().take_all();
  }

  static QStringList logs(const QList<UiMessage>& messages) {
    QStringList out;
    for (const UiMessage& m : messages) {
      if (m.action == ui_action::LOG) out.append(m.arg(0).toString());
    }
    return out;
  }

  QTemporaryDir dir_;
  QString in_, out_;
  std::shared_ptr<BackendScript> script_;
  std::shared_ptr<BatchRunner> runner_;
  int made_ = 0;
  RunSnapshot snap_;
  AppCfg cfg_;
};

TEST_F(RunnerEngineTest, SentenceProgressWithinEachFile) {
  put(QStringLiteral("a.txt"), 5);
  put(QStringLiteral("b.txt"), 2);
  const struct {
    int interval_ms;
    QStringList expected;
  } cases[] = {
      {0,
       {QStringLiteral("1/5"), QStringLiteral("2/5"), QStringLiteral("3/5"), QStringLiteral("4/5"),
        QStringLiteral("5/5"), QStringLiteral("progress 1"), QStringLiteral("1/2"),
        QStringLiteral("2/2"), QStringLiteral("progress 2")}},
      // However fast the sentences come, the first and the last of each file are shown.
      {60 * 60 * 1000,
       {QStringLiteral("1/5"), QStringLiteral("5/5"), QStringLiteral("progress 1"),
        QStringLiteral("1/2"), QStringLiteral("2/2"), QStringLiteral("progress 2")}},
  };
  for (const auto& c : cases) {
    runner_->sentence_progress_interval_ms = c.interval_ms;
    // Both kinds of progress go into one list, which checks their order against each other too: a
    // file's last sentence comes before the step that counts the file as done.
    QStringList seen;
    for (const UiMessage& m : run()) {
      if (m.action == ui_action::SENTENCE_PROGRESS) {
        seen.append(QStringLiteral("%1/%2").arg(m.arg(0).toInt()).arg(m.arg(1).toInt()));
      } else if (m.action == ui_action::PROGRESS) {
        seen.append(QStringLiteral("progress ") + m.arg(0).toString());
      }
    }
    EXPECT_EQ(seen, c.expected) << c.interval_ms;
  }
  // The two files of a run share its four backends; four per file would make 16.
  EXPECT_EQ(made_, 2 * 4);  // one backend per request in flight, per run
}

TEST_F(RunnerEngineTest, AnswerWithoutSamplesFailsTheAttempt) {
  put(QStringLiteral("a.txt"), 3);
  // The backend returns normally for this sentence but writes a WAV without samples, so the runner
  // itself has to notice and treat it as a failure.
  script_->silent_marker = QStringLiteral("第2句");
  snap_.retry_count = 1;
  const QStringList lines = logs(run());
  const QString reason = QStringLiteral("服务返回的音频为空（没有声音样本）：第2句。");
  // One retry makes two attempts, hence 1/2.
  EXPECT_TRUE(lines.contains(QStringLiteral("  ✗ 第 1/2 次失败：") + reason))
      << lines.join(u'\n').toStdString();
  EXPECT_TRUE(lines.contains(QStringLiteral("  ✗ 最终失败：") + reason));
  EXPECT_FALSE(QFileInfo::exists(QDir(out_).filePath(QStringLiteral("a.mp3"))));
  // Hidden files are listed as well, so a temporary file left by the failed attempts would show up
  // here.
  EXPECT_EQ(QDir(out_).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("fail_list.txt")});
}

TEST_F(RunnerEngineTest, StopWithRequestsInFlightFinishesTheFileAndEnds) {
  put(QStringLiteral("a.txt"), 12);
  put(QStringLiteral("b.txt"), 2);
  script_->on_call = [this](const QString& text) {
    // The stop comes from inside the very first sentence. The file already begun is still
    // completed, all 12 sentences of it, and b.txt is never started.
    if (text == QStringLiteral("第1句。")) runner_->request_stop();
    // The backend calls this outside its mutex, so the short sleep makes calls overlap and leaves
    // other requests in flight when the stop arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  const QStringList lines = logs(run());
  EXPECT_TRUE(lines.contains(QStringLiteral("  ✓ 输出：a.mp3，a.srt")));
  EXPECT_FALSE(lines.contains(QStringLiteral("[2/2] 处理：b.txt")));
  EXPECT_EQ(lines.last(), QStringLiteral("已按请求停止。"));
  EXPECT_EQ(script_->spoken.size(), 12);
  const QByteArray srt = test::read_file(QDir(out_).filePath(QStringLiteral("a.srt")));
  // Sentences 1 to 9 have 4 characters and last 140 ms, 10 and 11 have 5 and last 150 ms: 1560 ms
  // of speech. With 11 gaps of 200 ms, sentence 12 starts at 3760 and ends 150 ms later. Answers
  // put together out of order would move these times or the number.
  EXPECT_TRUE(srt.contains("12\n00:00:03,760 --> 00:00:03,910\n第12句。")) << srt.constData();
}

// Time that passes only when the engine waits.
class FakeClock : public EngineClock {
 public:
  int64_t now_ms() override { return now_; }
  // Returns at once with the time moved on by ms and the lock still held, so to the caller the
  // wait looks like one that ran its full length.
  void wait(std::unique_lock<std::mutex>&, std::condition_variable&, int64_t ms) override {
    now_ = now_ + ms;
  }

 private:
  // Atomic because the engine's threads may read the time while another one moves it on.
  std::atomic<int64_t> now_{0};
};

// A service that has stopped serving for a while (its quota used up, or throttling that
// outlasted the wait) would cost every further file the same failure: the run ends after the
// file that met it, without retrying it, and lists the rest.
TEST_F(RunnerEngineTest, ServiceThatStoppedServingEndsTheRunAndListsTheRest) {
  put(QStringLiteral("a.txt"), 3);
  put(QStringLiteral("b.txt"), 2);
  put(QStringLiteral("c.txt"), 2);
  snap_.retry_count = 2;
  int waits = 0;
  // Counts the runner's pauses; the zero expected below shows that no retry was prepared.
  runner_->sleeper = [&waits](int) { ++waits; };
  const struct {
    const char* name;
    std::function<void()> refuse;
  } cases[] = {
      {"quota used up",
       [] { throw QuotaExhaustedError(QStringLiteral("quota exceeded for types: tts_lifetime")); }},
      {"throttling given up",
       [] { throw ThrottledError(QStringLiteral("quota exceeded for types: tts_lifetime")); }},
  };
  FakeClock clock;  // five minutes of throttling in no time
  // The runner gets a plain pointer, so the clock has to live through both runs.
  runner_->engine_clock = &clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script_->on_call = [&c](const QString&) { c.refuse(); };
    {
      // The list is shared with the backends' threads, and its length numbers the calls in
      // TestBackend, so it is emptied under the mutex between the cases.
      std::lock_guard lock(script_->mutex);
      script_->spoken.clear();
    }
    const QList<UiMessage> messages = run();
    const QStringList lines = logs(messages);
    EXPECT_TRUE(lines.contains(QStringLiteral("[1/3] 处理：a.txt")));
    EXPECT_FALSE(lines.contains(QStringLiteral("[2/3] 处理：b.txt")));
    // One failure line, although two retries would allow three attempts.
    EXPECT_EQ(lines.filter(QStringLiteral("✗ 第")).size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral(
        "语音服务的额度已用完或一直限流，本次运行到此结束（其余 2 个文件未处理，已列入失败清单）："
        "请稍后再试，或调低并发请求数。")))
        << lines.join(u'\n').toStdString();
    EXPECT_FALSE(lines.contains(QStringLiteral("完成！")));
    EXPECT_EQ(waits, 0);
    const QString fail_list =
        QString::fromUtf8(test::read_file(QDir(out_).filePath(QStringLiteral("fail_list.txt"))));
    for (const char* listed : {"1. a.txt", "2. b.txt", "3. c.txt"}) {
      EXPECT_TRUE(fail_list.contains(QString::fromLatin1(listed))) << fail_list.toStdString();
    }
    // The service's message stands in the list once per file: b.txt and c.txt carry the reason
    // that stopped a.txt, and they alone are marked 未处理.
    EXPECT_EQ(fail_list.count(QStringLiteral("tts_lifetime")), 3);
    EXPECT_EQ(fail_list.count(QStringLiteral("未处理：")), 2);
    ASSERT_FALSE(messages.isEmpty());
    const auto summary = std::find_if(messages.begin(), messages.end(), [](const UiMessage& m) {
      return m.action == ui_action::SUMMARY;
    });
    ASSERT_NE(summary, messages.end());
    // The comparison stops before the elapsed time, which differs from run to run.
    EXPECT_TRUE(summary->arg(0).toString().startsWith(
        QStringLiteral("成功 0 个，失败 1 个，未处理 2 个，用时 ")));
    EXPECT_FALSE(runner_->last_summary().all_succeeded());
  }
}

}  // namespace
}  // namespace vq
