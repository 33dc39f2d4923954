#pragma once

#include <QObject>
#include <memory>

#include "batch/run_snapshot.h"
#include "batch/say.h"
#include "batch/ui_queue.h"
#include "config/app_cfg.h"

class QThread;

namespace vq {

// "估算费用": reads the run's inputs on a helper thread and writes what the run would send and
// cost to the log through the queue. Nothing is sent to a service.
class EstimateJob : public QObject {
  Q_OBJECT

 public:
  EstimateJob(std::shared_ptr<UiQueue> queue, QObject* parent = nullptr);
  ~EstimateJob() override;

  // False (and nothing happens) while an earlier estimate is still running.
  bool start(const RunSnapshot& snap, const AppCfg& cfg);
  bool running() const { return thread_ != nullptr; }
  // Waits for a running estimate to end; false on timeout.
  bool wait(int timeout_ms = -1);

  // How backends are built for their request limits and cache keys (the factory when empty).
  BackendMaker backend_maker;

 Q_SIGNALS:
  void finished();

 private:
  std::shared_ptr<UiQueue> queue_;
  QThread* thread_ = nullptr;
};

}  // namespace vq
