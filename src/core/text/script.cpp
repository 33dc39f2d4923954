#include "text/script.h"

#include "text/script_lines.h"

#include <QFileInfo>
#include <algorithm>

namespace vq {

Script script_from_text(const QString& text, const QString& title, const ScriptOptions& options) {
  Script script;
  script.meta.title = title;
  add_script_cues(script, text, options);
  if (!script.cues.empty()) script.chapters.push_back({title, 0});
  return script;
}

Script read_script(const QString& path, const ScriptOptions& options) {
  if (options.max_chars < 1) return script_from_text({}, {}, options);  // throws
  return script_from_text(read_text_file(path), QFileInfo(path).completeBaseName(), options);
}

std::vector<int> pauses_after(const Script& script, const PauseSettings& settings) {
  std::vector<int> pauses;
  pauses.reserve(script.cues.size());
  for (const ScriptCue& cue : script.cues) {
    const int usual = cue.heading  ? settings.heading_ms
                      : cue.clause ? settings.clause_ms
                                   : settings.sentence_ms;
    pauses.push_back(std::max(0, cue.pause_after_ms.value_or(usual)));
  }
  return pauses;
}

}  // namespace vq
