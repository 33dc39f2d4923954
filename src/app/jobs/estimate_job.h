#pragma once

#include <memory>

#include "batch/run_snapshot.h"
#include "batch/say.h"
#include "batch/ui_queue.h"
#include "config/app_cfg.h"
#include "jobs/worker_job.h"

namespace vq {

// "估算费用": reads the run's inputs on a helper thread and writes what the run would send and
// cost to the log through the queue. Nothing is sent to a service.
class EstimateJob : public WorkerJob {
  Q_OBJECT

 public:
  EstimateJob(std::shared_ptr<UiQueue> queue, QObject* parent = nullptr);

  // False (and nothing happens) while an earlier estimate is still running.
  bool start(const RunSnapshot& snap, const AppCfg& cfg);
  bool running() const { return working(); }

  // How backends are built for their request limits and cache keys (the factory when empty).
  BackendMaker backend_maker;

 Q_SIGNALS:
  void finished();
};

}  // namespace vq
