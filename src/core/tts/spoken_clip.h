#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "audio/audio_clip.h"
#include "tts/base_tts.h"

namespace vq {

// A request's answer as the engine carries it: the decoded audio and the words the service
// reported for it (times from the clip's first sample, indices into the text sent).
struct SpokenClip {
  AudioClip audio;
  ServiceWords words;
};

// Whether a service should say something for `text`: it holds a letter or a digit. Text of only
// blanks or marks may legitimately come back as silence.
bool has_speech(const QString& text);

// The clip of a text sent as `parts`, from their clips in order: the audio one after another,
// each part's words moved by the length of the audio and the text before it. When a part that
// should be spoken brought no words, the whole brings none: its words would leave a hole.
SpokenClip join_parts(const QStringList& parts, const std::vector<SpokenClip>& clips);

}  // namespace vq
