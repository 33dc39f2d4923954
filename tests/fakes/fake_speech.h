#pragma once

// How the fake services speak: a reading of the text with syllables of uneven length (slow and
// fast phrases, syllables longer and shorter by their sound, the last one of a phrase drawn out)
// and pauses at punctuation, as a tone burst per syllable. The fakes know the true
// time of every unit, so tests and benchmarks can measure how far reported or estimated word
// times are from the truth.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "audio/audio_clip.h"

namespace vq::fake {

// One unit of a reading: a Chinese or Japanese syllable, a Latin word, a digit (or one
// character of a number read out), or a punctuation mark.
struct SpokenUnit {
  QString said;         // what a service reports for it: the character, or its reading
  qsizetype begin = 0;  // the UTF-16 range of the text it reads
  qsizetype end = 0;
  int64_t start_ms = 0;  // when it is said, in the reading's audio
  int64_t end_ms = 0;
  bool mark = false;  // punctuation: silent; a pause follows a clause or sentence mark
};

struct Speech {
  std::vector<SpokenUnit> units;
  int64_t length_ms = 0;
};

// The fake speaker's reading of `text`. With `read_numbers` a run of digits is read as a
// Chinese number (2025 as 两千零二十五), one unit per character of the reading, each naming the
// whole run; otherwise every digit is a unit of its own.
Speech speak(const QString& text, bool read_numbers = false);

// The reading's audio at 48 kHz: a tone per voiced unit, silence before, after and in pauses.
AudioClip speech_clip(const Speech& speech);
QByteArray speech_mp3(const Speech& speech);
QByteArray speech_wav(const Speech& speech);

// The reading squeezed or stretched onto audio of `length_ms`, for a fake told to serve some
// other audio than its own reading: the times it reports still fall inside that audio.
Speech fitted(Speech speech, int64_t length_ms);

// What a fake answers for a text: the audio and the reading whose times it reports.
struct Answer {
  QByteArray audio;
  Speech speech;
};

// With `performs` the fake's own reading of `text` in its audio (`wav` or MP3); else the clip
// `audio_for` gives, with the reading fitted onto it.
Answer answer_for(const QString& text, bool performs, bool read_numbers, bool wav,
                  const std::function<QByteArray(const QString&)>& audio_for);

// The Chinese reading of a whole number below 10^8 (2025 → 两千零二十五, 10 → 十).
QString chinese_number(int64_t n);

}  // namespace vq::fake
