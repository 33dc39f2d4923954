/*
 * Rewrites text before it is spoken, by plain or regular expression rules, and carries those rules
 * to and from a line-based text file. Rules typed or read from a file pass the same check,
 * pronunciation_rule_problem, which gives a reason as text; the parser and the PronunciationRules
 * constructor turn that reason into an exception with a line or rule number. A built
 * PronunciationRules holds the compiled patterns, and apply only reads them, keeping its search
 * state in local variables. Writing and parsing depend on each other: the writer must produce
 * lines that the parser splits at the same place.
 */
#include "text/pronunciation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "common/user_file.h"
#include "text/srt.h"

namespace vq {

namespace {

// Shared by the check and the constructor, so a pattern is compiled under the same options it was
// judged by. With Unicode properties on, \w and \d also match letters and digits outside ASCII.
constexpr auto kRegexOptions = QRegularExpression::UseUnicodePropertiesOption;

// The width of the character at `at`, so that a search never resumes inside a surrogate pair.
qsizetype char_width(const QString& text, qsizetype at) {
  return at + 1 < text.size() && text.at(at).isHighSurrogate() && text.at(at + 1).isLowSurrogate()
             ? 2
             : 1;
}

// `to` with \0 to \9 replaced by the match and its groups, and \\ by one backslash.
QString expand(const QString& to, const QRegularExpressionMatch& match) {
  // Only one digit is read after a backslash, so "\12" is group 1 followed by a plain "2". With
  // the pattern (\d)/(\d) and the match "3/4", "\2-\1" gives "4-3". A group that took no part in
  // the match adds nothing.
  QString out;
  out.reserve(to.size());
  for (qsizetype i = 0; i < to.size(); ++i) {
    const QChar c = to.at(i);
    if (c == u'\\' && i + 1 < to.size()) {
      const QChar n = to.at(i + 1);
      // isDigit also accepts the digits of other scripts, for which the subtraction below would
      // give a meaningless group number; the limit of 128 keeps ASCII digits only.
      if (n.isDigit() && n.unicode() < 128) {
        out += match.captured(n.unicode() - u'0');
        ++i;
        continue;
      }
      if (n == u'\\') {
        out += n;
        ++i;
        continue;
      }
    }
    // A backslash before any other character, or at the very end, is kept as written.
    out += c;
  }
  return out;
}

// Gives the whole path in the platform's separators, not just its last component.
QString file_name(const QString& path) {
  return QDir::toNativeSeparators(path);
}

// The regular expression library's messages that a person typing a rule meets, in Chinese.
struct PcreMessage {
  const char* text;     // as the library words it
  const char* chinese;  // UTF-8
};
// Entries are compared as whole strings, so a key must match the library's wording exactly; a
// message without an entry is shown in the library's own words.
constexpr PcreMessage kPcreMessages[] = {
    {"missing closing parenthesis", "缺少右括号“)”"},
    {"unmatched closing parenthesis", "多了一个右括号“)”"},
    {"missing terminating ] for character class", "方括号“[”缺少对应的“]”"},
    {"quantifier does not follow a repeatable item", "量词（* + ? {n}）前面没有可重复的内容"},
    {"\\ at end of pattern", "末尾多了一个反斜杠“\\”"},
    {"unrecognized character follows \\", "反斜杠“\\”后面的字符无法识别"},
    {"numbers out of order in {} quantifier", "{} 量词里的数字前大后小"},
    {"number too big in {} quantifier", "{} 量词里的数字太大"},
    {"range out of order in character class", "方括号里的范围前大后小"},
    {"invalid range in character class", "方括号里的范围无效"},
    {"escape sequence is invalid in character class", "方括号里的转义写法无效"},
    {"reference to non-existent subpattern", "引用了不存在的分组"},
    {"missing ) after (?# comment", "注释“(?#”缺少右括号“)”"},
    {"unrecognized character after (? or (?-", "“(?”后面的字符无法识别"},
    {"lookbehind assertion is not fixed length", "后行断言“(?<=”“(?<!”里的长度不固定"},
    {"POSIX named classes are supported only within a class", "POSIX 字符类只能写在方括号里"},
    {"malformed \\P or \\p sequence", "“\\p”或“\\P”的写法不对"},
    {"unknown property name after \\P or \\p", "“\\p”或“\\P”后面是未知的属性"},
    {"unknown property after \\P or \\p", "“\\p”或“\\P”后面是未知的属性"},
    {"group name must start with a non-digit", "分组名不能以数字开头"},
    {"two named subpatterns have the same name (PCRE2_DUPNAMES not set)", "两个分组用了同一个名字"},
    {"regular expression is too large", "正则表达式太长"},
};

// The reason in Chinese, followed by the library's own text. The library's text may already be
// translated by the program's translator; it is looked up the way Qt translates it.
QString regex_problem_text(const QRegularExpression& re) {
  const QString said = re.errorString();
  // The library counts the offset from 0, a reader counts characters from 1.
  const int at = static_cast<int>(re.patternErrorOffset()) + 1;
  for (const PcreMessage& message : kPcreMessages) {
    const QString original = QString::fromLatin1(message.text);
    if (said == original ||
        said == QCoreApplication::translate("QRegularExpression", message.text)) {
      return QStringLiteral("正则表达式无效：%1（第 %2 个字符）。PCRE：%3")
          .arg(QString::fromUtf8(message.chinese))
          .arg(at)
          .arg(original);
    }
  }
  return QStringLiteral("正则表达式无效（第 %1 个字符）。PCRE：%2").arg(at).arg(said);
}

}  // namespace

QString pronunciation_rule_problem(const PronunciationRule& rule) {
  if (rule.from.isEmpty()) return QStringLiteral("原文为空");
  if (!rule.regex) return {};
  const QRegularExpression re(rule.from, kRegexOptions);
  if (!re.isValid()) return regex_problem_text(re);
  // A pattern that matches nothing at all would rewrite every position of every sentence.
  const QRegularExpressionMatch empty = re.match(QString());
  // "x*" is refused here because it is satisfied by no text. "(?=x)" passes, since it needs an x
  // to look at; its matches of no characters are skipped while searching in apply.
  if (empty.hasMatch()) return QStringLiteral("正则表达式会匹配空文本");
  return {};
}

PronunciationRules::PronunciationRules(const QList<PronunciationRule>& rules) {
  rules_.reserve(static_cast<size_t>(rules.size()));
  for (qsizetype i = 0; i < rules.size(); ++i) {
    const PronunciationRule& rule = rules.at(i);
    const QString problem = pronunciation_rule_problem(rule);
    if (!problem.isEmpty()) {
      throw PronunciationError(
          QStringLiteral("读音规则 %1（%2）：%3").arg(i + 1).arg(rule.from, problem));
    }
    Compiled compiled{rule, std::nullopt};
    if (rule.regex) {
      compiled.re.emplace(rule.from, kRegexOptions);
      // Compiles the pattern now instead of at its first use, so the cost is paid once, while the
      // rules are built.
      compiled.re->optimize();
    }
    rules_.push_back(std::move(compiled));
  }
}

// Walks the text from left to right, taking the earliest match of all rules each time. With "ab"
// to "X" and "abc" to "Y", the text "abcab" becomes "YX": both rules start at 0 and the longer
// wins, then only "ab" is found from position 3.
QString PronunciationRules::apply(const QString& text) const {
  if (rules_.empty() || text.isEmpty()) return text;

  // Each rule's next match at or after the position it was last searched from; a rule is
  // searched again only once the text before that match has been passed.
  struct Next {
    qsizetype start = -1;  // -1: no further match
    qsizetype length = 0;
    QRegularExpressionMatch match;
  };
  std::vector<Next> next(rules_.size());
  const auto search = [&](size_t r, qsizetype from) {
    Next& n = next[r];
    const Compiled& c = rules_[r];
    // Cleared first, so that each early return below leaves the rule marked as having no further
    // match.
    n.start = -1;
    if (!c.re) {
      n.start = text.indexOf(c.rule.from, from);
      n.length = c.rule.from.size();
      return;
    }
    // Matches of no characters (a bare look-ahead) rewrite nothing: look further on.
    for (qsizetype at = from; at <= text.size();) {
      // The pattern gets the whole text and an offset, not a cut-off piece, so a look-behind still
      // sees the characters before `at` and "^" does not match in mid-text.
      QRegularExpressionMatch m = c.re->match(text, at);
      if (!m.hasMatch()) return;
      if (m.capturedLength() > 0) {
        n.start = m.capturedStart();
        n.length = m.capturedLength();
        n.match = std::move(m);
        return;
      }
      if (m.capturedStart() >= text.size()) return;
      at = m.capturedStart() + char_width(text, m.capturedStart());
    }
  };
  for (size_t r = 0; r < rules_.size(); ++r) search(r, 0);

  QString out;
  out.reserve(text.size());
  qsizetype pos = 0;
  for (;;) {
    size_t best = rules_.size();
    for (size_t r = 0; r < rules_.size(); ++r) {
      if (next[r].start < 0) continue;
      // This match begins inside text already replaced, so it is dropped and the rule searched
      // again from `pos`. A match at or after `pos` is still good and is kept without a new
      // search.
      if (next[r].start < pos) {
        search(r, pos);
        if (next[r].start < 0) continue;
      }
      // Both comparisons are strict, so on equal start and length the earlier rule stays the best.
      if (best == rules_.size() || next[r].start < next[best].start ||
          (next[r].start == next[best].start && next[r].length > next[best].length)) {
        best = r;
      }
    }
    if (best == rules_.size()) break;
    const Next& n = next[best];
    out += QStringView(text).sliced(pos, n.start - pos);
    const Compiled& c = rules_[best];
    out += c.re ? expand(c.rule.to, n.match) : c.rule.to;
    // A match has at least one character, because empty written forms are refused and empty
    // matches skipped; `pos` therefore grows on each round and the loop ends.
    pos = n.start + n.length;
  }
  out += QStringView(text).sliced(pos);
  return out;
}

QList<PronunciationRule> parse_pronunciation_text(const QString& text) {
  QList<PronunciationRule> rules;
  QStringList lines = text.split(u'\n');
  // A byte order mark is not white space to trimmed(), so left in place it would hide a "#" or
  // become part of the first written form.
  if (!lines.isEmpty() && lines.first().startsWith(QChar(0xFEFF))) lines.first().remove(0, 1);
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString line = lines.at(i).trimmed();
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    PronunciationRule rule;
    // The search starts at 1 so that the opening slash cannot also be the closing one: "/=x" is a
    // plain rule for "/", while "/a/=b" has its seam at 2 and gives the pattern "a".
    const qsizetype close = line.startsWith(u'/') ? line.indexOf(QStringLiteral("/="), 1) : -1;
    if (close > 0) {
      rule.from = line.mid(1, close - 1);
      rule.to = line.mid(close + 2).trimmed();
      rule.regex = true;
    } else {
      // The first "=" divides the line and later ones belong to the reading: "a=b=c" sends "b=c"
      // for "a".
      const qsizetype eq = line.indexOf(u'=');
      if (eq < 0) {
        throw PronunciationError(
            QStringLiteral("第 %1 行缺少“=”（应为 原文=读音）：%2").arg(i + 1).arg(line));
      }
      rule.from = line.left(eq).trimmed();
      rule.to = line.mid(eq + 1).trimmed();
    }
    const QString problem = pronunciation_rule_problem(rule);
    if (!problem.isEmpty()) {
      // Blank lines and comments count too, so the number is the one a text editor shows.
      throw PronunciationError(QStringLiteral("第 %1 行：%2").arg(i + 1).arg(problem));
    }
    rules.append(rule);
  }
  return rules;
}

QString pronunciation_text(const QList<PronunciationRule>& rules) {
  const QString eol = platform_line_end();
  QString text =
      QStringLiteral("# 读音修正：每行一条“原文=读音”；“/正则表达式/=读音”为正则规则") + eol;
  for (const PronunciationRule& rule : rules) {
    QString written = rule.from;
    bool as_regex = rule.regex;
    // Forms the reader would take for something else travel as the equivalent pattern.
    const bool misread = written.contains(u'=') || written.startsWith(u'#') ||
                         written != written.trimmed() ||
                         (written.startsWith(u'/') && written.endsWith(u'/'));
    if (!as_regex && misread) {
      // For example, the plain form "a=b" read as "x" is written "/a\=b/=x"; written plainly, it
      // would be split after "a".
      written = QRegularExpression::escape(written);
      as_regex = true;
    }
    if (as_regex) {
      // "\=" is a plain "=" to the pattern, and keeps the line's "/=" seam unique.
      written.replace(QStringLiteral("/="), QStringLiteral("/\\="));
      text += u'/' + written + QStringLiteral("/=") + rule.to + eol;
    } else {
      text += written + u'=' + rule.to + eol;
    }
  }
  return text;
}

QList<PronunciationRule> read_pronunciation_file(const QString& path) {
  QByteArray bytes;
  try {
    bytes = read_user_file(path, SETTINGS_FILE_MAX_BYTES);
  } catch (const UserFileError& e) {
    throw PronunciationError(
        QStringLiteral("无法读取读音规则文件 %1：%2").arg(file_name(path), e.reason()));
  }
  QString text = QString::fromUtf8(bytes);
  // Invalid bytes decode to U+FFFD, so finding one means the file is not UTF-8, unless the bytes
  // spell out that very character.
  if (text.contains(QChar::ReplacementCharacter) && !bytes.contains("\xEF\xBF\xBD")) {
    throw PronunciationError(
        QStringLiteral("读音规则文件 %1 不是 UTF-8 文本").arg(file_name(path)));
  }
  try {
    return parse_pronunciation_text(text);
  } catch (const PronunciationError& e) {
    // The parser knows only the line, so its message is wrapped here to name the file as well.
    throw PronunciationError(
        QStringLiteral("读音规则文件 %1：%2").arg(file_name(path), e.message()));
  }
}

void write_pronunciation_file(const QString& path, const QList<PronunciationRule>& rules) {
  QSaveFile file(path);
  const QByteArray bytes = pronunciation_text(rules).toUtf8();
  // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
  // open or write leaves an existing rules file as it was.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    throw PronunciationError(
        QStringLiteral("无法写入读音规则文件 %1：%2").arg(file_name(path), file.errorString()));
  }
}

}  // namespace vq
