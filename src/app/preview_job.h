#pragma once

#include <QObject>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "batch/ui_queue.h"
#include "video/video_renderer.h"

class QThread;

namespace vq {

// What one preview renders, taken from the window on the GUI thread.
struct PreviewRequest {
  QString input_text;   // the input field, trimmed
  QString output_text;  // the output field as typed; empty means the working directory
  QSize size;
  QString bg_color;  // as typed
  QString fontfile;  // empty: none
  SubtitleStyle style;
};

// "preview.png" in the output folder (the working directory for an empty text), with native
// separators.
QString preview_target_path(const QString& output_text);

// Renders the first video frame on a helper thread, so the window keeps responding while
// ffmpeg works. Log lines go through the queue; `finished` arrives on the owner's thread.
class PreviewJob : public QObject {
  Q_OBJECT

 public:
  using Renderer = std::function<void(const QString& out_png, const QString& text,
                                      const QSize& size, const QString& bg_color,
                                      const QString& fontfile, const SubtitleStyle& style)>;

  PreviewJob(std::shared_ptr<UiQueue> queue, QObject* parent = nullptr);
  ~PreviewJob() override;

  // False (and nothing happens) while an earlier preview is still running.
  bool start(const PreviewRequest& request);
  bool running() const { return thread_ != nullptr; }
  // Waits for a running preview to end; false on timeout.
  bool wait(int timeout_ms = -1);

  // How the frame is rendered; render_preview_frame unless a test replaces it.
  Renderer renderer;

 Q_SIGNALS:
  // `png` is the written file, or empty when nothing was written.
  void finished(const QString& png);

 private:
  std::shared_ptr<UiQueue> queue_;
  QThread* thread_ = nullptr;
};

}  // namespace vq
