#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "batch/run_snapshot.h"
#include "batch/ui_queue.h"
#include "config/app_cfg.h"
#include "tts/base_tts.h"

namespace vq {

struct SubtitleStyle;  // video/video_renderer.h

// The TXT files directly inside folder `inp` (".txt" in any letter case, links to files
// included), sorted by the lower-cased name; names that fold alike keep the listing's order.
// Throws Error when the folder cannot be listed.
QStringList list_txt_files(const QString& inp);

struct TxtInputs {
  QStringList files;
  std::optional<QString> source;  // the path the files came from; absent for an empty text
};
// The input field's text as files: a TXT file gives itself, a folder its TXT files, anything
// else none.
TxtInputs resolve_txt_inputs(const QString& path_str);

// "<stem>_outputs" beside an existing file, "<name>_outputs" beside an existing folder, with
// native separators; empty for anything else.
QString suggest_output_dir_from_input(const QString& path_str);

struct FileOutcome {
  bool ok = false;
  QString reason;  // empty on success
};

// Runs batches on one background worker thread, reporting only through its queue. Front ends
// (window, command line) fill a RunSnapshot, call start(), drain the queue and call
// request_stop(). Create it with make_shared: a running worker keeps the runner alive, so a
// front end may drop it (or the process may end) while a run is still going.
class BatchRunner : public std::enable_shared_from_this<BatchRunner> {
 public:
  using BackendMaker =
      std::function<std::unique_ptr<BaseTTS>(const QString& key, const BackendArgs& args)>;
  // Renders <stem>_subtitled.mp4; returns only when the video has been written.
  using VideoMaker = std::function<void(
      const QString& audio_mp3, const QString& srt_file, const QString& out_mp4, QSize size,
      const QString& bg_color, const std::optional<QString>& fontfile, const SubtitleStyle& style)>;
  using Sleeper = std::function<void(int ms)>;

  explicit BatchRunner(std::shared_ptr<UiQueue> queue);
  ~BatchRunner();
  BatchRunner(const BatchRunner&) = delete;
  BatchRunner& operator=(const BatchRunner&) = delete;

  UiQueue& queue() const { return *queue_; }
  std::shared_ptr<UiQueue> shared_queue() const { return queue_; }

  // Clears the stop flag, posts ("running", true) and launches _run on a new background
  // thread. Returns false (and does nothing) while a worker is still alive.
  bool start(RunSnapshot snap, AppCfg cfg);

  // Stop: sets the flag only. The attempt in progress runs to its end.
  void request_stop() { stop_requested.store(true); }

  // True from start() until the worker thread has finished.
  bool worker_alive() const;
  // Waits until the worker has finished; false on timeout (a negative timeout waits forever).
  bool wait(int timeout_ms = -1) const;

  // The worker's body: every step of a run, ending with ("running", false) however it ends.
  void _run(const RunSnapshot& snap, const AppCfg& cfg);

  // One file with its attempts.
  FileOutcome _process_one_file(const QString& txt, const QString& out, BaseTTS& backend,
                                const RunSnapshot& snap, const SubtitleStyle& style);

  // Written by the front end's thread, read by the worker at its three checks.
  std::atomic<bool> stop_requested{false};

  // Seams, set before start(): how the backend is built (default create_backend), how the
  // video is rendered (default mux_audio_subtitles_to_video) and how the retry wait sleeps.
  BackendMaker backend_maker;
  VideoMaker video_maker;
  Sleeper sleeper;

 private:
  void log(const QString& text);
  void post(const QString& action, QVariantList args);
  void log_failure(const QString& line, const QString& trace);

  std::shared_ptr<UiQueue> queue_;
  mutable std::mutex state_mutex_;
  mutable std::condition_variable finished_;
  bool alive_ = false;
};

}  // namespace vq
