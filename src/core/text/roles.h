#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vq {

// Who speaks a role's lines: a service (factory key), a voice code of that service, and the
// rate and volume texts as the run's own are written ("+0%").
struct RoleVoice {
  QString name{};  // the role as the script writes it; empty for the quoted-speech voice
  QString backend{};
  QString voice{};
  QString rate = QStringLiteral("+0%");
  QString volume = QStringLiteral("+0%");
  bool operator==(const RoleVoice&) const = default;
};

// How a script's lines are read for roles and quoted speech.
struct RoleReading {
  // Lines "名字：台词" are spoken by that role. Off, such lines are plain narration as before.
  bool role_lines = false;
  QStringList known;        // the configured roles
  bool only_known = false;  // "仅识别已配置角色": a name outside `known` is no role
  // Quoted speech inside narration (“…”, 「…」, "…") becomes cues of its own, for another voice.
  bool quoted_speech = false;
  bool operator==(const RoleReading&) const = default;
};

// The longest role name, in code points.
inline constexpr int MAX_ROLE_NAME_CHARS = 10;

// A line's role name and its text, when the line has the shape of a role line: a name of 1 to
// MAX_ROLE_NAME_CHARS characters at its start, then a full- or half-width colon. The name has
// at least one letter and neither white space nor punctuation (a middle dot, "-" and "_" may
// join its parts). Times ("10:30"), links ("https://…"), paths ("C:\…") and lines whose first
// colon comes later are no role lines. The text is trimmed and may be empty.
struct RoleLine {
  QString name;
  QString text;
  bool operator==(const RoleLine&) const = default;
};
std::optional<RoleLine> split_role_line(const QString& line);

// `text` in parts of narration and quoted speech, in order; a quoted part keeps its quotation
// marks. An opening mark without its closing one is narration to the end. Parts are never
// empty, and joined they give `text` back.
struct SpeechPart {
  QString text;
  bool quoted = false;
  bool operator==(const SpeechPart&) const = default;
};
QList<SpeechPart> split_quoted_speech(const QString& text);

// The role names of `text`'s role lines (with a text) and how many lines each speaks, in the
// order they first appear. Every role-shaped name counts, configured or not.
struct RoleCount {
  QString name;
  int lines = 0;
  bool operator==(const RoleCount&) const = default;
};
QList<RoleCount> count_role_lines(const QString& text);

// Adds the counts of `more` to `into`, keeping the order of first appearance.
void merge_role_counts(QList<RoleCount>& into, const QList<RoleCount>& more);

}  // namespace vq
