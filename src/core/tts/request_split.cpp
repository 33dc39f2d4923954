#include "tts/request_split.h"

#include <unicode/ucnv.h>
#include <QTextBoundaryFinder>
#include <memory>
#include <vector>

#include "tts/base_tts.h"

namespace vq {

namespace {

bool is_break_mark(QStringView text, qsizetype i) {
  static const QString kFullWidth = QStringLiteral("。！？；，、");
  const QChar c = text[i];
  if (kFullWidth.contains(c)) return true;
  if (c == u'!' || c == u'?' || c == u';') return true;
  if (c != u'.' && c != u',' && c != u':') return false;
  // "3.14", "1,000" and "10:30" are one word to a speaker; cutting there changes the reading.
  const bool digit_before = i > 0 && text[i - 1].isDigit();
  const bool digit_after = i + 1 < text.size() && text[i + 1].isDigit();
  return !(digit_before && digit_after);
}

// Positions in `text` where a part may end: every grapheme boundary after the start.
std::vector<qsizetype> grapheme_ends(const QString& text) {
  std::vector<qsizetype> ends;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) {
    ends.push_back(at);
  }
  return ends;
}

// The longest code-point prefix of text[from, to) that fits, at least one code point.
qsizetype code_point_cut(const QString& text, qsizetype from, qsizetype to, const RequestCost& cost,
                         int64_t limit) {
  qsizetype best = -1;
  for (qsizetype at = from; at < to;) {
    at += (text[at].isHighSurrogate() && at + 1 < to && text[at + 1].isLowSurrogate()) ? 2 : 1;
    if (best >= 0 && cost(QStringView(text).sliced(from, at - from)) > limit) break;
    best = at;
  }
  return best;
}

}  // namespace

QStringList split_for_request(const QString& text, const RequestCost& cost, int64_t limit) {
  if (text.isEmpty()) return {};
  if (limit <= 0 || cost(text) <= limit) return {text};

  const std::vector<qsizetype> ends = grapheme_ends(text);
  const QStringView view(text);
  QStringList parts;
  qsizetype start = 0;
  size_t first_end = 0;  // index into `ends` of the first boundary after `start`
  while (start < text.size()) {
    const QStringView rest = view.sliced(start);
    if (cost(rest) <= limit) {
      parts.append(rest.toString());
      break;
    }
    // The costs are sums over characters, so a longer prefix never costs less: the furthest
    // boundary that fits is found by bisection.
    size_t lo = first_end, hi = ends.size();  // candidates [lo, hi)
    size_t fit = ends.size();                 // none yet
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (cost(view.sliced(start, ends[mid] - start)) <= limit) {
        fit = mid;
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }

    qsizetype cut = -1;
    if (fit == ends.size()) {
      // Not even one character fits: it goes alone, cut inside only if it must be.
      const qsizetype grapheme_end = ends[first_end];
      cut = code_point_cut(text, start, grapheme_end, cost, limit);
    } else {
      const qsizetype fit_end = ends[fit];
      auto last_boundary_after = [&](auto&& is_wanted) -> qsizetype {
        for (size_t k = fit + 1; k-- > first_end;) {
          const qsizetype end = ends[k];
          if (is_wanted(end - 1)) return end;
        }
        return -1;
      };
      cut = last_boundary_after([&](qsizetype i) { return is_break_mark(view, i); });
      if (cut < 0) cut = last_boundary_after([&](qsizetype i) { return view[i].isSpace(); });
      if (cut < 0) cut = fit_end;
    }
    parts.append(view.sliced(start, cut - start).toString());
    start = cut;
    while (first_end < ends.size() && ends[first_end] <= start) ++first_end;
  }
  return parts;
}

QStringList split_for_request(const QString& text, const BaseTTS& backend) {
  return split_for_request(
      text, [&backend](QStringView part) { return backend.request_cost(part.toString()); },
      backend.request_limit());
}

namespace request_units {

int64_t utf8_bytes(QStringView text) {
  return text.toUtf8().size();
}

int64_t gbk_bytes(QStringView text) {
  if (text.isEmpty()) return 0;
  struct Close {
    void operator()(UConverter* c) const { ucnv_close(c); }
  };
  // A converter is not safe to share between threads; each thread keeps its own.
  thread_local std::unique_ptr<UConverter, Close> converter = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, Close> c(ucnv_open("GBK", &status));
    if (U_FAILURE(status)) return std::unique_ptr<UConverter, Close>();
    static const UChar kTwoBytes[] = {u'?', u'?'};
    ucnv_setSubstString(c.get(), kTwoBytes, 2, &status);
    return c;
  }();
  if (!converter) return 2 * text.size();  // every UTF-16 unit as two bytes: never too little
  UErrorCode status = U_ZERO_ERROR;
  ucnv_resetFromUnicode(converter.get());
  const int32_t length =
      ucnv_fromUChars(converter.get(), nullptr, 0, reinterpret_cast<const UChar*>(text.data()),
                      static_cast<int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return 2 * text.size();
  return length;
}

int64_t tencent_units(QStringView text) {
  int64_t units = 0;
  for (const char32_t c : text.toUcs4()) units += c < 0x80 ? 3 : 10;
  return units;
}

int64_t dashscope_units(QStringView text) {
  int64_t units = 0;
  for (const char32_t c : text.toUcs4()) units += QChar::script(c) == QChar::Script_Han ? 2 : 1;
  return units;
}

}  // namespace request_units

}  // namespace vq
