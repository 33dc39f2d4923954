#include "tts/word_estimate.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tts/text_alignment.h"

namespace vq {

namespace {

// A voiced stretch shorter than this is a click or a breath, not words.
constexpr int64_t kMinVoicedMs = 30;

// What it costs (in squared shares of the sentence) to put a pause between two words that no
// punctuation mark separates, or to leave a voiced stretch without words: a pause lands on a
// mark unless that is over a fifth of the sentence further from where the voice says it is.
constexpr double kUnmarkedCut = 0.05;

// How much longer (in syllables) the last syllable before a pause lasts than its weight says.
constexpr double kFinalLengthening = 0.4;

bool is_pause_mark(char32_t c) {
  if (c == u'-' || c == u'\'' || c == u'’' || c == u'·') return false;  // inside words
  switch (QChar::category(c)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
      return true;
    default:
      return false;
  }
}

bool has_pause_mark(QStringView gap) {
  for (char32_t c : gap.toUcs4()) {
    if (is_pause_mark(c)) return true;
  }
  return false;
}

// The weight of every UTF-16 unit of `text` (the second half of a pair weighs nothing).
std::vector<double> unit_weights(const QString& text) {
  std::vector<double> weights(static_cast<size_t>(text.size()), 0.0);
  for (qsizetype i = 0; i < text.size(); ++i) {
    const bool pair =
        text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
    weights[static_cast<size_t>(i)] =
        speech_weight(pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode());
    if (pair) ++i;
  }
  return weights;
}

struct Span {
  int64_t start_ms;
  int64_t end_ms;
};

std::vector<Span> voiced_spans(int64_t length_ms, const std::vector<SilentSpan>& silent) {
  std::vector<Span> spans;
  int64_t cursor = 0;
  for (const SilentSpan& quiet : silent) {
    const int64_t start = std::clamp<int64_t>(quiet.start_ms, 0, length_ms);
    if (start > cursor) spans.push_back({cursor, start});
    cursor = std::max(cursor, std::clamp<int64_t>(quiet.end_ms, 0, length_ms));
  }
  if (cursor < length_ms) spans.push_back({cursor, length_ms});
  std::vector<Span> kept;
  for (const Span& s : spans) {
    if (s.end_ms - s.start_ms >= kMinVoicedMs) kept.push_back(s);
  }
  if (kept.empty()) kept.push_back({0, length_ms});
  return kept;
}

}  // namespace

double speech_weight(char32_t c) {
  switch (QChar::category(c)) {
    case QChar::Number_DecimalDigit:
      return 1.2;
    case QChar::Number_Letter:
    case QChar::Number_Other:
      return 1.0;
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Other:
      return 0.6;
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
      break;
    default:
      return 0.0;
  }
  switch (QChar::script(c)) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
    case QChar::Script_Bopomofo:
      return 1.0;
    case QChar::Script_Latin:
    case QChar::Script_Cyrillic:
    case QChar::Script_Greek:
      return 0.3;
    default:
      return 0.6;
  }
}

std::vector<double> word_weights(const QString& written, const QString& sent,
                                 const std::vector<TextWord>& words) {
  std::vector<double> per_unit = unit_weights(written);
  if (sent != written) {
    // Where the service hears something else, the written characters share out the weight of
    // what it hears instead.
    const std::vector<double> sent_units = unit_weights(sent);
    const TextAlignment alignment(written, sent);
    const auto& from = alignment.from_chars();
    const auto& to = alignment.to_chars();
    for (const TextAlignment::Block& block : alignment.blocks()) {
      if (block.same || block.from_count == 0) continue;
      double heard = 0.0;
      for (qsizetype t = block.to_first; t < block.to_first + block.to_count; ++t) {
        heard += sent_units[static_cast<size_t>(to[static_cast<size_t>(t)].pos)];
      }
      double own = 0.0;
      for (qsizetype f = block.from_first; f < block.from_first + block.from_count; ++f) {
        own += per_unit[static_cast<size_t>(from[static_cast<size_t>(f)].pos)];
      }
      for (qsizetype f = block.from_first; f < block.from_first + block.from_count; ++f) {
        double& w = per_unit[static_cast<size_t>(from[static_cast<size_t>(f)].pos)];
        w = own > 0.0 ? heard * w / own : heard / static_cast<double>(block.from_count);
      }
    }
  }
  std::vector<double> weights;
  weights.reserve(words.size());
  for (const TextWord& word : words) {
    double sum = 0.0;
    for (qsizetype i = word.begin; i < word.end; ++i) sum += per_unit[static_cast<size_t>(i)];
    weights.push_back(sum);
  }
  return weights;
}

std::vector<WordTiming> estimate_words(const QString& written, const QString& sent,
                                       int64_t length_ms, const std::vector<SilentSpan>& silent) {
  const std::vector<TextWord> words = text_words(written);
  std::vector<WordTiming> out;
  if (words.empty()) return out;
  const size_t n = words.size();
  std::vector<double> weights = word_weights(written, sent, words);
  std::vector<double> cum(n + 1, 0.0);
  for (size_t j = 0; j < n; ++j) cum[j + 1] = cum[j] + weights[j];
  if (cum[n] <= 0.0) {
    for (size_t j = 0; j <= n; ++j) cum[j] = static_cast<double>(j);
  }
  const double total = cum[n];

  length_ms = std::max<int64_t>(length_ms, 0);
  const std::vector<Span> spans = voiced_spans(length_ms, silent);
  const size_t k = spans.size();

  // Which words go before each pause: cut c_i (0 < i < k) leaves words [c_(i-1), c_i) to the
  // voiced stretch before it. Each cut should leave the share of the weight that the voiced time
  // before the pause has of all voiced time; marks are preferred. Cuts never go backwards.
  std::vector<size_t> cut(k + 1, 0);
  cut[k] = n;
  if (k > 1) {
    std::vector<bool> marked(n + 1, false);
    for (size_t j = 1; j < n; ++j) {
      marked[j] = has_pause_mark(
          QStringView(written).sliced(words[j - 1].end, words[j].begin - words[j - 1].end));
    }
    double voiced_total = 0.0;
    for (const Span& s : spans) voiced_total += static_cast<double>(s.end_ms - s.start_ms);
    std::vector<std::vector<uint32_t>> back(k);
    std::vector<double> best(n + 1, 0.0);
    double voiced_before = 0.0;
    for (size_t level = 1; level < k; ++level) {
      voiced_before += static_cast<double>(spans[level - 1].end_ms - spans[level - 1].start_ms);
      const double share = voiced_total > 0.0 ? voiced_before / voiced_total : 0.0;
      std::vector<double> next(n + 1);
      back[level].resize(n + 1);
      double running = std::numeric_limits<double>::infinity();
      uint32_t running_at = 0;
      for (size_t c = 0; c <= n; ++c) {
        if (level == 1 || best[c] < running) {
          running = level == 1 ? 0.0 : best[c];
          running_at = static_cast<uint32_t>(c);
        }
        const double miss = cum[c] / total - share;
        next[c] = running + miss * miss + (marked[c] ? 0.0 : kUnmarkedCut);
        back[level][c] = level == 1 ? 0 : running_at;
      }
      best = std::move(next);
    }
    size_t at = static_cast<size_t>(std::min_element(best.begin(), best.end()) - best.begin());
    for (size_t level = k - 1; level >= 1; --level) {
      cut[level] = at;
      at = back[level][at];
    }
  }

  out.reserve(n);
  for (size_t i = 0; i < k; ++i) {
    const size_t first = cut[i];
    const size_t last = cut[i + 1];
    if (first >= last) continue;
    const Span& span = spans[i];
    // Speakers draw out the last syllable before a pause.
    const double lengthening = cum[last] > cum[first] ? kFinalLengthening : 0.0;
    const double group = cum[last] - cum[first] + lengthening;
    const auto boundary = [&](size_t j) {
      if (j == last) return static_cast<int64_t>(span.end_ms);
      const double share = group > 0.0 ? (cum[j] - cum[first]) / group
                                       : static_cast<double>(j - first) / double(last - first);
      return static_cast<int64_t>(
          span.start_ms + std::llround(share * static_cast<double>(span.end_ms - span.start_ms)));
    };
    for (size_t j = first; j < last; ++j) {
      const TextWord& word = words[j];
      out.push_back({written.mid(word.begin, word.end - word.begin), word.begin, word.end,
                     boundary(j), boundary(j + 1)});
    }
  }
  return out;
}

}  // namespace vq
