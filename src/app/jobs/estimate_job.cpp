/*
 * Runs the cost estimate on a helper thread, which logs its lines through the queue. The handler
 * of the thread's `finished` signal clears `thread_` on the owner's thread and then emits the
 * job's `finished`, after success and failure alike.
 */
#include "jobs/estimate_job.h"

#include <QDeadlineTimer>
#include <QThread>

#include "batch/estimate.h"
#include "batch/failure.h"

namespace vq {

EstimateJob::EstimateJob(std::shared_ptr<UiQueue> queue, QObject* parent)
    : QObject(parent), queue_(std::move(queue)) {}

EstimateJob::~EstimateJob() {
  if (thread_) {
    thread_->wait();
    delete thread_;
  }
}

bool EstimateJob::start(const RunSnapshot& snap, const AppCfg& cfg) {
  if (thread_) return false;
  thread_ = QThread::create([snap, cfg, queue = queue_, make = backend_maker] {
    try {
      for (const QString& line : estimate_lines(estimate_run(snap, cfg, make))) {
        log_line(*queue, line);
      }
    } catch (...) {
      log_line(*queue, QStringLiteral("估算失败：") + current_failure().reason());
    }
  });
  connect(thread_, &QThread::finished, this, [this] {
    thread_->deleteLater();
    thread_ = nullptr;
    Q_EMIT finished();
  });
  thread_->start();
  return true;
}

// A true result means the helper has ended; `running` stays true until the owner's event loop has
// delivered the handler that clears `thread_`.
bool EstimateJob::wait(int timeout_ms) {
  if (!thread_) return true;
  const QDeadlineTimer deadline =
      timeout_ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeout_ms);
  return thread_->wait(deadline);
}

}  // namespace vq
