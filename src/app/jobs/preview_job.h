#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "batch/run_snapshot.h"
#include "batch/ui_queue.h"
#include "video/video_renderer.h"

class QThread;

namespace vq {

// What one preview renders, taken from the window on the GUI thread.
struct PreviewRequest {
  RunSnapshot snap;     // the window's values: input, size, background, style, title card
  QString output_text;  // the output field as typed; empty means the working directory
};

// "preview.png" in the output folder (the working directory for an empty text), with native
// separators.
QString preview_target_path(const QString& output_text);

// Renders the first screen of the video on a helper thread, so the window keeps responding
// while ffmpeg works. Log lines go through the queue; `finished` arrives on the owner's thread.
class PreviewJob : public QObject {
  Q_OBJECT

 public:
  using Renderer = std::function<void(const VideoJob& job, const QString& out_png, int64_t at_ms)>;

  PreviewJob(std::shared_ptr<UiQueue> queue, QObject* parent = nullptr);
  ~PreviewJob() override;

  // False (and nothing happens) while an earlier preview is still running.
  bool start(const PreviewRequest& request);
  bool running() const { return thread_ != nullptr; }
  // Waits for a running preview to end; false on timeout.
  bool wait(int timeout_ms = -1);

  // How the frame is rendered; render_video_frame unless a test replaces it.
  Renderer renderer;

 Q_SIGNALS:
  // `png` is the written file, or empty when nothing was written.
  void finished(const QString& png);

 private:
  std::shared_ptr<UiQueue> queue_;
  QThread* thread_ = nullptr;
};

}  // namespace vq
