// The base of the window's background jobs: one work at a time, failures into the log, and the
// closing step back on the window's thread.
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>
#include <stdexcept>

#include "batch/ui_queue.h"
#include "common/error.h"
#include "jobs/worker_job.h"

namespace vq::test {

namespace {

// A job whose work waits for the test's go before it throws or returns.
class GatedJob : public WorkerJob {
  Q_OBJECT

 public:
  explicit GatedJob(std::shared_ptr<UiQueue> queue) : WorkerJob(std::move(queue), nullptr) {}

  bool start(bool fail) {
    return launch(
        [this, fail, queue = queue_] {
          while (!go.load()) QThread::msleep(1);
          run_logged(*queue, QStringLiteral("试听失败："), [fail] {
            if (fail) throw Error(QStringLiteral("服务拒绝"));
          });
        },
        [this] {
          done_on = QThread::currentThread();
          Q_EMIT done();
        });
  }

  std::atomic<bool> go{false};
  QThread* done_on = nullptr;

 Q_SIGNALS:
  void done();
};

QStringList logged(UiQueue& queue) {
  QStringList lines;
  for (const UiMessage& m : queue.take_all()) lines.append(m.arg(0).toString());
  return lines;
}

}  // namespace

class WorkerJobTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void one_work_at_a_time_and_failures_logged() {
    for (const bool fail : {false, true}) {
      auto queue = std::make_shared<UiQueue>();
      GatedJob job(queue);
      QSignalSpy done(&job, &GatedJob::done);
      QVERIFY(job.start(fail));
      QVERIFY(job.working());
      QVERIFY(!job.start(fail));  // refused while the first still runs
      job.go = true;
      QVERIFY(done.wait(5000));
      QVERIFY(!job.working());
      QCOMPARE(job.done_on, QThread::currentThread());
      QCOMPARE(logged(*queue),
               fail ? QStringList{QStringLiteral("试听失败：服务拒绝")} : QStringList{});
      QVERIFY(job.start(false));  // free again once done
      QVERIFY(job.wait(5000));
    }
  }
};

}  // namespace vq::test

QTEST_MAIN(vq::test::WorkerJobTest)
#include "worker_job_test.moc"
