#pragma once

#include <QString>
#include <QStringView>
#include <memory>

namespace vq {

// A regular expression of the user's (QRegularExpression's syntax: PCRE2 with Unicode classes)
// matched within PCRE2's match and depth limits, so that a pattern that backtracks without end
// ("(a+)+$") costs a bounded time per line and says so instead of passing for "no match".
class BoundedRegex {
 public:
  // Work bounds per match: steps of the matcher, and its nesting of backtracking points.
  static constexpr unsigned kMatchLimit = 200'000;
  static constexpr unsigned kDepthLimit = 2'000;

  enum class Result { Match, NoMatch, OverLimit };

  // `pattern` must be valid (see chapter_pattern_error); an invalid one never matches.
  explicit BoundedRegex(const QString& pattern);
  ~BoundedRegex();
  BoundedRegex(BoundedRegex&&) noexcept;
  BoundedRegex& operator=(BoundedRegex&&) noexcept;

  Result match(QStringView text) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace vq
