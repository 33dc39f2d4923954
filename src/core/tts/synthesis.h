#pragma once

#include <QList>
#include <QStringList>
#include <utility>

#include "audio/audio_clip.h"
#include "audio/silence_scan.h"
#include "text/srt.h"
#include "tts/base_tts.h"
#include "tts/clip_cache.h"

namespace vq {

// Speaks each sentence on its own, joins the clips with `pause_ms` of silence after each, and
// returns the narration with one cue per sentence timed to the measured clips. Any failure of a
// sentence ends the call with that failure. No sentences give 500 ms of silence and no cues.
// When `cue_pauses` is given it receives, per cue, the quiet stretches of its clip in narration
// milliseconds. When `spoken` is given it holds, per sentence, the text the service hears; the
// cues keep `sentences`. Clips come through `cache` when one is given (see cached_tts); a
// sentence with words whose clip has no samples fails the call.
std::pair<AudioClip, QList<SrtEntry>> synthesize_with_srt(
    BaseTTS& backend, const QStringList& sentences, int pause_ms = 200,
    std::vector<std::vector<SilentSpan>>* cue_pauses = nullptr, const QStringList* spoken = nullptr,
    ClipCache* cache = nullptr);

}  // namespace vq
