/*
 * Runs one piece of work at a time on a helper thread and follows it with a step on the owner's
 * thread. `launch` sets `thread_`, and the handler of the thread's `finished` signal clears it,
 * which needs the owner's event loop.
 */
#include "jobs/worker_job.h"

#include <QDeadlineTimer>
#include <QThread>

#include "batch/failure.h"

namespace vq {

WorkerJob::WorkerJob(std::shared_ptr<UiQueue> queue, QObject* parent)
    : QObject(parent), queue_(std::move(queue)) {}

WorkerJob::~WorkerJob() {
  if (thread_) {
    thread_->wait();
    delete thread_;
  }
}

bool WorkerJob::launch(std::function<void()> work, std::function<void()> done) {
  if (thread_) return false;
  thread_ = QThread::create(std::move(work));
  // `thread_` is cleared before `done` is called, so `done` may launch the next work. An empty
  // `done` is skipped.
  connect(thread_, &QThread::finished, this, [this, done = std::move(done)] {
    thread_->deleteLater();
    thread_ = nullptr;
    if (done) done();
  });
  thread_->start();
  return true;
}

bool WorkerJob::wait(int timeout_ms) {
  if (!thread_) return true;
  const QDeadlineTimer deadline =
      timeout_ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeout_ms);
  return thread_->wait(deadline);
}

bool WorkerJob::run_logged(UiQueue& queue, const QString& prefix,
                           const std::function<void()>& work) {
  try {
    work();
    return true;
  } catch (...) {
    log_line(queue, prefix + current_failure().reason());
    return false;
  }
}

}  // namespace vq
