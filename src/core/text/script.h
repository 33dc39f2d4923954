#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "text/roles.h"
#include "text/segmentation.h"

namespace vq {

// One piece of a script spoken on its own and shown as one subtitle cue.
struct ScriptCue {
  QString text;          // what the subtitles show; the service hears it after the rules
  bool clause = false;   // cut inside a sentence because its line was too long
  bool heading = false;  // the title of a chapter, spoken as its own cue
  int chapter = 0;       // index into Script::chapters
  QString role;          // who speaks it; empty for the narrator
  bool quoted = false;   // quoted speech inside narration, for the dialogue voice
  // A pause written into the text, replacing the usual one after this cue.
  std::optional<int> pause_after_ms;
  bool operator==(const ScriptCue&) const = default;
};

struct ScriptChapter {
  QString title;
  qsizetype first_cue = 0;  // index into Script::cues
  bool operator==(const ScriptChapter&) const = default;
};

struct ScriptMeta {
  QString title;
  QString author;
  QString language;
  bool operator==(const ScriptMeta&) const = default;
};

// What a file says, ready to be spoken: its cues in order, grouped into chapters (always at
// least one while there are cues). Plain data; nothing here synthesises.
struct Script {
  ScriptMeta meta;
  std::vector<ScriptChapter> chapters;
  std::vector<ScriptCue> cues;
  int lead_pause_ms = 0;  // silence before the first cue, written into the text
  QStringList notes;      // what reading the text passed over, for the file's log
  bool operator==(const Script&) const = default;
};

struct ScriptOptions {
  int max_chars = 400;  // longest piece spoken at once, in code points
  RoleReading roles{};  // role lines and quoted speech; off by default
};

// The script of a text: its pieces as cues, in one chapter titled `title`. Pause marks become
// pauses (see split_pause_marks), role lines and quoted speech cues of their own (see
// add_script_cues). Throws TextError when `options.max_chars` < 1 or a pause mark is too long.
Script script_from_text(const QString& text, const QString& title, const ScriptOptions& options);

// The script of an input file; its title is the file's name without the extension. Throws
// TextError when the file cannot be read.
Script read_script(const QString& path, const ScriptOptions& options);

// How long the silence after each cue is.
struct PauseSettings {
  int sentence_ms = 200;  // after a sentence
  int clause_ms = 200;    // after a piece cut inside a sentence
  int heading_ms = 1000;  // after a chapter heading
};

// The pause after each cue of `script`: a pause written into the text wins, then the kind of
// the cue decides. Negative settings count as 0.
std::vector<int> pauses_after(const Script& script, const PauseSettings& settings);

}  // namespace vq
