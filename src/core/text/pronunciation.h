#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "common/error.h"

namespace vq {

class PronunciationError : public Error {
 public:
  using Error::Error;
};

// One rewrite of the text a speech service hears: the written form `from` (plain text, or a
// regular expression when `regex` is set) is sent as `to`. In a regular expression's `to`,
// \0 to \9 stand for the match and its groups.
struct PronunciationRule {
  QString from;
  QString to;
  bool regex = false;
  bool operator==(const PronunciationRule&) const = default;
};

// Why `rule` cannot be used ("原文为空", or the regular expression's own message with its
// position); empty when it can.
QString pronunciation_rule_problem(const PronunciationRule& rule);

// A set of rules ready to rewrite text. At each position the longest match of any rule wins
// (the earlier rule on a tie); the text it covers is replaced once and never looked at again,
// so the output of one rule is never fed to another. Safe to share between threads once built.
class PronunciationRules {
 public:
  PronunciationRules() = default;
  // Throws PronunciationError naming the first rule that cannot be used and why.
  explicit PronunciationRules(const QList<PronunciationRule>& rules);

  bool empty() const { return rules_.empty(); }
  QString apply(const QString& text) const;

 private:
  struct Compiled {
    PronunciationRule rule;
    std::optional<QRegularExpression> re;
  };
  std::vector<Compiled> rules_;
};

// The rules of a plain UTF-8 text with one `written=spoken` per line; blank lines and lines
// starting with # are skipped. A written form between slashes (`/pattern/=spoken`) is a
// regular expression. Throws PronunciationError naming the first bad line and why.
QList<PronunciationRule> parse_pronunciation_text(const QString& text);
// The text parse_pronunciation_text reads back as `rules` (a plain written form that holds
// "=" or looks like /.../ is written as the equivalent regular expression).
QString pronunciation_text(const QList<PronunciationRule>& rules);

// The same through a file. Both throw PronunciationError with the file's name in the message.
QList<PronunciationRule> read_pronunciation_file(const QString& path);
void write_pronunciation_file(const QString& path, const QList<PronunciationRule>& rules);

}  // namespace vq
