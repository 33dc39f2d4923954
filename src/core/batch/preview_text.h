#pragma once

#include <QString>

#include "batch/run_snapshot.h"

namespace vq {

// The subtitle line a preview frame shows for the input field's text: the first 40 characters
// of the first sentence of the first TXT file (split at 200 characters per piece), or
// "预览字幕示例" when there is none or anything fails on the way.
QString preview_sample_text(const QString& input_text);

// Whose voice "试听" tries: the run's own, a role of the table, or quoted speech.
struct AuditionVoice {
  QString role;         // a role: one of its own lines
  bool quoted = false;  // quoted speech: a quoted piece of narration
};

// What "试听" speaks for `who`: a line of the first input file as the service hears it in a run
// of `snap` (no role name before it, no pause mark in it), up to 40 characters. The run's own
// voice takes a narrator's line where there is one. The fixed sample when the input has no
// such line or cannot be read.
QString audition_sample_text(const RunSnapshot& snap, const AuditionVoice& who = {});

}  // namespace vq
