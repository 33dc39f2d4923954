#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "audio/silence_scan.h"
#include "text/words.h"
#include "tts/timed_script.h"

namespace vq {

// How long a character takes to say, in Chinese syllables: an ideograph, a kana or a hangul
// syllable 1, a Latin or Cyrillic letter 0.3 (a syllable spells with about three), a digit 1.2
// (numbers are read out, 2025 as 两千零二十五), any other letter or symbol 0.6, and blanks and
// punctuation nothing.
double speech_weight(char32_t c);

// The weight of each word of `written` (see speech_weight), counted on `sent` where the
// service heard something else (a pronunciation rule: AI as 人工智能), so that the estimate
// follows what is actually said.
std::vector<double> word_weights(const QString& written, const QString& sent,
                                 const std::vector<TextWord>& words);

// When each word of `written` is spoken in a clip of `length_ms` whose quiet stretches are
// `silent`, without any word from the service: the voiced stretches between the quiet ones are
// found, the words are shared out over them (a pause falls between two words, by preference at
// a punctuation mark, so that no word ever crosses one), and each stretch is spread over its
// words by their weight. Times in milliseconds from the clip's start, in order, inside the clip.
std::vector<WordTiming> estimate_words(const QString& written, const QString& sent,
                                       int64_t length_ms, const std::vector<SilentSpan>& silent);

}  // namespace vq
