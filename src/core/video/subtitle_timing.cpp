/*
 * Works out when the words of a cue are spoken, and which event start catches a given video frame.
 * cue_words filters the cue's own words and turns to _estimate_words only when none survives. The
 * estimate splits the text with ICU, weighs the pieces by their characters and lays them end to
 * end along the time that voiced_spans leaves. preview_cue runs the same estimate over a shifted
 * cue and clips the result.
 */
#include "video/subtitle_timing.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace vq {

namespace {

// How long a character takes to say, relative to a Chinese one.
double spoken_weight(QChar c) {
  if (!c.isLetterOrNumber() || c.isLowSurrogate()) return 0.0;
  const int width = u_getIntPropertyValue(c.unicode(), UCHAR_EAST_ASIAN_WIDTH);
  if (width == U_EA_WIDE || width == U_EA_FULLWIDTH || c.isHighSurrogate()) return 1.0;
  return 0.35;
}

struct Span {
  int64_t start_ms;
  int64_t end_ms;
};

// The cue's time less its quiet stretches; the whole cue when nothing is left.
std::vector<Span> voiced_spans(const TimedCue& cue) {
  // std::clamp needs a low bound no higher than the high one, so a cue ending before it starts
  // counts as empty.
  const int64_t end = std::max(cue.start_ms, cue.end_ms);
  std::vector<SilentSpan> quiet = cue.pauses;
  std::sort(quiet.begin(), quiet.end(),
            [](const SilentSpan& a, const SilentSpan& b) { return a.start_ms < b.start_ms; });
  std::vector<Span> spans;
  int64_t at = cue.start_ms;
  for (const SilentSpan& q : quiet) {
    const int64_t from = std::clamp(q.start_ms, cue.start_ms, end);
    const int64_t to = std::clamp(q.end_ms, cue.start_ms, end);
    if (from > at) spans.push_back({at, from});
    // Quiet at 100-500 followed by 200-300 leaves `at` at 500; without the max it would fall back
    // to 300 and count 300-500 as voiced.
    at = std::max(at, to);
  }
  if (end > at) spans.push_back({at, end});
  // `place` in _estimate_words reads spans.back(), so the list must never be empty.
  if (spans.empty()) spans.push_back({cue.start_ms, end});
  return spans;
}

}  // namespace

std::vector<WordTiming> _estimate_words(const TimedCue& cue) {
  const QString& text = cue.text;
  std::vector<WordTiming> words;
  std::vector<double> weights;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createWordInstance(icu::Locale::getChinese(), status));
  const auto add = [&](qsizetype from, qsizetype to) {
    double weight = 0;
    for (qsizetype i = from; i < to; ++i) weight += spoken_weight(text.at(i));
    if (weight <= 0) return;
    words.push_back({text.sliced(from, to - from), from, to, 0, 0});
    weights.push_back(weight);
  };
  if (U_SUCCESS(status)) {
    // The alias reads the QString's buffer without copying it. ICU counts UTF-16 units as QString
    // does, so its boundaries serve directly as indices.
    const icu::UnicodeString alias(false, reinterpret_cast<const UChar*>(text.utf16()),
                                   static_cast<int32_t>(text.size()));
    it->setText(alias);
    int32_t from = it->first();
    for (int32_t to = it->next(); to != icu::BreakIterator::DONE; from = to, to = it->next())
      add(from, to);
  } else {
    add(0, text.size());
  }
  // Kept words all weigh more than zero, so `total` below is a safe divisor.
  if (words.empty()) return words;

  const std::vector<Span> spans = voiced_spans(cue);
  int64_t voiced = 0;
  for (const Span& s : spans) voiced += s.end_ms - s.start_ms;
  double total = 0;
  for (const double w : weights) total += w;
  // A point of the voiced time, counted without the quiet, as narration time and the
  // stretch it falls in.
  const auto place = [&](double share) {
    // With a cue of 0-1000 quiet at 400-600, share 0.5 gives offset 400, which is past the first
    // stretch and lands on 600. Of two equal words, the first then runs 0-600 and is cut back to
    // 400 below; the second gets 600-1000.
    int64_t offset = std::llround(share * double(voiced));
    for (size_t s = 0; s < spans.size(); ++s) {
      const int64_t length = spans[s].end_ms - spans[s].start_ms;
      if (offset < length || s + 1 == spans.size())
        return std::pair{spans[s].start_ms + std::min(offset, length), s};
      offset -= length;
    }
    return std::pair{spans.back().end_ms, spans.size() - 1};
  };
  double done = 0;
  for (size_t k = 0; k < words.size(); ++k) {
    auto [start, first_span] = place(done / total);
    done += weights[k];
    auto [end, last_span] = place(done / total);
    // A word that would reach across a quiet stretch stays on the side of its larger part.
    if (last_span != first_span) {
      const Span& a = spans[first_span];
      const Span& b = spans[last_span];
      if (a.end_ms - start >= end - b.start_ms) {
        end = a.end_ms;
      } else {
        start = b.start_ms;
      }
    }
    words[k].start_ms = start;
    words[k].end_ms = std::max(start, end);
  }
  return words;
}

std::vector<WordTiming> cue_words(const TimedCue& cue) {
  const int64_t end = std::max(cue.start_ms, cue.end_ms);
  std::vector<WordTiming> words;
  for (WordTiming w : cue.words) {
    if (w.begin < 0 || w.end > cue.text.size() || w.begin >= w.end) continue;
    if (!words.empty() && w.begin < words.back().end) continue;
    w.start_ms = std::clamp(w.start_ms, cue.start_ms, end);
    w.end_ms = std::clamp(w.end_ms, w.start_ms, end);
    // A word that starts before the last one kept is dropped, not moved, so starts never run
    // backwards.
    if (!words.empty() && w.start_ms < words.back().start_ms) continue;
    words.push_back(std::move(w));
  }
  if (words.empty()) return _estimate_words(cue);
  return words;
}

int64_t _frame_start_ms(int64_t ms) {
  if (ms <= 0) return 0;
  const int64_t frame = ms * kVideoFps / 1000;
  if (frame == 0) return 0;
  // The renderer sees the frame's time truncated to whole milliseconds, possibly one below.
  const int64_t frame_ms = frame * 1000 / kVideoFps;
  // For 1000 ms the frame is 30 and the result 990: late enough to miss frame 29 at 966, early
  // enough for a renderer that sees 999.
  return (frame_ms - 1) / 10 * 10;
}

TimedCue preview_cue(const QString& text) {
  constexpr int64_t kShownMs = 2000;
  TimedCue cue{0, kShownMs, text};
  // Two equal words get -1000 to 0 and 0 to 1000; the clipping below leaves the first with no
  // length at 0.
  cue.words = _estimate_words(TimedCue{-kShownMs / 2, kShownMs / 2, text});
  for (WordTiming& w : cue.words) {
    w.start_ms = std::max<int64_t>(0, w.start_ms);
    w.end_ms = std::max<int64_t>(0, w.end_ms);
  }
  return cue;
}

}  // namespace vq
