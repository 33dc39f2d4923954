#pragma once

// The check that a speech service's word timings reach the cues: narrated through the engine,
// every cue's words are in order, inside the cue, and start where the fake service really said
// them.

#include <gtest/gtest.h>
#include <QList>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fakes/fake_speech.h"
#include "text/words.h"
#include "tts/base_tts.h"
#include "tts/synthesis.h"

namespace vq::test {

// Sentences with what services read their own way: numbers, Latin words, pauses at commas.
inline QStringList timing_sentences() {
  return {QStringLiteral("天还没亮，雾气落在茶树上，远处传来几声鸡叫。"),
          QStringLiteral("会议在2025年召开，大家似懂非懂地点了点头。"),
          QStringLiteral("他用Qt写了一个小程序，名叫conductor。")};
}

// When the fake said written[begin, end) of a reading of its text: its first unit's start.
inline int64_t true_start(const fake::Speech& speech, qsizetype begin, qsizetype end) {
  int64_t truth = -1;
  for (const fake::SpokenUnit& u : speech.units) {
    if (u.mark || u.end <= begin || u.begin >= end) continue;
    truth = truth < 0 ? u.start_ms : std::min(truth, u.start_ms);
  }
  return truth;
}

// Whether each of `words` (times from the clip's start) starts within one word of the truth:
// no earlier than the word before it really started, no later than the word after it.
inline void expect_within_one_word(const std::vector<WordTiming>& words, const fake::Speech& speech,
                                   int64_t offset_ms = 0) {
  for (size_t j = 0; j < words.size(); ++j) {
    const int64_t earliest = j > 0 ? true_start(speech, words[j - 1].begin, words[j - 1].end) : 0;
    const int64_t latest = j + 1 < words.size()
                               ? true_start(speech, words[j + 1].begin, words[j + 1].end)
                               : speech.length_ms;
    EXPECT_GE(words[j].start_ms - offset_ms, earliest) << words[j].text.toStdString();
    EXPECT_LE(words[j].start_ms - offset_ms, latest) << words[j].text.toStdString();
  }
}

// Narrates `sentences` through `backend`, whose fake records its readings in `spoken` (one
// request per sentence, empty before the call). Each cue must have `source` timings with a word
// for every written word, in order and inside the cue. Service timings must start within
// `tolerance_ms` of when the fake said each word, estimated ones within one word. Gives the
// largest error seen.
inline int64_t expect_words_follow_the_voice(BaseTTS& backend, const QList<fake::Speech>& spoken,
                                             const QStringList& sentences, int64_t tolerance_ms,
                                             TimingSource source = TimingSource::Service) {
  NarrationOptions options;
  options.pause_ms = 300;
  options.want_cue_pauses = true;
  const NarrationResult result = synthesize_narration(
      {&backend}, sentences, [](const AudioClip&) {}, options);
  EXPECT_EQ(spoken.size(), sentences.size());
  EXPECT_EQ(result.cues.size(), static_cast<size_t>(sentences.size()));
  int64_t worst = 0;
  for (size_t c = 0; c < result.cues.size() && c < static_cast<size_t>(spoken.size()); ++c) {
    const TimedCue& cue = result.cues[c];
    const fake::Speech& speech = spoken[qsizetype(c)];
    SCOPED_TRACE(cue.text.toStdString());
    EXPECT_EQ(cue.timing, source);
    EXPECT_EQ(cue.words.size(), text_words(cue.text).size());
    int64_t last_end = cue.start_ms;
    for (const WordTiming& w : cue.words) {
      EXPECT_GE(w.start_ms, last_end) << w.text.toStdString();
      EXPECT_LE(w.end_ms, cue.end_ms) << w.text.toStdString();
      EXPECT_EQ(cue.text.mid(w.begin, w.end - w.begin), w.text);
      last_end = w.end_ms;
      const int64_t error =
          std::abs(w.start_ms - cue.start_ms - true_start(speech, w.begin, w.end));
      if (source == TimingSource::Service) {
        EXPECT_LE(error, tolerance_ms) << w.text.toStdString();
      }
      worst = std::max(worst, error);
    }
    if (source == TimingSource::Estimated) expect_within_one_word(cue.words, speech, cue.start_ms);
  }
  return worst;
}

}  // namespace vq::test
