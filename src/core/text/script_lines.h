#pragma once

#include <QString>

#include "text/script.h"

namespace vq {

// Appends the cues of `text` to `script`, line by line:
// - a pause mark ends the cue before it, and its length becomes that cue's pause (several
//   marks in a row add up; marks before the first cue become the lead pause);
// - with `options.roles.role_lines`, a role line's text is spoken by its role (the name is
//   neither spoken nor shown); with `only_known`, only configured names count;
// - with `options.roles.quoted_speech`, quoted speech inside narration becomes cues of its own;
// - each part then goes through text_pieces. A part cut off before the line ends without ending
//   a sentence is a clause, as a long line cut at a comma is.
// A text with none of these comes out exactly as text_pieces cuts it. What was passed over
// (role lines without a text, marks that cannot be read) is added to `script.notes`. Throws
// TextError for a pause mark that is too long, or when `options.max_chars` < 1.
void add_script_cues(Script& script, const QString& text, const ScriptOptions& options);

}  // namespace vq
