/*
 * Builds a script with chapters from plain text. book_script_from_text takes the header lines off
 * the top, then reads the body line by line: a heading opens a chapter and becomes a cue of its
 * own, while other lines gather in a block that is turned into cues at the next heading or at the
 * end. HeadingRules decides what a heading is, by the user's pattern alone if there is one,
 * otherwise by the built-in rules in order. chapter_pattern_error vets that pattern first, and
 * chapter_summary counts the cues of each chapter in a finished script.
 */
#include "text/chapters.h"

#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <numeric>

#include "text/script_lines.h"
#include "text/segmentation.h"

namespace vq {

namespace {

// Both strings are put inside square brackets in the rules, so "0-9" is a range there and a
// literal hyphen has to be escaped.
const QString kNumerals =
    QStringLiteral("0-9０-９零〇一二三四五六七八九十百千万两壹贰叁肆伍陆柒捌玖拾佰仟");
// What may stand between a heading's number and its title.
const QString kSeparators = QStringLiteral("\\s:：、.．·—\\-–_");

constexpr int kLongestChineseHeading = 40;
constexpr int kLongestWesternHeading = 80;

// PCRE2's messages for the mistakes people make when they type a rule, in Chinese; others are
// shown as PCRE2 words them.
QString chinese_reason(const QString& pcre) {
  static const std::array<std::pair<const char*, const char16_t*>, 12> kReasons{{
      {"missing closing parenthesis", u"缺少右括号“)”"},
      {"unmatched closing parenthesis", u"多了一个右括号“)”"},
      {"missing terminating ] for character class", u"缺少右方括号“]”"},
      {"quantifier does not follow a repeatable item", u"量词（* + ? {}）前面没有可重复的内容"},
      {"\\ at end of pattern", u"末尾的反斜杠“\\”后面缺少字符"},
      {"range out of order in character class", u"字符范围的先后顺序颠倒"},
      {"numbers out of order in {} quantifier", u"{} 中的数字先后顺序颠倒"},
      {"number too big in {} quantifier", u"{} 中的数字太大"},
      {"unrecognized character after (? or (?-", u"“(?”后面的字符无法识别"},
      {"lookbehind assertion is not fixed length", u"后行断言的长度不固定"},
      {"reference to non-existent subpattern", u"引用了不存在的分组"},
      {"unrecognized character follows \\", u"反斜杠“\\”后面的字符无法识别"},
  }};
  for (const auto& [english, chinese] : kReasons) {
    if (pcre.contains(QLatin1String(english), Qt::CaseInsensitive)) {
      return QString::fromUtf16(chinese);
    }
  }
  return QStringLiteral("语法错误（%1）").arg(pcre);
}

// The same Unicode setting as in BoundedRegex, so that a user's rule is checked here under the
// meaning it has when matched there.
QRegularExpression compiled(const QString& pattern) {
  return QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption);
}

// Header lines name the book; both colons are common in Chinese files.
struct HeaderLine {
  bool title = false;
  QString value;
};
std::optional<HeaderLine> header_line(const QString& line) {
  static const QRegularExpression re(
      QStringLiteral("^(title|author|书名|作者)\\s*[:：]\\s*(.*)$"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
  const QRegularExpressionMatch m = re.match(line);
  if (!m.hasMatch()) return std::nullopt;
  const QString key = m.captured(1).toLower();
  // The pattern admits only title and author keys, so whatever is not a title key names the
  // author.
  return HeaderLine{key == u"title" || key == u"书名", trim_text(m.captured(2))};
}

// The text split at every line end segmentation knows, so that a line here is a line there.
QStringList text_lines(const QString& text) {
  // The CR LF pair comes first so that it counts as one break; split in two it would add an empty
  // line and shift the line numbers reported to the user.
  static const QRegularExpression breaks(
      QStringLiteral("\\r\\n|[\\n\\x{0B}\\x{0C}\\r\\x{1C}-\\x{1E}\\x{85}\\x{2028}\\x{2029}]"));
  return text.split(breaks);
}

}  // namespace

std::optional<QString> chapter_pattern_error(const QString& pattern) {
  if (pattern.isEmpty()) return std::nullopt;
  const QRegularExpression re = compiled(pattern);
  if (!re.isValid()) {
    // The offset counts from 0, the message from 1.
    return QStringLiteral("章节规则无效：%1（第 %2 个字符）")
        .arg(chinese_reason(re.errorString()))
        .arg(re.patternErrorOffset() + 1);
  }
  // Catches rules that can match nothing at all, such as "#*".
  if (re.match(QString()).hasMatch()) {
    return QStringLiteral("章节规则无效：它会匹配空行，每一行都会成为章节标题");
  }
  return std::nullopt;
}

HeadingRules::HeadingRules(const QString& pattern) {
  if (const std::optional<QString> error = chapter_pattern_error(pattern)) throw TextError(*error);
  if (!pattern.isEmpty()) {
    // rules_ stays empty and names_ gets a single entry, so the rule index 0 that match() returns
    // still finds its name.
    custom_ = true;
    custom_rule_.emplace(pattern);
    names_.append(QStringLiteral("自定义规则 %1").arg(pattern));
    return;
  }
  // The order of the rules is fixed: match() knows index 2 as the Western rule and index 3 as
  // Markdown, and the same index picks the entry in names_. Here "第十二章 风起" matches, while "第一章，"
  // does not, because of the comma after the unit.
  rules_.push_back(compiled(QStringLiteral("^第\\s*[%1]+\\s*[章节卷回集部篇](?:$|[%2]|[^，。,;；])")
                                .arg(kNumerals, kSeparators)));
  names_.append(QStringLiteral("第…章/节/卷/回/集/部/篇"));
  // A number may follow, as in "番外二", but then the line must end or a separator come, so "前言不搭后语"
  // is not taken.
  rules_.push_back(
      compiled(QStringLiteral("^(?:序章|序言|楔子|引子|前言|尾声|后记|番外|终章)[%1]*篇?(?:$|[%2])")
                   .arg(kNumerals, kSeparators)));
  names_.append(QStringLiteral("序章/序言/楔子/引子/前言/尾声/后记/番外/终章"));
  rules_.push_back(
      compiled(QStringLiteral("^(?:Chapter|CHAPTER|Part|PART)\\s+(?:\\d+|[IVXLCDM]+)(?:$|[%1])")
                   .arg(kSeparators)));
  names_.append(QStringLiteral("Chapter N / Part N"));
  // The lazy capture leaves closing marks to the tail: "## One ##" gives "One". Three marks or
  // more do not match.
  rules_.push_back(compiled(QStringLiteral("^#{1,2}\\s+(.*?)\\s*#*$")));
  names_.append(QStringLiteral("Markdown # / ##"));
}

std::optional<HeadingRules::Match> HeadingRules::match(const QString& line,
                                                       bool* over_limit) const {
  // Reset before the early returns, so that the caller never reads the answer for an earlier line.
  if (over_limit) *over_limit = false;
  if (line.isEmpty()) return std::nullopt;
  if (custom_) {
    const BoundedRegex::Result result = custom_rule_->match(line);
    if (over_limit) *over_limit = result == BoundedRegex::Result::OverLimit;
    if (result != BoundedRegex::Result::Match) return std::nullopt;
    // For the user's rule the whole line is the heading, however little of it matched, and the
    // length and full stop checks of the built-in rules do not apply.
    return Match{line, 0};
  }
  for (size_t r = 0; r < rules_.size(); ++r) {
    const QRegularExpressionMatch m = rules_[r].match(line);
    if (!m.hasMatch()) continue;
    if (r == 3) {  // Markdown: the marks are not spoken
      const QString title = trim_text(m.captured(1));
      if (title.isEmpty()) return std::nullopt;
      return Match{title, static_cast<int>(r)};
    }
    // A sentence that merely starts like a heading ("第一章的内容……。") is no heading.
    const int longest = r == 2 ? kLongestWesternHeading : kLongestChineseHeading;
    // Ends the search instead of trying the next rule. Lengths are in UTF-16 units, so a Chinese
    // heading of 40 passes and one of 41 is body text.
    if (line.size() > longest || line.contains(u'。')) return std::nullopt;
    return Match{line, static_cast<int>(r)};
  }
  return std::nullopt;
}

Script book_script_from_text(const QString& text, const QString& fallback_title,
                             const ScriptOptions& options) {
  // Checked before anything else, as segmentation would: a bad setting fails every file alike.
  if (options.max_chars < 1) text_pieces({}, options.max_chars);
  std::optional<HeadingRules> rules;
  // Throws TextError on a bad pattern before the text is looked at. With chapters off no line can
  // be a heading, and the text makes one chapter at most.
  if (options.chapters) rules.emplace(options.chapter_pattern);

  QStringList lines = text_lines(readable_line_text(text));
  Script script;
  script.meta.title = fallback_title;

  // Header lines: the first lines that are not blank, as long as each names the book.
  qsizetype body = 0;
  // Blank lines and headers without a value are skipped and do not end the search, so an empty
  // title keeps the fallback. Of two title lines the later one wins. The first other line stops
  // the loop and starts the body.
  for (; body < lines.size(); ++body) {
    const QString line = trim_text(lines[body]);
    if (line.isEmpty()) continue;
    const std::optional<HeaderLine> header = header_line(line);
    if (!header) break;
    if (header->value.isEmpty()) continue;
    (header->title ? script.meta.title : script.meta.author) = header->value;
  }

  QStringList block;  // body lines since the last heading
  // Gives the new cues the index of the last chapter pushed. Before any heading that index is -1,
  // which the last step turns into 0 once it has made the opening chapter. A block that yields no
  // cues makes no chapter.
  const auto flush = [&] {
    if (block.isEmpty()) return;
    const qsizetype first = static_cast<qsizetype>(script.cues.size());
    add_script_cues(script, block.join(u'\n'), options);
    for (size_t c = static_cast<size_t>(first); c < script.cues.size(); ++c) {
      script.cues[c].chapter = static_cast<int>(script.chapters.size()) - 1;
    }
    block.clear();
    // Text before the first heading is a chapter of its own, named after the book.
    if (script.chapters.empty() && static_cast<qsizetype>(script.cues.size()) > first) {
      script.chapters.push_back({script.meta.title, 0});
      for (ScriptCue& cue : script.cues) cue.chapter = 0;
    }
  };

  std::vector<int> per_rule(rules ? static_cast<size_t>(rules->rule_names().size()) : 0, 0);
  QStringList over_limit;  // the numbers of the lines the user's rule gave up on
  for (qsizetype i = body; i < lines.size(); ++i) {
    const QString line = trim_text(lines[i]);
    std::optional<HeadingRules::Match> heading;
    bool too_costly = false;
    // A heading becomes one cue without being split, so a line longer than max_chars goes to the
    // body untested.
    if (rules && line.size() <= options.max_chars) heading = rules->match(line, &too_costly);
    if (too_costly) {
      // Numbers count from 1 and include the header lines. The line itself stays in the script as
      // body text, unless there are so many that the whole input is refused.
      over_limit.append(QString::number(i + 1));
      if (over_limit.size() >= kMostLinesOverLimit) {
        throw InputRefusedError(
            QStringLiteral("章节规则过于复杂，第 %1 行超出匹配限制：请简化章节规则")
                .arg(over_limit.join(QStringLiteral("、"))));
      }
    }
    if (!heading || _is_trivial(heading->text)) {
      block.append(lines[i]);
      continue;
    }
    // Must run before the new chapter is pushed, or the text of the previous chapter would be
    // given the new index.
    flush();
    ++per_rule[static_cast<size_t>(heading->rule)];
    // Taken before the heading's own cue is added, so the chapter starts with that cue.
    script.chapters.push_back({heading->text, static_cast<qsizetype>(script.cues.size())});
    ScriptCue cue;
    cue.text = heading->text;
    cue.heading = true;
    cue.chapter = static_cast<int>(script.chapters.size()) - 1;
    script.cues.push_back(std::move(cue));
  }
  // The text after the last heading has no later heading to flush it.
  flush();

  for (const QString& number : over_limit) {
    script.notes.append(
        QStringLiteral("章节规则过于复杂，第 %1 行超出匹配限制，按正文朗读").arg(number));
  }
  const int headings = static_cast<int>(std::accumulate(per_rule.begin(), per_rule.end(), 0));
  if (headings > kManyHeadings) {
    // Names the rule with the most headings, the earlier one on a tie. The opening chapter made by
    // flush is in no count.
    const auto most = std::max_element(per_rule.begin(), per_rule.end()) - per_rule.begin();
    script.notes.append(
        QStringLiteral("章节标题多达 %1 个（规则：%2），可能误把正文当成了标题；请检查章节规则")
            .arg(headings)
            .arg(rules->rule_names().at(most)));
  }
  return script;
}

std::vector<ChapterSummary> chapter_summary(const Script& script) {
  std::vector<ChapterSummary> out;
  for (size_t c = 0; c < script.chapters.size(); ++c) {
    const qsizetype first = script.chapters[c].first_cue;
    // A chapter runs up to the first cue of the next, the last one to the end of the script:
    // starts at 0 and 4 with 10 cues give 4 and 6, heading cues included.
    const qsizetype end = c + 1 < script.chapters.size()
                              ? script.chapters[c + 1].first_cue
                              : static_cast<qsizetype>(script.cues.size());
    out.push_back({script.chapters[c].title, end - first});
  }
  return out;
}

}  // namespace vq
