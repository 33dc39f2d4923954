#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace vq {

// The longest pause a mark may ask for; a longer one is more likely a typing slip (a missing
// "m" in "ms") than an hour of silence.
inline constexpr int MAX_MARKED_PAUSE_MS = 60 * 1000;
// The most silence the marks of one file may add up to: beyond it a file is more likely a
// slip (or made to hurt) than a script.
inline constexpr int64_t MAX_MARKED_PAUSES_PER_FILE_MS = 10 * 60 * 1000;

// A line with its pause marks ("[停顿 1.5s]", "[停顿 800ms]", "[pause 2s]") taken out. The
// marks stand between the texts: pauses_ms[i] is the silence after texts[i], and there is
// always one text more than pauses (a text may be empty, e.g. before a mark at the start).
struct PauseSplit {
  QStringList texts;
  std::vector<int> pauses_ms;
  // Marks whose length cannot be read ("[停顿 x]"): they stay in the text as written.
  QStringList malformed;
};

// Finds the pause marks of `line`. The keyword is "停顿" or "pause" (any letter case); the
// length a number of seconds ("s", "秒") or milliseconds ("ms", "毫秒"), rounded to the
// millisecond. Throws InputRefusedError for a mark longer than MAX_MARKED_PAUSE_MS.
PauseSplit split_pause_marks(const QString& line);

}  // namespace vq
