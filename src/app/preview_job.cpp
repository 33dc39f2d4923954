/*
 * Renders one preview picture on a helper thread and reports back on the owner's thread. start()
 * copies the request, the queue and the renderer into the worker, which logs success or a render
 * error and leaves the written path in a shared string. The finished handler then releases the
 * thread and passes that path on. thread_ doubles as the busy flag that start() and running()
 * test.
 */
#include "preview_job.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include "batch/preview_text.h"

namespace vq {

QString preview_target_path(const QString& output_text) {
  const QString folder = output_text.isEmpty() ? QStringLiteral(".") : output_text;
  return QDir::toNativeSeparators(QDir::cleanPath(folder + QStringLiteral("/preview.png")));
}

PreviewJob::PreviewJob(std::shared_ptr<UiQueue> queue, QObject* parent)
    : QObject(parent), queue_(std::move(queue)) {
  renderer = [](const QString& out_png, const QString& text, const QSize& size,
                const QString& bg_color, const QString& fontfile, const SubtitleStyle& style) {
    render_preview_frame(out_png, text, size, bg_color, fontfile, style);
  };
}

PreviewJob::~PreviewJob() {
  if (thread_) {
    // The worker must have ended first: destroying a QThread that still runs aborts the program.
    thread_->wait();
    delete thread_;
  }
}

bool PreviewJob::start(const PreviewRequest& request) {
  if (thread_) return false;
  auto written = std::make_shared<QString>();
  thread_ = QThread::create([request, written, queue = queue_, render = renderer] {
    const QString sample = preview_sample_text(request.input_text);
    const QString folder =
        request.output_text.isEmpty() ? QStringLiteral(".") : request.output_text;
    if (!QDir().mkpath(folder)) return;
    const QString target = preview_target_path(request.output_text);
    try {
      render(target, sample, request.size, request.bg_color, request.fontfile, request.style);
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
  // Runs in this object's thread, after the worker has ended, so `written` can be read without a
  // lock.
  connect(thread_, &QThread::finished, this, [this, written] {
    thread_->deleteLater();
    thread_ = nullptr;
    Q_EMIT finished(*written);
  });
  thread_->start();
  return true;
}

// Waiting does not clear thread_: after a wait that succeeded, running() stays true until the
// event loop delivers the thread's finished signal.
bool PreviewJob::wait(int timeout_ms) {
  if (!thread_) return true;
  const QDeadlineTimer deadline =
      timeout_ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeout_ms);
  return thread_->wait(deadline);
}

}  // namespace vq
