#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <vector>

#include "batch/run_snapshot.h"
#include "batch/ui_queue.h"
#include "tts/base_tts.h"
#include "video/video_renderer.h"

namespace vq {

class ClipCache;           // tts/clip_cache.h
class EngineClock;         // tts/throttle.h
class PronunciationRules;  // text/pronunciation.h
struct RoleBackends;       // batch/role_backends.h

struct FileOutcome {
  bool ok = false;
  QString reason;  // empty on success
  // The service has stopped serving for a while (its quota is used up, or its throttling was
  // waited out in vain): every further file would fail the same way.
  bool ends_run = false;
};

// Renders one video; returns only when it has been written.
using VideoMaker = std::function<void(const VideoJob& job)>;
using Sleeper = std::function<void(int ms)>;

// What every file of a run shares: its settings, its backends and cache, where it reports,
// and the flags that stop it. The run owns all of it and outlives the files.
struct RunContext {
  const RunSnapshot& snap;
  std::vector<BaseTTS*> backends;  // one request in flight per backend
  ClipCache* cache = nullptr;
  const PronunciationRules* rules = nullptr;
  SubtitleStyle style;
  UiQueue& queue;
  const std::atomic<bool>& stop_requested;
  const std::atomic<bool>& abandon_requested;
  VideoMaker video_maker;
  Sleeper sleeper;
  EngineClock* clock = nullptr;
  int sentence_progress_interval_ms = 100;
  const RoleBackends* roles = nullptr;  // the voices of roles and quoted speech; null: none
};

// The outputs of one input file beside the run's output folder.
struct FileOutputs {
  QString stem;
  QString mp3;
  QString srt;
  QString mp4;
  QString m4b;       // the audiobook, when asked for
  QString chapters;  // the folder of chapter files, when asked for
  QString read_along;  // the read-along EPUB, when asked for
};
// The outputs of `input` are named after `stem`, else its own (output_stem).
FileOutputs file_outputs(const QString& input, const QString& out_dir, const QString& stem = {});

// The longest stem an output takes, in UTF-8 bytes: with the longest suffix
// ("_subtitled.mp4") a name stays within the 255 bytes file systems allow.
inline constexpr qsizetype MAX_STEM_BYTES = 240;
// The input's name without its final ".txt" in any letter case (inner full stops stay), or
// without its extension, cut to MAX_STEM_BYTES.
QString output_stem(const QString& input);
// The stems of a run's inputs, one each, never two alike (letter case aside): TXT files take
// theirs first, in order; a later input whose stem is taken gets its extension added
// ("book (epub)"), else a number ("book (2)").
QStringList output_stems(const QStringList& inputs);

// One input file through its attempts: text → script → synthesis → narration and cues →
// output files → video. Every failure is caught, logged with its trace and retried until the
// attempts are used up; a service that has stopped serving is not asked again.
class FilePipeline {
 public:
  explicit FilePipeline(const RunContext& run) : run_(run) {}

  // `stem` names the outputs; empty: the input's own (output_stem).
  FileOutcome process(const QString& input, const QString& out_dir, const QString& stem = {});

 private:
  // One attempt; returns normally when every output is in place. `where` names the step in
  // progress for the trace.
  void attempt(const QString& input, const FileOutputs& outputs, QString& where);
  void log(const QString& text) const;

  const RunContext& run_;
  bool rewrites_logged_ = false;  // once per file, not once per attempt
  bool timings_logged_ = false;   // likewise
  bool notes_logged_ = false;
};

}  // namespace vq
