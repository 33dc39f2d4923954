#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>

#include "support/test_util.h"
#include "text/pronunciation.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

PronunciationRule plain(const QString& from, const QString& to) {
  return {from, to, false};
}
PronunciationRule regex(const QString& from, const QString& to) {
  return {from, to, true};
}

struct RewriteCase {
  const char* name;
  QList<PronunciationRule> rules;
  QString text;
  QString expected;
};

TEST(PronunciationRules, Rewrites) {
  const QList<RewriteCase> cases = {
      {"plain CJK",
       {plain(u"重庆"_s, u"崇庆"_s)},
       u"我在重庆，重庆很热。"_s,
       u"我在崇庆，崇庆很热。"_s},
      {"plain Latin is case-sensitive",
       {plain(u"Qt"_s, u"cute"_s)},
       u"Qt and QT and qt"_s,
       u"cute and QT and qt"_s},
      {"no match leaves the text", {plain(u"乐队"_s, u"月队"_s)}, u"音乐会"_s, u"音乐会"_s},
      {"longest match wins whatever the order",
       {plain(u"重"_s, u"虫"_s), plain(u"重庆"_s, u"崇庆"_s)},
       u"重庆重"_s,
       u"崇庆虫"_s},
      {"earlier rule wins a tie",
       {plain(u"乐"_s, u"月"_s), plain(u"乐"_s, u"勒"_s)},
       u"乐"_s,
       u"月"_s},
      {"overlap: leftmost match first, the rest of it is consumed",
       {plain(u"ab"_s, u"X"_s), plain(u"bc"_s, u"Y"_s)},
       u"abc"_s,
       u"Xc"_s},
      {"no cascading: a rewrite is never rewritten again",
       {plain(u"A"_s, u"B"_s), plain(u"B"_s, u"C"_s)},
       u"AB"_s,
       u"BC"_s},
      {"no cascading into a rule spanning the seam",
       {plain(u"甲"_s, u"乙丙"_s), plain(u"丙丁"_s, u"戊"_s)},
       u"甲丁"_s,
       u"乙丙丁"_s},
      {"regex with groups",
       {regex(u"(\\d+)号"_s, u"\\1 hao"_s)},
       u"3号和12号"_s,
       u"3 hao和12 hao"_s},
      {"regex longer than a plain rule at the same place",
       {plain(u"第"_s, u"D"_s), regex(u"第[一二三]章"_s, u"CH"_s)},
       u"第二章第"_s,
       u"CHD"_s},
      {"regex with Unicode classes",
       {regex(u"\\p{Han}+(?=!)"_s, u"汉"_s)},
       u"ab中文!"_s,
       u"ab汉!"_s},
      {"an empty result", {plain(u"（笑）"_s, QString())}, u"（笑）"_s, QString()},
      {"characters outside the BMP", {plain(u"𠀋"_s, u"丈"_s)}, u"a𠀋b"_s, u"a丈b"_s},
      {"a match of no characters rewrites nothing",
       {regex(u"(?=队)|乐"_s, u"月"_s)},
       u"乐队乐"_s,
       u"月队月"_s},
  };
  for (const RewriteCase& c : cases) {
    EXPECT_EQ(PronunciationRules(c.rules).apply(c.text), c.expected) << c.name;
  }
}

TEST(PronunciationRules, UnusableRulesAreRefusedWithTheReason) {
  struct Case {
    PronunciationRule rule;
    QString reason_part;  // empty: the rule is usable
  };
  const QList<Case> cases = {
      {plain(QString(), u"x"_s), u"原文为空"_s},
      {regex(QString(), u"x"_s), u"原文为空"_s},
      // The reason in Chinese, the library's own words after it.
      {regex(u"(重庆"_s, u"x"_s),
       u"正则表达式无效：缺少右括号“)”（第 4 个字符）。PCRE：missing closing parenthesis"_s},
      {regex(u"[重庆"_s, u"x"_s), u"正则表达式无效：方括号“[”缺少对应的“]”"_s},
      {regex(u"*重庆"_s, u"x"_s), u"量词（* + ? {n}）前面没有可重复的内容"_s},
      {regex(u"a*"_s, u"x"_s), u"空文本"_s},
      {plain(u"(重庆"_s, u"x"_s), QString()},  // plain text needs no valid pattern
  };
  for (const Case& c : cases) {
    const QString problem = pronunciation_rule_problem(c.rule);
    if (c.reason_part.isEmpty()) {
      EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
      continue;
    }
    EXPECT_TRUE(problem.contains(c.reason_part)) << problem.toStdString();
    try {
      PronunciationRules rules({plain(u"好"_s, u"号"_s), c.rule});
      ADD_FAILURE() << "accepted: " << c.rule.from.toStdString();
    } catch (const PronunciationError& e) {
      EXPECT_TRUE(e.message().contains(u"读音规则 2"_s)) << e.message().toStdString();
      EXPECT_TRUE(e.message().contains(problem)) << e.message().toStdString();
    }
  }
}

TEST(PronunciationText, RoundTripThroughAFile) {
  const QList<PronunciationRule> rules = {
      plain(u"重庆"_s, u"崇庆"_s),
      plain(u"Qt"_s, u"cute"_s),
      regex(u"(\\d+)号"_s, u"\\1 hao"_s),
      plain(u"（笑）"_s, QString()),
  };
  QTemporaryDir dir;
  const QString path = dir.filePath(u"rules.txt"_s);
  write_pronunciation_file(path, rules);
  EXPECT_EQ(read_pronunciation_file(path), rules);

  // Written forms the reader would misread keep their meaning.
  const QList<PronunciationRule> awkward = {plain(u"a=b"_s, u"等于"_s), plain(u"#1"_s, u"一号"_s),
                                            plain(u"/x/"_s, u"斜"_s), regex(u"c/=d"_s, u"斜等"_s)};
  const PronunciationRules before(awkward);
  const PronunciationRules after(parse_pronunciation_text(pronunciation_text(awkward)));
  const QString sample = u"a=b #1 /x/ c/=d"_s;
  EXPECT_EQ(after.apply(sample), before.apply(sample));
  EXPECT_EQ(before.apply(sample), u"等于 一号 斜 斜等"_s);
}

TEST(PronunciationText, ReadsCommentsBlankLinesAndBom) {
  const QString text = u"\uFEFF# 地名\r\n\r\n重庆 = 崇庆\r\n  /(\\d+)号/=\\1 hao\n乐队=月队"_s;
  const QList<PronunciationRule> expected = {
      plain(u"重庆"_s, u"崇庆"_s), regex(u"(\\d+)号"_s, u"\\1 hao"_s), plain(u"乐队"_s, u"月队"_s)};
  EXPECT_EQ(parse_pronunciation_text(text), expected);
}

TEST(PronunciationText, BadLinesAreRefusedWithTheirNumber) {
  const QList<std::pair<QString, QString>> cases = {
      {u"重庆=崇庆\n没有等号"_s, u"第 2 行缺少“=”"_s},
      {u"# c\n=崇庆"_s, u"第 2 行：原文为空"_s},
      {u"/(重庆/=崇庆"_s, u"第 1 行：正则表达式无效"_s},
  };
  for (const auto& [text, reason] : cases) {
    try {
      parse_pronunciation_text(text);
      ADD_FAILURE() << "accepted: " << text.toStdString();
    } catch (const PronunciationError& e) {
      EXPECT_TRUE(e.message().startsWith(reason)) << e.message().toStdString();
    }
  }
  QTemporaryDir dir;
  const QString gbk = dir.filePath(u"gbk.txt"_s);
  test::write_file(gbk, QByteArray("\xD6\xD8\xC7\xEC=\xB3\xE7\xC7\xEC"));  // 重庆=崇庆 in GBK
  EXPECT_THROW(read_pronunciation_file(gbk), PronunciationError);
  EXPECT_THROW(read_pronunciation_file(dir.filePath(u"missing.txt"_s)), PronunciationError);
}

}  // namespace
}  // namespace vq
