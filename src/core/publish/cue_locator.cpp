/*
 * Maps each cue of a narration back to its place in the source pieces. The constructor flattens
 * the pieces into one list of the characters that count, each with its origin, so a match may run
 * across pieces. find() moves a cursor forward through that list, so cues must be asked for in
 * reading order. An exact find also leaves the map that word() uses.
 */
#include "publish/cue_locator.h"

#include <algorithm>

namespace vq {

namespace {

// How far past the last cue a cue is looked for: a few times its own length and some
// paragraphs more (text the narration passed over), then once much further.
constexpr qsizetype kNearWindow = 2000;
constexpr qsizetype kFarWindow = 64 * 1024;

// Judges single UTF-16 units, so both halves of a surrogate pair count. Cue and text must go
// through this same filter, or they would not line up.
bool counts(QChar c) {
  const char16_t u = c.unicode();
  return !c.isSpace() && u != 0x00AD && !(u >= 0x200B && u <= 0x200D) && u != 0x2060 && u != 0xFEFF;
}

}  // namespace

CueLocator::CueLocator(const QStringList& pieces) {
  for (qsizetype p = 0; p < pieces.size(); ++p) {
    const QString& piece = pieces[p];
    for (qsizetype i = 0; i < piece.size(); ++i) {
      if (counts(piece[i])) chars_.push_back({piece[i], {p, i}});
    }
  }
}

TextStretch CueLocator::stretch(size_t first, size_t last) const {
  TextPoint end = chars_[last].at;
  // A surrogate pair ends on its second half.
  if (chars_[last].c.isHighSurrogate() && last + 1 < chars_.size()) end = chars_[last + 1].at;
  return {chars_[first].at, end};
}

std::optional<TextStretch> CueLocator::find(const QString& cue) {
  // Cleared first, so that after a failed or inexact find word() gives nothing rather than a place
  // from an earlier cue.
  exact_start_.reset();
  exact_map_.assign(static_cast<size_t>(cue.size()), -1);
  QString wanted;
  wanted.reserve(cue.size());
  for (qsizetype i = 0; i < cue.size(); ++i) {
    if (!counts(cue[i])) continue;
    // For the cue "a b" the map becomes 0, -1, 1.
    exact_map_[static_cast<size_t>(i)] = wanted.size();
    wanted.append(cue[i]);
  }
  const auto n = static_cast<size_t>(wanted.size());
  if (n == 0) return std::nullopt;
  const auto matches_at = [this, &wanted](size_t at, qsizetype from, qsizetype count) {
    if (at + static_cast<size_t>(count) > chars_.size()) return false;
    for (qsizetype k = 0; k < count; ++k) {
      if (chars_[at + static_cast<size_t>(k)].c != wanted[from + k]) return false;
    }
    return true;
  };
  // The first place at or after `from` (and before `limit`) where wanted[from_char, +count)
  // stands.
  const auto search = [&](size_t from, size_t limit, qsizetype from_char,
                          qsizetype count) -> std::optional<size_t> {
    // Bounds only where a match starts; it may run past `limit`, and matches_at() checks the end
    // of the text.
    limit = std::min(limit, chars_.size());
    for (size_t at = from; at < limit; ++at) {
      if (chars_[at].c == wanted[from_char] && matches_at(at, from_char, count)) return at;
    }
    return std::nullopt;
  };
  // The cursor moves only on success, so a cue that is not found does not disturb the search for
  // the next.
  const auto found = [this](size_t first, size_t last) {
    cursor_ = last + 1;
    return stretch(first, last);
  };

  const size_t near = cursor_ + 4 * n + kNearWindow;
  if (const std::optional<size_t> at = search(cursor_, near, 0, wanted.size())) {
    exact_start_ = *at;
    return found(*at, *at + n - 1);
  }
  // Changed inside: found by its head and its tail, close together.
  if (n >= 6) {
    // A third of the cue, at most 8 characters: 2 for n = 6, 4 for n = 12, 8 from n = 24 on.
    const auto edge = static_cast<qsizetype>(std::min<size_t>(8, n / 3));
    if (const std::optional<size_t> head = search(cursor_, near, 0, edge)) {
      // The tail starts after the head, so the two never overlap. For n = 30 it must start within
      // 110 characters of the head's end.
      const size_t tail_from = *head + static_cast<size_t>(edge);
      if (const std::optional<size_t> tail =
              search(tail_from, tail_from + 2 * n + 50, wanted.size() - edge, edge)) {
        return found(*head, *tail + static_cast<size_t>(edge) - 1);
      }
    }
  }
  // Comes last and accepts only the whole cue, since a short head and tail could match by chance
  // over such a distance.
  if (const std::optional<size_t> at = search(cursor_, near + kFarWindow, 0, wanted.size())) {
    exact_start_ = *at;
    return found(*at, *at + n - 1);
  }
  return std::nullopt;
}

// `begin` and `end` index the cue as passed to find(), skipped characters included, and are
// clamped to it. With "a b" found at 100, word(2, 3) gives the place of chars_[101].
std::optional<TextStretch> CueLocator::word(qsizetype begin, qsizetype end) const {
  if (!exact_start_) return std::nullopt;
  begin = std::max<qsizetype>(0, begin);
  end = std::min(end, static_cast<qsizetype>(exact_map_.size()));
  qsizetype first = -1;
  qsizetype last = -1;
  for (qsizetype i = begin; i < end; ++i) {
    const qsizetype k = exact_map_[static_cast<size_t>(i)];
    if (k < 0) continue;
    if (first < 0) first = k;
    last = k;
  }
  if (first < 0) return std::nullopt;
  return stretch(*exact_start_ + static_cast<size_t>(first),
                 *exact_start_ + static_cast<size_t>(last));
}

std::optional<TextPoint> CueLocator::next_point() const {
  if (cursor_ >= chars_.size()) return std::nullopt;
  return chars_[cursor_].at;
}

}  // namespace vq
