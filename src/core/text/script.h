#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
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
  QByteArray cover;  // an image the input carries (an EPUB's cover); empty when none
  bool operator==(const ScriptMeta&) const = default;
};

// What a file says, ready to be spoken: its cues in order, grouped into chapters (always at
// least one while there are cues). Plain data; nothing here synthesises.
struct Script {
  ScriptMeta meta;
  std::vector<ScriptChapter> chapters;
  std::vector<ScriptCue> cues;
  int lead_pause_ms = 0;  // silence before the first cue, written into the text
  QStringList notes;      // what reading the text passed over or doubts, for the file's log
  bool operator==(const Script&) const = default;
};

struct ScriptOptions {
  // Implicit, so that `{max_chars}` reads as before the chapter fields came.
  ScriptOptions(int max = 400) : max_chars(max) {}  // NOLINT(google-explicit-constructor)
  int max_chars = 400;                              // longest piece spoken at once, in code points
  bool chapters = true;                             // heading lines open chapters (text/chapters.h)
  QString chapter_pattern;  // the user's own heading rule; empty: the built-in rules
  RoleReading roles{};      // role lines and quoted speech; off by default
};

// The script of a text: its pieces as cues, in chapters opened by its headings (the first
// titled `title` unless a header line names the book). Pause marks become pauses, role lines
// and quoted speech cues of their own (see add_script_cues). Throws TextError when
// `options.max_chars` < 1, the chapter rule cannot be used or a pause mark is too long.
Script script_from_text(const QString& text, const QString& title, const ScriptOptions& options);

// The script of an input file (TXT, or EPUB by its extension); its title is the file's name
// without the extension unless the file names the book. Throws TextError when the file cannot
// be read.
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
