#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace vq {

// One entry of the queue between the worker and a front end. Actions and their arguments:
//   "log"          {QString text}
//   "progress_max" {int n}
//   "progress"     {int i}
//   "running"      {bool active}
//   "open_dir"     {QString path}
//   "sentence_progress" {int i, int n, qlonglong remaining_ms, int chapter, int chapters,
//                  double file_fraction}  sentence i of the n of the file in work, the time its
//                  rest will take (-1 while unknown; a video to follow included), the chapter
//                  (from 1) of the chapters it is in, and how far the whole file is, 0 to 1
//   "video_progress" {int percent, qlonglong remaining_ms, double file_fraction}  the video of
//                  the file in work, while it renders
//   "throttled"    {bool waiting}  the service holds the file in work back, or lets it go on
//   "summary"      {QString line, bool completed, QString status, QString refused_setting}
//                  the run's closing line (files succeeded, failed and not processed, and the
//                  time, or why none was started); completed is false when the run broke off
//                  before its end; the status line a window shows from now on; the setting a
//                  refusal is about (a snapshot field's name), or empty
// A front end drops entries with any other action.
struct UiMessage {
  QString action;
  QVariantList args;

  QVariant arg(int i) const { return i < args.size() ? args.at(i) : QVariant(); }
  bool operator==(const UiMessage&) const = default;
};

namespace ui_action {
inline const QString LOG = QStringLiteral("log");
inline const QString PROGRESS_MAX = QStringLiteral("progress_max");
inline const QString PROGRESS = QStringLiteral("progress");
inline const QString RUNNING = QStringLiteral("running");
inline const QString OPEN_DIR = QStringLiteral("open_dir");
inline const QString SENTENCE_PROGRESS = QStringLiteral("sentence_progress");
inline const QString VIDEO_PROGRESS = QStringLiteral("video_progress");
inline const QString THROTTLED = QStringLiteral("throttled");
inline const QString SUMMARY = QStringLiteral("summary");
}  // namespace ui_action

// An unbounded thread-safe FIFO: any thread puts (never blocks), the front end's thread takes.
// Entries keep the order in which they were put.
class UiQueue {
 public:
  void put(UiMessage message);
  // The oldest entry, or nothing when the queue is empty. Never waits.
  std::optional<UiMessage> try_take();
  // Everything waiting, oldest first (one poll of the window).
  QList<UiMessage> take_all();
  // Waits up to `timeout_ms` for an entry (a console front end without an event loop).
  std::optional<UiMessage> take(int timeout_ms);
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<UiMessage> items_;
};

// Puts (action, args) at the back of `queue`. Any thread.
void _enqueue_ui(UiQueue& queue, const QString& action, QVariantList args = {});
// Posts ("log", text). Any thread; the GUI thread logs through it too, so lines appear in the
// order of posting.
void log_line(UiQueue& queue, const QString& text);

}  // namespace vq
