/*
 * Renders one frame to preview.png on a helper thread. `start` copies the request and the renderer
 * into the thread, and the helper stores the target path in a shared string after the render has
 * returned. The handler on the owner's thread clears `thread_` and passes that string on with
 * `finished`, so an exception during the render leads to an empty path.
 */
#include "jobs/preview_job.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include "batch/preview_frame.h"

namespace vq {

// `cleanPath` removes the doubled slash and the leading dot: "out/" gives "out/preview.png", and
// an empty text gives plain "preview.png".
QString preview_target_path(const QString& output_text) {
  const QString folder = output_text.isEmpty() ? QStringLiteral(".") : output_text;
  return QDir::toNativeSeparators(QDir::cleanPath(folder + QStringLiteral("/preview.png")));
}

PreviewJob::PreviewJob(std::shared_ptr<UiQueue> queue, QObject* parent)
    : QObject(parent), queue_(std::move(queue)) {
  renderer = [](const VideoJob& job, const QString& out_png, int64_t at_ms) {
    render_video_frame(job, out_png, at_ms);
  };
}

PreviewJob::~PreviewJob() {
  if (thread_) {
    thread_->wait();
    delete thread_;
  }
}

bool PreviewJob::start(const PreviewRequest& request) {
  if (thread_) return false;
  auto written = std::make_shared<QString>();
  // The renderer is copied here, so replacing `renderer` later affects the next preview and not
  // this one.
  thread_ = QThread::create([request, written, queue = queue_, render = renderer] {
    const QString folder =
        request.output_text.isEmpty() ? QStringLiteral(".") : request.output_text;
    if (!QDir().mkpath(folder)) return;
    const QString target = preview_target_path(request.output_text);
    try {
      const PreviewFrame frame = preview_frame(request.snap);
      render(frame.job, target, frame.at_ms);
    } catch (const Error& e) {
      log_line(*queue, QStringLiteral("预览失败：") + e.message());
      return;
    } catch (const std::exception& e) {
      log_line(*queue, QStringLiteral("预览失败：") + QString::fromUtf8(e.what()));
      return;
    }
    log_line(*queue, QStringLiteral("预览已生成：") + target);
    *written = target;
  });
  connect(thread_, &QThread::finished, this, [this, written] {
    thread_->deleteLater();
    thread_ = nullptr;
    Q_EMIT finished(*written);
  });
  thread_->start();
  return true;
}

bool PreviewJob::wait(int timeout_ms) {
  if (!thread_) return true;
  const QDeadlineTimer deadline =
      timeout_ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeout_ms);
  return thread_->wait(deadline);
}

}  // namespace vq
