/*
 * Turns sentences into one narration: audio leaves piece by piece through `append`, while a
 * millisecond cursor counts what has been sent and gives each cue its times. The scheduler
 * delivers clips in sentence order on the caller's thread, so the callback updates the cursor,
 * cues and counters without a lock. The subtitle variant runs the same path with one backend,
 * collects the pieces and joins them.
 */
#include "tts/synthesis.h"

#include <algorithm>
#include <map>

#include "tts/scheduler.h"
#include "tts/word_timing.h"

namespace vq {

NarrationResult synthesize_narration(const std::vector<BaseTTS*>& backends,
                                     const QStringList& sentences,
                                     const std::function<void(const AudioClip&)>& append,
                                     const NarrationOptions& options) {
  NarrationResult result;
  // No sentences gives half a second of silence and no cues; the lead is not added and no backend
  // is used.
  if (sentences.isEmpty()) {
    append(silence(500));
    result.length_ms = 500;
    return result;
  }
  // An index past the end of the per-sentence list falls back to the common pause, and a negative
  // pause counts as none.
  const auto pause_after = [&](qsizetype index) {
    const int ms =
        options.pauses_after_ms && static_cast<size_t>(index) < options.pauses_after_ms->size()
            ? (*options.pauses_after_ms)[static_cast<size_t>(index)]
            : options.pause_ms;
    return std::max(0, ms);
  };
  // Pauses repeat: one clip per length is enough.
  std::map<int, AudioClip> pauses;
  // The returned reference stays valid as more lengths are added, because std::map does not move
  // its elements.
  const auto pause_clip = [&pauses](int ms) -> const AudioClip& {
    auto it = pauses.find(ms);
    if (it == pauses.end()) it = pauses.emplace(ms, silence(ms)).first;
    return it->second;
  };
  result.cues.reserve(static_cast<size_t>(sentences.size()));

  int64_t cursor = 0;
  if (options.lead_ms > 0) {
    append(silence(options.lead_ms));
    cursor = options.lead_ms;
  }
  SchedulerOptions scheduling;
  scheduling.cache = options.cache;
  scheduling.clock = options.clock;
  scheduling.log = options.log;
  scheduling.throttled = options.throttled;
  const QStringList& texts = options.spoken ? *options.spoken : sentences;
  // With a lead of 200 ms, a clip of 1000 ms and a pause of 300 ms, the first cue runs from 200 to
  // 1200 and the next starts at 1500.
  const DeliverClip deliver = [&](qsizetype index, const SpokenClip& spoken, bool from_cache) {
    const AudioClip& clip = spoken.audio;
    TimedCue cue;
    cue.start_ms = cursor;
    cue.end_ms = cursor + clip.length_ms();
    cue.text = sentences.at(index);
    std::vector<SilentSpan> quiet;
    // The spans stay relative to the clip while the word timing uses them, and are shifted to
    // narration time only afterwards.
    if (options.want_cue_pauses) quiet = find_silent_spans(clip);
    CueWords timed = time_cue_words(cue.text, texts.at(index), clip, spoken.words,
                                    options.want_cue_pauses ? &quiet : nullptr);
    for (WordTiming& word : timed.words) {
      word.start_ms += cue.start_ms;
      word.end_ms += cue.start_ms;
    }
    cue.words = std::move(timed.words);
    cue.timing = timed.source;
    if (cue.timing == TimingSource::Service) ++result.sentences_timed_by_service;
    if (options.want_cue_pauses) {
      cue.pauses = std::move(quiet);
      for (SilentSpan& span : cue.pauses) {
        span.start_ms += cue.start_ms;
        span.end_ms += cue.start_ms;
      }
    }
    append(clip);
    cursor = cue.end_ms;
    result.cues.push_back(std::move(cue));
    if (from_cache) ++result.sentences_from_cache;
    // The pause lies outside the cue and also follows the last sentence, so the total length
    // includes it.
    if (const int pause_ms = pause_after(index); pause_ms > 0) {
      append(pause_clip(pause_ms));
      cursor += pause_ms;
    }
    if (options.progress) options.progress(index + 1, sentences.size());
  };
  // Both the voices and their assignment must be given; `backends` is then ignored.
  if (options.voices && options.voice_of) {
    run_in_order(*options.voices, *options.voice_of, texts, deliver, scheduling);
  } else {
    run_in_order(backends, texts, deliver, scheduling);
  }
  result.length_ms = cursor;
  return result;
}

QList<SrtEntry> srt_entries(const std::vector<TimedCue>& cues) {
  QList<SrtEntry> entries;
  entries.reserve(static_cast<qsizetype>(cues.size()));
  for (const TimedCue& cue : cues) {
    // The size before appending gives numbers that start at 1.
    entries.append(
        SrtEntry{static_cast<int>(entries.size()) + 1, cue.start_ms, cue.end_ms, cue.text});
  }
  return entries;
}

std::pair<AudioClip, QList<SrtEntry>> synthesize_with_srt(
    BaseTTS& backend, const QStringList& sentences, int pause_ms,
    std::vector<std::vector<SilentSpan>>* cue_pauses, const QStringList* spoken, ClipCache* cache) {
  // Cleared before synthesis, so a run that throws leaves no spans of an earlier one behind.
  if (cue_pauses) cue_pauses->clear();
  std::vector<AudioClip> clips;
  clips.reserve(static_cast<size_t>(sentences.size()) * 2);
  NarrationOptions options;
  options.pause_ms = pause_ms;
  options.spoken = spoken;
  options.cache = cache;
  options.want_cue_pauses = cue_pauses != nullptr;
  NarrationResult result = synthesize_narration(
      {&backend}, sentences, [&clips](const AudioClip& clip) { clips.push_back(clip); }, options);
  if (cue_pauses) {
    for (TimedCue& cue : result.cues) cue_pauses->push_back(std::move(cue.pauses));
  }
  return {concatenate(clips), srt_entries(result.cues)};
}

int concurrency_for_service(const QString& key, int requested) {
  // libespeak-ng keeps one synthesizer per process (espeak_Initialize, the voice, the rate and
  // the sample callback are all global), so its backend already serialises every call behind
  // one lock: more requests in flight would only queue there.
  if (key == u"espeak") return 1;
  // A request for 0 becomes 1 and one for 40 becomes 16.
  return std::clamp(requested, 1, 16);
}

}  // namespace vq
