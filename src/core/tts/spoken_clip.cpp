/*
 * Rebuilds one clip from the clips of a text that went out in several requests. Two running
 * offsets, one in milliseconds and one in characters, move each part's words to their place in the
 * whole.
 */
#include "tts/spoken_clip.h"

namespace vq {

bool has_speech(const QString& text) {
  for (char32_t c : text.toUcs4()) {
    if (QChar::isLetterOrNumber(c)) return true;
  }
  return false;
}

SpokenClip join_parts(const QStringList& parts, const std::vector<SpokenClip>& clips) {
  if (clips.empty()) return {silence(0), {}};
  if (clips.size() == 1) return clips.front();
  SpokenClip joined;
  std::vector<AudioClip> audio;
  audio.reserve(clips.size());
  bool whole = true;
  int64_t offset_ms = 0;
  qsizetype offset_index = 0;
  for (size_t i = 0; i < clips.size(); ++i) {
    const SpokenClip& part = clips[i];
    const QString text = i < static_cast<size_t>(parts.size()) ? parts.at(qsizetype(i)) : QString();
    if (part.words.empty() && has_speech(text)) whole = false;
    for (ServiceWord word : part.words) {
      word.start_ms += offset_ms;
      word.end_ms += offset_ms;
      // A negative index is left as it is, since adding the offset could turn it into a
      // valid-looking position. With a first part of 3 characters and 900 ms, a word at index 0
      // and 100 ms in the second moves to index 3 and 1000 ms.
      if (word.begin >= 0 && word.end >= 0) {
        word.begin += offset_index;
        word.end += offset_index;
      }
      joined.words.push_back(std::move(word));
    }
    audio.push_back(part.audio);
    offset_ms += part.audio.length_ms();
    offset_index += text.size();
  }
  if (!whole) joined.words.clear();
  joined.audio = concatenate(audio);
  return joined;
}

}  // namespace vq
