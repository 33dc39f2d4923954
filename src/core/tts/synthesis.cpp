#include "tts/synthesis.h"

#include <vector>

namespace vq {

std::pair<AudioClip, QList<SrtEntry>> synthesize_with_srt(
    BaseTTS& backend, const QStringList& sentences, int pause_ms,
    std::vector<std::vector<SilentSpan>>* cue_pauses, const QStringList* spoken, ClipCache* cache) {
  const AudioClip pause = silence(pause_ms < 0 ? 0 : pause_ms);
  const int64_t pause_len = pause.length_ms();
  if (cue_pauses) cue_pauses->clear();
  if (sentences.isEmpty()) return {silence(500), {}};

  std::vector<AudioClip> clips;
  clips.reserve(static_cast<size_t>(sentences.size()) * 2);
  QList<SrtEntry> entries;
  entries.reserve(sentences.size());
  int64_t cursor = 0;
  int idx = 0;
  for (const QString& sentence : sentences) {
    AudioClip clip = cached_tts(backend, spoken ? spoken->at(idx) : sentence, cache);
    const int64_t start = cursor;
    const int64_t end = start + clip.length_ms();
    if (cue_pauses) {
      std::vector<SilentSpan> spans = find_silent_spans(clip);
      for (SilentSpan& span : spans) {
        span.start_ms += start;
        span.end_ms += start;
      }
      cue_pauses->push_back(std::move(spans));
    }
    clips.push_back(std::move(clip));
    entries.append(SrtEntry{++idx, start, end, sentence});
    cursor = end;
    if (pause_ms > 0) {
      clips.push_back(pause);
      cursor += pause_len;
    }
  }
  return {concatenate(clips), entries};
}

}  // namespace vq
