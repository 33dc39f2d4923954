#pragma once

#include <QList>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

#include "audio/audio_clip.h"
#include "audio/silence_scan.h"
#include "text/srt.h"
#include "tts/base_tts.h"
#include "tts/clip_cache.h"
#include "tts/scheduler.h"
#include "tts/timed_script.h"

namespace vq {

class ClipCache;
class EngineClock;

// Speaks each sentence on its own, joins the clips with `pause_ms` of silence after each, and
// returns the narration with one cue per sentence timed to the measured clips. Any failure of a
// sentence ends the call with that failure. No sentences give 500 ms of silence and no cues.
// When `cue_pauses` is given it receives, per cue, the quiet stretches of its clip in narration
// milliseconds. When `spoken` is given it holds, per sentence, the text the service hears; the
// cues keep `sentences`. Clips come through `cache` when one is given (see cached_tts); a
// sentence with words whose clip has no samples fails the call.
std::pair<AudioClip, QList<SrtEntry>> synthesize_with_srt(
    BaseTTS& backend, const QStringList& sentences, int pause_ms = 200,
    std::vector<std::vector<SilentSpan>>* cue_pauses = nullptr, const QStringList* spoken = nullptr,
    ClipCache* cache = nullptr);

struct NarrationOptions {
  int pause_ms = 200;
  // Per sentence, the pause after it; when given it replaces `pause_ms`.
  const std::vector<int>* pauses_after_ms = nullptr;
  int lead_ms = 0;                      // silence before the first sentence
  const QStringList* spoken = nullptr;  // per sentence, what the service hears
  // Several voices: sentence i spoken by (*voices)[(*voice_of)[i]]; they replace `backends`.
  const std::vector<VoiceBackends>* voices = nullptr;
  const std::vector<int>* voice_of = nullptr;
  bool want_cue_pauses = false;
  ClipCache* cache = nullptr;
  EngineClock* clock = nullptr;
  std::function<void(const QString& line)> log;
  std::function<void(bool waiting)> throttled;  // see SchedulerOptions
  // After each sentence is placed, on the caller's thread.
  std::function<void(qsizetype done, qsizetype total)> progress;
};

struct NarrationResult {
  // One per sentence, each with its words timed (by the service, else estimated); pauses only
  // when asked for.
  std::vector<TimedCue> cues;
  qsizetype sentences_from_cache = 0;        // every request of them was a cache hit
  qsizetype sentences_timed_by_service = 0;  // their words' times came from the service
  int64_t length_ms = 0;                     // the whole narration, pauses included
};

// The cues as SRT entries, numbered from 1.
QList<SrtEntry> srt_entries(const std::vector<TimedCue>& cues);

// The engine behind synthesize_with_srt: the same narration and cues, but with one request in
// flight per backend in `backends`, and the audio handed to `append` piece by piece in order
// (clips and pauses), so that nothing of the narration needs to stay in memory.
NarrationResult synthesize_narration(const std::vector<BaseTTS*>& backends,
                                     const QStringList& sentences,
                                     const std::function<void(const AudioClip&)>& append,
                                     const NarrationOptions& options);

// How many requests of service `key` may be in flight when `requested` are asked for.
int concurrency_for_service(const QString& key, int requested);

}  // namespace vq
