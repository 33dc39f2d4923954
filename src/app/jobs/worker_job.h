#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "batch/ui_queue.h"

class QThread;

namespace vq {

// The common shape of the window's background jobs (audition, estimate, preview, redo): one
// piece of work at a time on a helper thread that owns nothing of the window and talks to it
// only through the queue, then a step on the owner's thread once the helper is gone. The
// destructor waits for the helper; a job whose work touches members of its own waits in its
// own destructor, before they go.
class WorkerJob : public QObject {
  Q_OBJECT

 public:
  ~WorkerJob() override;

  // The helper thread is still working.
  bool working() const { return thread_ != nullptr; }
  // Waits for the helper thread to end; false on timeout. Its `done` step follows later, on
  // the owner's thread.
  bool wait(int timeout_ms = -1);

 protected:
  WorkerJob(std::shared_ptr<UiQueue> queue, QObject* parent);

  // Runs `work` on a new helper thread, then `done` on the owner's thread. False, and nothing
  // happens, while an earlier work is still running.
  bool launch(std::function<void()> work, std::function<void()> done);

  // Runs `work`; a failure is logged as `prefix` and its reason, and gives false. For the
  // helper thread: nothing thrown there may escape it.
  static bool run_logged(UiQueue& queue, const QString& prefix, const std::function<void()>& work);

  std::shared_ptr<UiQueue> queue_;

 private:
  QThread* thread_ = nullptr;
};

}  // namespace vq
