/*
 * Prefixes the text of each cue that has a role in place, so a second call would add the name
 * again.
 */
#include "publish/speaker_names.h"

namespace vq {

void show_speaker_names(std::vector<TimedCue>& cues) {
  for (TimedCue& cue : cues) {
    if (cue.role.isEmpty()) continue;
    const QString prefix = cue.role + QStringLiteral("：");
    cue.text.prepend(prefix);
    for (WordTiming& word : cue.words) {
      word.begin += prefix.size();
      word.end += prefix.size();
    }
  }
}

}  // namespace vq
