/*
 * Turns a text or an input file into a script and works out the silence after each of its cues.
 * EPUB files go through their own reader; other files are decoded as text and titled by their file
 * name.
 */
#include "text/script.h"

#include <QFileInfo>
#include <algorithm>

#include "text/chapters.h"
#include "text/epub.h"

namespace vq {

Script script_from_text(const QString& text, const QString& title, const ScriptOptions& options) {
  return book_script_from_text(text, title, options);
}

Script read_script(const QString& path, const ScriptOptions& options) {
  // Checked before the file is opened, so a bad limit is reported even when the path cannot be
  // read.
  if (options.max_chars < 1) return script_from_text({}, {}, options);  // throws
  if (is_epub_path(path)) return script_from_epub(read_epub(path), options);
  DecodedText decoded = read_text(path);
  Script script = script_from_text(decoded.text, QFileInfo(path).completeBaseName(), options);
  script.notes = decoded.notes + script.notes;
  return script;
}

std::vector<int> pauses_after(const Script& script, const PauseSettings& settings) {
  std::vector<int> pauses;
  pauses.reserve(script.cues.size());
  for (size_t i = 0; i < script.cues.size(); ++i) {
    const ScriptCue& cue = script.cues[i];
    // A chapter with nothing but its heading keeps its mark but adds no gap before the next.
    const bool empty_chapter =
        cue.heading && (i + 1 == script.cues.size() || script.cues[i + 1].heading);
    // With the defaults, a heading followed by another heading gets 200 ms instead of 1000, as
    // does one at the very end.
    const int usual = cue.heading && !empty_chapter ? settings.heading_ms
                      : cue.clause                  ? settings.clause_ms
                                                    : settings.sentence_ms;
    pauses.push_back(std::max(0, cue.pause_after_ms.value_or(usual)));
  }
  return pauses;
}

}  // namespace vq
