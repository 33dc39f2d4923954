#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>
#include <thread>

#include "batch/batch_runner.h"
#include "support/test_util.h"
#include "test_backend.h"
#include "text/srt.h"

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
    runner_->sleeper = [](int) {};
    snap_.input_dir = in_;
    snap_.output_dir = out_;
    snap_.backend_display = QStringLiteral("火山/豆包");
    snap_.open_after = false;
    snap_.concurrency = 4;
  }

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
  EXPECT_EQ(made_, 2 * 4);  // one backend per request in flight, per run
}

TEST_F(RunnerEngineTest, AnswerWithoutSamplesFailsTheAttempt) {
  put(QStringLiteral("a.txt"), 3);
  script_->silent_marker = QStringLiteral("第2句");
  snap_.retry_count = 1;
  const QStringList lines = logs(run());
  const QString reason = QStringLiteral("服务返回的音频为空（没有声音样本）：第2句。");
  EXPECT_TRUE(lines.contains(QStringLiteral("  ✗ 第 1/2 次失败：") + reason))
      << lines.join(u'\n').toStdString();
  EXPECT_TRUE(lines.contains(QStringLiteral("  ✗ 最终失败：") + reason));
  EXPECT_FALSE(QFileInfo::exists(QDir(out_).filePath(QStringLiteral("a.mp3"))));
  EXPECT_EQ(QDir(out_).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("fail_list.txt")});
}

TEST_F(RunnerEngineTest, StopWithRequestsInFlightFinishesTheFileAndEnds) {
  put(QStringLiteral("a.txt"), 12);
  put(QStringLiteral("b.txt"), 2);
  script_->on_call = [this](const QString& text) {
    if (text == QStringLiteral("第1句。")) runner_->request_stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  const QStringList lines = logs(run());
  EXPECT_TRUE(lines.contains(QStringLiteral("  ✓ 输出：a.mp3，a.srt")));
  EXPECT_FALSE(lines.contains(QStringLiteral("[2/2] 处理：b.txt")));
  EXPECT_EQ(lines.at(lines.size() - 2), QStringLiteral("已按请求停止。"));
  EXPECT_EQ(script_->spoken.size(), 12);
  const QByteArray srt = test::read_file(QDir(out_).filePath(QStringLiteral("a.srt")));
  EXPECT_TRUE(srt.contains("12\n00:00:03,760 --> 00:00:03,910\n第12句。")) << srt.constData();
}

}  // namespace
}  // namespace vq
