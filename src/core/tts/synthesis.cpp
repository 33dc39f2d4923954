#include "tts/synthesis.h"

#include <algorithm>

#include "tts/scheduler.h"

namespace vq {

NarrationResult synthesize_narration(const std::vector<BaseTTS*>& backends,
                                     const QStringList& sentences,
                                     const std::function<void(const AudioClip&)>& append,
                                     const NarrationOptions& options) {
  NarrationResult result;
  if (sentences.isEmpty()) {
    append(silence(500));
    return result;
  }
  const AudioClip pause = silence(options.pause_ms < 0 ? 0 : options.pause_ms);
  const int64_t pause_len = pause.length_ms();
  result.entries.reserve(sentences.size());
  if (options.want_cue_pauses) result.cue_pauses.reserve(static_cast<size_t>(sentences.size()));

  int64_t cursor = 0;
  SchedulerOptions scheduling;
  scheduling.cache = options.cache;
  scheduling.clock = options.clock;
  scheduling.log = options.log;
  const QStringList& texts = options.spoken ? *options.spoken : sentences;
  run_in_order(
      backends, texts,
      [&](qsizetype index, const AudioClip& clip, bool from_cache) {
        const int64_t start = cursor;
        const int64_t end = start + clip.length_ms();
        if (options.want_cue_pauses) {
          std::vector<SilentSpan> spans = find_silent_spans(clip);
          for (SilentSpan& span : spans) {
            span.start_ms += start;
            span.end_ms += start;
          }
          result.cue_pauses.push_back(std::move(spans));
        }
        append(clip);
        result.entries.append(
            SrtEntry{static_cast<int>(index) + 1, start, end, sentences.at(index)});
        if (from_cache) ++result.sentences_from_cache;
        cursor = end;
        if (pause_len > 0) {
          append(pause);
          cursor += pause_len;
        }
        if (options.progress) options.progress(index + 1, sentences.size());
      },
      scheduling);
  return result;
}

std::pair<AudioClip, QList<SrtEntry>> synthesize_with_srt(
    BaseTTS& backend, const QStringList& sentences, int pause_ms,
    std::vector<std::vector<SilentSpan>>* cue_pauses, const QStringList* spoken, ClipCache* cache) {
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
  if (cue_pauses) *cue_pauses = std::move(result.cue_pauses);
  return {concatenate(clips), std::move(result.entries)};
}

int concurrency_for_service(const QString& key, int requested) {
  // libespeak-ng keeps one synthesizer per process (espeak_Initialize, the voice, the rate and
  // the sample callback are all global), so its backend already serialises every call behind
  // one lock: more requests in flight would only queue there.
  if (key == u"espeak") return 1;
  return std::clamp(requested, 1, 16);
}

}  // namespace vq
