#pragma once

#include <vector>

#include "tts/timed_script.h"

namespace vq {

// Puts "角色：" before the shown text of every cue a role speaks, for subtitles that name the
// speaker; the word timings keep pointing at the same words.
void show_speaker_names(std::vector<TimedCue>& cues);

}  // namespace vq
