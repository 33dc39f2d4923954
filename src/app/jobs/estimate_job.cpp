#include "jobs/estimate_job.h"

#include "batch/estimate.h"

namespace vq {

EstimateJob::EstimateJob(std::shared_ptr<UiQueue> queue, QObject* parent)
    : WorkerJob(std::move(queue), parent) {}

bool EstimateJob::start(const RunSnapshot& snap, const AppCfg& cfg) {
  return launch(
      [snap, cfg, queue = queue_, make = backend_maker] {
        run_logged(*queue, QStringLiteral("估算失败："), [&] {
          for (const QString& line : estimate_lines(estimate_run(snap, cfg, make))) {
            log_line(*queue, line);
          }
        });
      },
      [this] { Q_EMIT finished(); });
}

}  // namespace vq
