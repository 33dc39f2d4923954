#pragma once

#include <cstdint>
#include <vector>

#include "tts/timed_script.h"

namespace vq {

// The frame rate of the rendered video; screens change on its frames.
inline constexpr int kVideoFps = 30;

// The words of `cue` in narration time, in text order, inside the cue and never earlier than
// the word before: the cue's own when it carries usable ones, otherwise _estimate_words.
std::vector<WordTiming> cue_words(const TimedCue& cue);

// A guess for a cue without word times: its written words spread over the voiced part of its
// clip (the cue less its quiet stretches) in proportion to their characters, a Chinese
// character counting about three Latin letters, and each word kept inside one voiced stretch.
std::vector<WordTiming> _estimate_words(const TimedCue& cue);

// The time of the video frame on screen at `ms`, lowered to the centisecond an ASS event can
// start at: an event starting there is drawn on that frame and on none before it.
int64_t _frame_start_ms(int64_t ms);

// The cue of a preview frame: `text` shown for two seconds from the first frame, its words
// estimated over a clip that began a second earlier, so that the first frame shows a karaoke
// highlight part of the way through.
TimedCue preview_cue(const QString& text);

}  // namespace vq
