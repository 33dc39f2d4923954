#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <vector>

#include "audio/silence_scan.h"
#include "text/script.h"

namespace vq {

// When one word of a cue is spoken, in narration milliseconds. `begin` and `end` are UTF-16
// indices into the cue's written text, so a word always names what the subtitles show, even
// when the service heard a rewritten or normalised text.
struct WordTiming {
  QString text;
  qsizetype begin = 0;
  qsizetype end = 0;
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  bool operator==(const WordTiming&) const = default;
};

// Where a cue's word times come from.
enum class TimingSource {
  None,       // not asked for
  Service,    // the service reported them
  Estimated,  // spread over the voiced stretches of the clip
};

// A cue as the output writers and the video step see it: the text shown, its times in the
// narration, where the spoken clip is quiet, and when each of its words is spoken.
struct TimedCue {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  QString text;
  std::vector<SilentSpan> pauses{};  // narration milliseconds, inside [start_ms, end_ms]
  std::vector<WordTiming> words{};   // in order, inside [start_ms, end_ms]; may be empty
  TimingSource timing = TimingSource::None;
  int chapter = 0;       // index into the script's chapters
  bool heading = false;  // the spoken title of a chapter
  QString role{};        // who speaks it; empty for the narrator
  bool operator==(const TimedCue&) const = default;
};

// A chapter as the narration holds it.
struct TimedChapter {
  QString title;
  qsizetype first_cue = 0;  // index into TimedScript::cues
  int64_t start_ms = 0;     // the first sample of its first cue
  bool operator==(const TimedChapter&) const = default;
};

// A narration's script with every cue placed in time: what the output writers are made from.
struct TimedScript {
  ScriptMeta meta;
  std::vector<TimedChapter> chapters;
  std::vector<TimedCue> cues;
  int64_t length_ms = 0;  // the whole narration, pauses included
  bool operator==(const TimedScript&) const = default;
};

}  // namespace vq
