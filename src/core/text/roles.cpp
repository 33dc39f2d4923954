/*
 * Recognises who speaks in a script by its punctuation alone: a short name before a colon, or a
 * passage between quotation marks. split_role_line judges one line and split_quoted_speech cuts a
 * text into alternating parts; neither knows which roles are configured. The counting functions
 * build on the first, and merge_role_counts joins the results of several texts.
 */
#include "text/roles.h"

#include <QHash>
#include <algorithm>

#include "text/segmentation.h"

namespace vq {

namespace {

bool is_colon(QChar c) {
  return c == u'：' || c == u':';
}

// Marks that join the parts of a name ("约翰·史密斯", "R2-D2", "npc_1") rather than end a
// sentence.
bool is_name_joiner(char32_t c) {
  return c == U'·' || c == U'・' || c == U'-' || c == U'_';
}

bool is_name(QStringView name) {
  const QList<uint> code_points = name.toUcs4();
  // Counted in code points, so a character stored as a surrogate pair is one, not two.
  if (code_points.isEmpty() || code_points.size() > MAX_ROLE_NAME_CHARS) return false;
  bool letter = false;
  for (const uint c : code_points) {
    if (is_name_joiner(c)) continue;
    if (QChar::isLetter(c)) {
      letter = true;
      continue;
    }
    if (QChar::isMark(c) || QChar::isNumber(c)) continue;
    return false;  // white space, punctuation, symbols
  }
  // Digits and joiners alone make no name: "R2-D2" passes, "10" does not.
  return letter;
}

struct QuotePair {
  QChar open;
  QChar close;
};
constexpr QuotePair kQuotes[] = {{u'“', u'”'}, {u'「', u'」'}, {u'"', u'"'}};

}  // namespace

std::optional<RoleLine> split_role_line(const QString& line) {
  const QString text = trim_text(line);
  qsizetype colon = -1;
  // The name is at most MAX_ROLE_NAME_CHARS code points, each at most two UTF-16 units.
  const qsizetype reach = std::min<qsizetype>(text.size(), 2 * MAX_ROLE_NAME_CHARS + 1);
  for (qsizetype i = 0; i < reach; ++i) {
    if (is_colon(text[i])) {
      colon = i;
      break;
    }
  }
  // Covers both no colon within reach and a colon as the first character, which leaves no name.
  if (colon < 1) return std::nullopt;
  const QStringView name = QStringView(text).first(colon);
  if (!is_name(name)) return std::nullopt;
  const QStringView rest = QStringView(text).sliced(colon + 1);
  // Only the half-width colon is doubtful: "Room1:30" is refused, but "Room1：30" is the role
  // "Room1" saying "30".
  if (text[colon] == u':') {
    // "https://…", "C:\…", and a time or ratio such as "Room1:30".
    if (!rest.isEmpty() && (rest.front() == u'/' || rest.front() == u'\\')) return std::nullopt;
    if (!rest.isEmpty() && rest.front().isDigit() && name.back().isDigit()) return std::nullopt;
  }
  return RoleLine{name.toString(), trim_text(rest.toString())};
}

QList<SpeechPart> split_quoted_speech(const QString& text) {
  QList<SpeechPart> parts;
  const auto add = [&parts](QStringView piece, bool quoted) {
    if (!piece.isEmpty()) parts.append({piece.toString(), quoted});
  };
  qsizetype narration_from = 0;
  qsizetype i = 0;
  while (i < text.size()) {
    const QChar c = text[i];
    const QuotePair* pair = nullptr;
    for (const QuotePair& q : kQuotes) {
      if (q.open == c) pair = &q;
    }
    const qsizetype close = pair ? text.indexOf(pair->close, i + 1) : -1;
    // Either no opening mark or one that is never closed. `narration_from` stays put, so the
    // character remains in the narration.
    if (close < 0) {
      ++i;
      continue;
    }
    add(QStringView(text).sliced(narration_from, i - narration_from), false);
    add(QStringView(text).sliced(i, close + 1 - i), true);
    // Resuming after the closing mark leaves quotation marks of another kind inside the quoted
    // part.
    i = close + 1;
    narration_from = i;
  }
  add(QStringView(text).sliced(narration_from), false);
  return parts;
}

QList<RoleCount> count_role_lines(const QString& text) {
  QList<RoleCount> counts;
  QHash<QString, qsizetype> at;
  for (const QString& line : readable_lines(text)) {
    const std::optional<RoleLine> role = split_role_line(line);
    if (!role || role->text.isEmpty()) continue;
    const auto it = at.constFind(role->name);
    if (it == at.cend()) {
      // The size before the append is the index the new entry will get, so the insert must come
      // first.
      at.insert(role->name, counts.size());
      counts.append({role->name, 1});
    } else {
      ++counts[*it].lines;
    }
  }
  return counts;
}

void merge_role_counts(QList<RoleCount>& into, const QList<RoleCount>& more) {
  for (const RoleCount& count : more) {
    // Names are compared exactly; a known one keeps its place and only its count grows.
    auto it = std::find_if(into.begin(), into.end(),
                           [&](const RoleCount& c) { return c.name == count.name; });
    if (it == into.end()) {
      into.append(count);
    } else {
      it->lines += count.lines;
    }
  }
}

}  // namespace vq
