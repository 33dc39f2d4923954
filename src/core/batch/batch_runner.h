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
#include <thread>
#include <utility>

#include "batch/file_pipeline.h"
#include "batch/run_snapshot.h"
#include "batch/ui_queue.h"
#include "config/app_cfg.h"
#include "tts/base_tts.h"
#include "tts/clip_cache.h"

namespace vq {

class ClipCache;           // tts/clip_cache.h
class OutputFolderLock;    // common/folder_lock.h
class EngineClock;         // tts/throttle.h
class PronunciationRules;  // text/pronunciation.h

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

// How the last run went, for front ends that report an overall result (the command line's exit
// status). `completed` is true when the run reached its closing line.
struct RunSummary {
  int files = 0;      // TXT files found
  int processed = 0;  // files that went through their attempts
  int failed = 0;     // processed files that failed
  bool completed = false;

  int unprocessed() const { return files - processed; }
  bool all_succeeded() const { return completed && files > 0 && processed == files && failed == 0; }
};

// The closing line of a run: "成功 N 个，失败 M 个，未处理 K 个，用时 m:ss".
QString run_summary_line(const RunSummary& summary, int64_t elapsed_ms);

// Runs batches on one background worker thread, reporting only through its queue. Front ends
// (window, command line) fill a RunSnapshot, call start(), drain the queue and call
// request_stop(). Create it with make_shared: a running worker keeps the runner alive, so a
// front end may drop it (or the process may end) while a run is still going.
class BatchRunner : public std::enable_shared_from_this<BatchRunner> {
 public:
  using BackendMaker =
      std::function<std::unique_ptr<BaseTTS>(const QString& key, const BackendArgs& args)>;
  // Renders <stem>_subtitled.mp4; returns only when the video has been written.
  using VideoMaker = vq::VideoMaker;
  using Sleeper = vq::Sleeper;

  explicit BatchRunner(std::shared_ptr<UiQueue> queue);
  ~BatchRunner();
  BatchRunner(const BatchRunner&) = delete;
  BatchRunner& operator=(const BatchRunner&) = delete;

  UiQueue& queue() const { return *queue_; }
  std::shared_ptr<UiQueue> shared_queue() const { return queue_; }

  // Clears the stop flag, posts ("running", true) and launches _run on a new background
  // thread. Returns false (and does nothing) while a run is still going.
  bool start(RunSnapshot snap, AppCfg cfg);

  // Stop: sets the flag only. The attempt in progress runs to its end.
  void request_stop() { stop_requested.store(true); }
  // Stop at once, for a program that is closing: the attempt in progress fails after the
  // requests in flight, its child processes are ended and its temporary files removed on the
  // way out; no attempt follows. Call end_child_processes() again until wait() succeeds, for a
  // child started meanwhile.
  void abandon();

  // True from start() until the worker has posted ("running", false).
  bool worker_alive() const;
  // Waits until the run is over and its thread has ended; false on timeout (a negative
  // timeout waits forever).
  bool wait(int timeout_ms = -1);

  // The summary of the last run that ended (all zero before the first).
  RunSummary last_summary() const;

  // The worker's body: every step of a run, ending with ("running", false) however it ends.
  // Runs on the caller's thread when called directly.
  void _run(const RunSnapshot& snap, const AppCfg& cfg);

  // One file with its attempts, with one request in flight per backend of `backends`, every
  // clip looked up first in `cache` (may be null). The services hear each sentence as `rules`
  // (may be null) rewrite it; `roles` (may be null) speak the cues of roles and quoted speech.
  FileOutcome _process_one_file(const QString& txt, const QString& out,
                                const std::vector<BaseTTS*>& backends, const RunSnapshot& snap,
                                const SubtitleStyle& style, ClipCache* cache,
                                const PronunciationRules* rules = nullptr,
                                const RoleBackends* roles = nullptr, const QString& stem = {});

  // What would make every file of the run fail before any request is paid for: an output
  // folder that cannot be written, no ffmpeg for a video, an unreadable font file. The
  // message names the folder or file; nothing when the run can go ahead.
  std::optional<QString> _preflight(const RunSnapshot& snap) const;

  // Written by the front end's thread, read by the worker at its three checks.
  std::atomic<bool> stop_requested{false};
  // Set by abandon(); read by the worker after every sentence and before the video.
  std::atomic<bool> abandon_requested{false};

  // Seams, set before start(): how the backend is built (default create_backend), how the
  // video is rendered (default mux_audio_subtitles_to_video) and how the retry wait sleeps.
  BackendMaker backend_maker;
  VideoMaker video_maker;
  Sleeper sleeper;
  // Whether the ffmpeg program can be started (default ffmpeg_exists); asked before a video run.
  std::function<bool()> ffmpeg_present;
  // The throttling waits' clock (null: the steady clock), and the least time between two
  // sentence progress messages.
  EngineClock* engine_clock = nullptr;
  int sentence_progress_interval_ms = 100;

 private:
  void run_steps(const RunSnapshot& snap, const AppCfg& cfg, RunSummary& summary);
  // Leaves out the files this program wrote itself (fail_list.txt) when the output folder is
  // the input folder, with a log line.
  void skip_own_outputs(TxtInputs& inputs, const QString& out);
  // Takes the output folder's lock, waiting for another run when the snapshot says so; false
  // (with the reason logged) when the run cannot go on.
  bool take_folder_lock(OutputFolderLock& lock, const RunSnapshot& snap);
  void write_fail_list(const QString& out, const QList<std::pair<QString, QString>>& failures);
  void log(const QString& text);
  void post(const QString& action, QVariantList args);

  std::shared_ptr<UiQueue> queue_;
  mutable std::mutex state_mutex_;
  std::condition_variable finished_;
  bool alive_ = false;
  RunSummary summary_;
  std::thread worker_;
};

}  // namespace vq
