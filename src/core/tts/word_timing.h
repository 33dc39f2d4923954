#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "audio/audio_clip.h"
#include "audio/silence_scan.h"
#include "tts/base_tts.h"
#include "tts/timed_script.h"

namespace vq {

// When the words of one cue are spoken, in milliseconds from its clip's first sample, and
// where those times come from.
struct CueWords {
  std::vector<WordTiming> words;
  TimingSource source = TimingSource::Estimated;
};

// The words of `written` (what the cue shows, split by text_words) timed from the words a
// service reported for `sent` (what it heard, after the pronunciation rules) in a clip of
// `length_ms`. The service's words are lined up with the text they describe, by their indices
// when these are sound, else by their letters, so that the service's own reading (两千零二十五 for
// 2025) and the rules' rewrites find their written words. Nothing when the report is empty,
// malformed (a word ending before it starts), out of order, overlapping, outside the clip, or
// when it does not line up with the text.
std::optional<std::vector<WordTiming>> words_from_service(const QString& written,
                                                          const QString& sent, int64_t length_ms,
                                                          const ServiceWords& reported);

// The words of a cue from the service when it told them soundly, else estimated from the clip
// (see estimate_words). `silent` are the clip's quiet stretches when they are already known.
CueWords time_cue_words(const QString& written, const QString& sent, const AudioClip& clip,
                        const ServiceWords& reported,
                        const std::vector<SilentSpan>* silent = nullptr);

}  // namespace vq
