#include "tts/word_timing.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "text/words.h"
#include "tts/text_alignment.h"
#include "tts/word_estimate.h"

namespace vq {

namespace {

// Times rounded to whole milliseconds by the service may touch by this much.
constexpr int64_t kOverlapSlackMs = 1;
// A service measures its own audio; ours is decoded and may end a codec frame or two earlier.
constexpr int64_t kEndSlackMs = 80;
// The share of the letters of either side that must line up (or be a reading of digits and
// Latin letters) for the report to describe the text sent.
constexpr double kMinExplained = 0.8;
// The share of the written words' weight the report may leave without a time.
constexpr double kMaxUntimed = 0.25;

using Range = std::pair<qsizetype, qsizetype>;
constexpr Range kNoRange{-1, -1};

bool is_sound(const ServiceWords& words, int64_t length_ms) {
  int64_t last_start = 0;
  int64_t last_end = 0;
  for (const ServiceWord& w : words) {
    if (w.start_ms < 0 || w.end_ms < w.start_ms) return false;                       // malformed
    if (w.start_ms > length_ms || w.end_ms > length_ms + kEndSlackMs) return false;  // outside
    if (w.start_ms < last_start) return false;                                       // order
    if (w.start_ms + kOverlapSlackMs < last_end) return false;                       // overlap
    last_start = w.start_ms;
    last_end = std::max(last_end, w.end_ms);
  }
  return true;
}

std::vector<char32_t> keys(const QString& text) {
  std::vector<char32_t> out;
  for (const AlignedChar& c : aligned_chars(text)) out.push_back(c.key);
  return out;
}

// Digits and Latin letters are what services read out in words of their own (2025, km, CEO).
bool is_read_out(char32_t key) {
  return (key >= u'0' && key <= u'9') || (key >= u'a' && key <= u'z');
}

// Each reported word's range in `sent` by the indices the service gave, when every word that
// has letters carries indices inside the text, in order, naming what it says (or digits and
// Latin letters it reads out its own way).
std::optional<std::vector<Range>> ranges_by_index(const QString& sent,
                                                  const ServiceWords& reported) {
  std::vector<Range> ranges;
  qsizetype last_begin = 0;
  for (const ServiceWord& w : reported) {
    const std::vector<char32_t> said = keys(w.text);
    if (said.empty()) {
      ranges.push_back(kNoRange);
      continue;
    }
    if (w.begin < last_begin || w.begin >= w.end || w.end > sent.size()) return std::nullopt;
    last_begin = w.begin;
    const std::vector<char32_t> named = keys(sent.mid(w.begin, w.end - w.begin));
    if (said != named && std::none_of(named.begin(), named.end(), is_read_out)) {
      return std::nullopt;
    }
    ranges.push_back({w.begin, w.end});
  }
  return ranges;
}

// Each reported word's range in `sent` by lining up their letters; nothing when too little of
// either side lines up.
std::optional<std::vector<Range>> ranges_by_letters(const QString& sent,
                                                    const ServiceWords& reported) {
  QString said;
  std::vector<Range> in_said;
  for (const ServiceWord& w : reported) {
    in_said.push_back({said.size(), said.size() + w.text.size()});
    said += w.text;
  }
  const TextAlignment alignment(said, sent);
  const auto& from = alignment.from_chars();
  const auto& to = alignment.to_chars();
  if (from.empty() || to.empty()) return std::nullopt;
  qsizetype explained_from = 0;
  qsizetype explained_to = 0;
  for (const TextAlignment::Block& block : alignment.blocks()) {
    bool explained = block.same;
    for (qsizetype t = block.to_first; !explained && t < block.to_first + block.to_count; ++t) {
      explained = is_read_out(to[static_cast<size_t>(t)].key);
    }
    if (!explained) continue;
    explained_from += block.from_count;
    explained_to += block.to_count;
  }
  if (double(explained_from) < kMinExplained * double(from.size()) ||
      double(explained_to) < kMinExplained * double(to.size())) {
    return std::nullopt;
  }
  std::vector<Range> ranges;
  for (const Range& r : in_said) ranges.push_back(alignment.map(r.first, r.second));
  return ranges;
}

// A stretch of the written text and the time the service spent on it.
struct Group {
  qsizetype begin;
  qsizetype end;
  int64_t start_ms;
  int64_t end_ms;
};

double weight_at(const QString& text, const AlignedChar& c) {
  const bool pair = c.len > 1 && text[c.pos].isHighSurrogate();
  const double w = speech_weight(pair ? QChar::surrogateToUcs4(text[c.pos], text[c.pos + 1])
                                      : text[c.pos].unicode());
  return w > 0.0 ? w : 0.5;
}

}  // namespace

std::optional<std::vector<WordTiming>> words_from_service(const QString& written,
                                                          const QString& sent, int64_t length_ms,
                                                          const ServiceWords& reported) {
  if (reported.empty() || !is_sound(reported, length_ms)) return std::nullopt;
  std::optional<std::vector<Range>> in_sent = ranges_by_index(sent, reported);
  if (!in_sent) in_sent = ranges_by_letters(sent, reported);
  if (!in_sent) return std::nullopt;

  // From the text sent to the text written: the same text, or the rules' rewrites lined up.
  std::optional<TextAlignment> rewrites;
  if (sent != written) rewrites.emplace(sent, written);
  std::vector<Group> groups;
  for (size_t i = 0; i < reported.size(); ++i) {
    Range r = (*in_sent)[i];
    if (r.first < 0) continue;
    if (rewrites) r = rewrites->map(r.first, r.second);
    if (r.first < 0 || r.first >= r.second) continue;  // said, but not written: no place
    Group g{r.first, r.second, reported[i].start_ms, std::min(reported[i].end_ms, length_ms)};
    // Words that share written text (one number read as several) share its time.
    while (!groups.empty() && g.begin < groups.back().end) {
      const Group& last = groups.back();
      g = {std::min(g.begin, last.begin), std::max(g.end, last.end),
           std::min(g.start_ms, last.start_ms), std::max(g.end_ms, last.end_ms)};
      groups.pop_back();
    }
    groups.push_back(g);
  }
  if (groups.empty()) return std::nullopt;

  // Each group's time spread over its written letters by weight.
  const std::vector<AlignedChar> chars = aligned_chars(written);
  std::vector<int64_t> char_start(chars.size(), -1);
  std::vector<int64_t> char_end(chars.size(), -1);
  const auto first_char_at = [&](qsizetype pos) {
    return static_cast<size_t>(
        std::lower_bound(chars.begin(), chars.end(), pos,
                         [](const AlignedChar& c, qsizetype p) { return c.pos < p; }) -
        chars.begin());
  };
  for (const Group& g : groups) {
    const size_t first = first_char_at(g.begin);
    size_t last = first;
    double total = 0.0;
    while (last < chars.size() && chars[last].pos < g.end)
      total += weight_at(written, chars[last++]);
    double done = 0.0;
    const double span = static_cast<double>(g.end_ms - g.start_ms);
    for (size_t c = first; c < last; ++c) {
      char_start[c] = g.start_ms + std::llround(span * done / total);
      done += weight_at(written, chars[c]);
      char_end[c] = g.start_ms + std::llround(span * done / total);
    }
  }

  const std::vector<TextWord> words = text_words(written);
  if (words.empty()) return std::nullopt;
  const std::vector<double> weights = word_weights(written, sent, words);
  std::vector<WordTiming> out;
  std::vector<bool> timed(words.size(), false);
  double untimed_weight = 0.0;
  double all_weight = 0.0;
  double timed_weight = 0.0;
  int64_t timed_ms = 0;
  for (size_t j = 0; j < words.size(); ++j) {
    const TextWord& word = words[j];
    WordTiming t{written.mid(word.begin, word.end - word.begin), word.begin, word.end, -1, -1};
    for (size_t c = first_char_at(word.begin); c < chars.size() && chars[c].pos < word.end; ++c) {
      if (char_start[c] < 0) continue;
      t.start_ms = t.start_ms < 0 ? char_start[c] : std::min(t.start_ms, char_start[c]);
      t.end_ms = std::max(t.end_ms, char_end[c]);
    }
    timed[j] = t.start_ms >= 0;
    all_weight += weights[j];
    if (timed[j]) {
      timed_weight += weights[j];
      timed_ms += t.end_ms - t.start_ms;
    } else {
      untimed_weight += weights[j];
    }
    out.push_back(std::move(t));
  }
  if (timed_weight <= 0.0 || untimed_weight > kMaxUntimed * all_weight) return std::nullopt;

  // Words the service left out (it skipped them, or said them inside a neighbour) share the
  // time between their timed neighbours, or take their usual length at either end.
  const double ms_per_weight = static_cast<double>(timed_ms) / timed_weight;
  for (size_t j = 0; j < out.size();) {
    if (timed[j]) {
      ++j;
      continue;
    }
    size_t k = j;
    double run_weight = 0.0;
    while (k < out.size() && !timed[k]) run_weight += weights[k++];
    const int64_t usual = std::llround(run_weight * ms_per_weight);
    int64_t from = j > 0 ? out[j - 1].end_ms : std::max<int64_t>(0, out[k].start_ms - usual);
    int64_t to = k < out.size() ? out[k].start_ms : std::min(length_ms, from + usual);
    to = std::max(to, from);
    double done = 0.0;
    for (size_t i = j; i < k; ++i) {
      const double share_start =
          run_weight > 0.0 ? done / run_weight : double(i - j) / double(k - j);
      done += weights[i];
      const double share_end =
          run_weight > 0.0 ? done / run_weight : double(i + 1 - j) / double(k - j);
      out[i].start_ms = from + std::llround(double(to - from) * share_start);
      out[i].end_ms = from + std::llround(double(to - from) * share_end);
    }
    j = k;
  }
  int64_t floor_ms = 0;
  for (WordTiming& t : out) {
    t.start_ms = std::clamp(t.start_ms, floor_ms, length_ms);
    t.end_ms = std::clamp(t.end_ms, t.start_ms, length_ms);
    floor_ms = t.end_ms;
  }
  return out;
}

CueWords time_cue_words(const QString& written, const QString& sent, const AudioClip& clip,
                        const ServiceWords& reported, const std::vector<SilentSpan>* silent) {
  const int64_t length_ms = clip.length_ms();
  if (std::optional<std::vector<WordTiming>> words =
          words_from_service(written, sent, length_ms, reported)) {
    return {std::move(*words), TimingSource::Service};
  }
  std::vector<SilentSpan> quiet = silent ? *silent : find_silent_spans(clip);
  // The pauses count only from a length on; the silence before and after the voice, always.
  const auto [head, tail] = quiet_ends(clip);
  if (head.end_ms > 0 && (quiet.empty() || quiet.front().start_ms > 0)) {
    quiet.insert(quiet.begin(), head);
  }
  if (tail.start_ms < length_ms && (quiet.empty() || quiet.back().end_ms < length_ms)) {
    quiet.push_back(tail);
  }
  return {estimate_words(written, sent, length_ms, quiet), TimingSource::Estimated};
}

}  // namespace vq
