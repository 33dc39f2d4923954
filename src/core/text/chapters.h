#pragma once

#include <QRegularExpression>
#include <QString>
#include <optional>
#include <vector>

#include "text/bounded_regex.h"
#include "text/script.h"

namespace vq {

// Whether the reason `pattern` cannot serve as a chapter rule (in Chinese, naming where the
// pattern breaks), or nothing when it can. An empty pattern is fine: the built-in rules apply.
std::optional<QString> chapter_pattern_error(const QString& pattern);

// Which lines of a text are chapter headings: the built-in rules (第…章/节/卷/回/集/部/篇,
// 序章 and its kin, Chapter N / Part N, Markdown # and ##), or the user's own regular
// expression instead of them.
class HeadingRules {
 public:
  // Throws TextError with chapter_pattern_error's reason for a pattern that cannot be used.
  explicit HeadingRules(const QString& pattern = {});

  struct Match {
    QString text;  // what the cue shows and the service hears (Markdown marks dropped)
    int rule = 0;  // index into rule_names()
  };
  // The heading a trimmed line is, if it is one. `over_limit` (may be null) tells whether the
  // user's own rule gave up on the line at its match limits (no heading, then).
  std::optional<Match> match(const QString& line, bool* over_limit = nullptr) const;
  const QStringList& rule_names() const { return names_; }

 private:
  std::vector<QRegularExpression> rules_;
  std::optional<BoundedRegex> custom_rule_;
  QStringList names_;
  bool custom_ = false;
};

// Headings beyond this count are more likely a rule that matches ordinary lines.
inline constexpr int kManyHeadings = 500;
// A rule of the user's that gives up on this many lines at its match limits is refused.
inline constexpr int kMostLinesOverLimit = 3;

// The script of a book's text: header lines (Title:/书名：, Author:/作者：) at the top set
// its metadata and are not spoken; with `options.chapters` each heading line becomes a cue of
// its own that opens a chapter; text before the first heading is a chapter titled with the
// book's title (`fallback_title` unless a header names it). Throws TextError; a rule of the
// user's that gives up at its match limits on kMostLinesOverLimit lines is refused with
// InputRefusedError (a line or two are noted and read as text).
Script book_script_from_text(const QString& text, const QString& fallback_title,
                             const ScriptOptions& options);

// Each chapter of `script` with the number of its cues (its heading included), for the list
// shown before a run.
struct ChapterSummary {
  QString title;
  qsizetype cues = 0;
  bool operator==(const ChapterSummary&) const = default;
};
std::vector<ChapterSummary> chapter_summary(const Script& script);

}  // namespace vq
