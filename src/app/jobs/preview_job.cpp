#include "jobs/preview_job.h"

#include <QDir>

#include "batch/preview_frame.h"

namespace vq {

QString preview_target_path(const QString& output_text) {
  const QString folder = output_text.isEmpty() ? QStringLiteral(".") : output_text;
  return QDir::toNativeSeparators(QDir::cleanPath(folder + QStringLiteral("/preview.png")));
}

PreviewJob::PreviewJob(std::shared_ptr<UiQueue> queue, QObject* parent)
    : WorkerJob(std::move(queue), parent) {
  renderer = [](const VideoJob& job, const QString& out_png, int64_t at_ms) {
    render_video_frame(job, out_png, at_ms);
  };
}

bool PreviewJob::start(const PreviewRequest& request) {
  auto written = std::make_shared<QString>();
  return launch(
      [request, written, queue = queue_, render = renderer] {
        const QString folder =
            request.output_text.isEmpty() ? QStringLiteral(".") : request.output_text;
        if (!QDir().mkpath(folder)) return;
        const QString target = preview_target_path(request.output_text);
        const bool rendered = run_logged(*queue, QStringLiteral("预览失败："), [&] {
          const PreviewFrame frame = preview_frame(request.snap);
          render(frame.job, target, frame.at_ms);
        });
        if (!rendered) return;
        log_line(*queue, QStringLiteral("预览已生成：") + target);
        *written = target;
      },
      [this, written] { Q_EMIT finished(*written); });
}

}  // namespace vq
