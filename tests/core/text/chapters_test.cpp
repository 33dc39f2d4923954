/*
 * Checks how plain text is cut into chapters and cues: which lines count as headings, what a
 * user's own pattern changes, and when a pattern is refused. The tests pass text through
 * script_from_text and compare the chapters, cues and notes that come out. The second argument is
 * the title used when the text itself names none.
 */
#include <gtest/gtest.h>

#include "text/chapters.h"
#include "text/script.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

QStringList titles(const Script& script) {
  QStringList out;
  for (const ScriptChapter& chapter : script.chapters) out.append(chapter.title);
  return out;
}

QStringList headings(const Script& script) {
  QStringList out;
  for (const ScriptCue& cue : script.cues) {
    if (cue.heading) out.append(cue.text);
  }
  return out;
}

TEST(Chapters, EveryKindOfHeadingOpensAChapterAndHeaderLinesNameTheBook) {
  // The sample mixes a full-width and an ASCII colon, a full-width digit, an ideographic space and
  // a closing ##, which is cut from the title.
  const QString text =
      u"书名：春天的故事\n作者: 张三\n\n前面的话。\n第一章 开端\n正文一。\n第２章\n正文二。\n"
      "第三百零一回　风起\n# Markdown 标题\n## 小节 ##\nChapter 3: The End\nPART IV\n序章\n"
      "番外一 小事\n后记\n最后一句。"_s;
  const Script script = script_from_text(text, u"file"_s, {});
  EXPECT_EQ(script.meta.title, u"春天的故事"_s);
  EXPECT_EQ(script.meta.author, u"张三"_s);
  EXPECT_EQ(titles(script),
            (QStringList{u"春天的故事"_s, u"第一章 开端"_s, u"第２章"_s, u"第三百零一回　风起"_s,
                         u"Markdown 标题"_s, u"小节"_s, u"Chapter 3: The End"_s, u"PART IV"_s,
                         u"序章"_s, u"番外一 小事"_s, u"后记"_s}));
  // Text before the first heading makes an opening chapter named after the book. It has no heading
  // cue, hence mid(1).
  EXPECT_EQ(headings(script), titles(script).mid(1));
  // The header lines are not spoken; each heading is its own cue, in its own chapter.
  EXPECT_EQ(script.cues.front().text, u"前面的话。"_s);
  for (size_t c = 0; c < script.chapters.size(); ++c) {
    // first_cue is an index into the script's cue list, so the cue found there must carry the same
    // chapter number.
    const ScriptCue& first = script.cues[static_cast<size_t>(script.chapters[c].first_cue)];
    EXPECT_EQ(first.chapter, static_cast<int>(c));
    EXPECT_EQ(first.heading, c > 0);
  }
  EXPECT_EQ(script.cues.back().text, u"最后一句。"_s);
  EXPECT_EQ(script.cues.back().chapter, static_cast<int>(script.chapters.size()) - 1);
}

TEST(Chapters, LinesThatOnlyLookLikeHeadingsStayText) {
  const QStringList lines{
      u"第一章的内容很重要，我们明天再读。"_s,  // a sentence: it has 。
      u"第一章，我们先看开头"_s,                // a comma right after the mark
      u"前言不搭后语"_s,                        // a word that starts like 前言
      u"Chapters are fun"_s,                    // no number
      u"#hashtag"_s,                            // Markdown needs a blank after #
      u"### 三级标题"_s,                        // only # and ##
      u"第一章 "_s + QString(60, u'长'),        // far too long for a heading
  };
  const Script script = script_from_text(lines.join(u'\n'), u"书"_s, {});
  // With no heading found, the whole text is one chapter under the title passed in.
  EXPECT_EQ(titles(script), QStringList{u"书"_s});
  EXPECT_TRUE(headings(script).isEmpty());
}

TEST(Chapters, OwnRuleReplacesTheBuiltInOnesAndDetectionCanBeOff) {
  const QString text = u"卷一 风\n甲。\n第一章 不算\n乙。\n卷二 雨\n丙。"_s;
  ScriptOptions own;
  // Under this rule the text begins with a heading, so no opening chapter appears, and 第一章 不算
  // stays text because the built-in rules no longer apply.
  own.chapter_pattern = u"^卷[一二三]"_s;
  EXPECT_EQ(titles(script_from_text(text, u"书"_s, own)),
            (QStringList{u"卷一 风"_s, u"卷二 雨"_s}));

  ScriptOptions off;
  off.chapters = false;
  const Script plain = script_from_text(text, u"书"_s, off);
  EXPECT_EQ(titles(plain), QStringList{u"书"_s});
  // All six lines are still spoken: turning detection off removes the marks, not the words.
  EXPECT_EQ(plain.cues.size(), 6u);
  EXPECT_TRUE(headings(plain).isEmpty());
}

TEST(Chapters, ABrokenRuleIsRefusedWithAChineseReason) {
  struct Case {
    QString pattern;
    QString reason;
  };
  // The last pattern is a valid expression, but it also matches an empty line, so it is refused
  // like the malformed ones.
  const Case cases[] = {
      {u"^(第.章"_s, u"缺少右括号"_s}, {u"[第"_s, u"缺少右方括号"_s}, {u"*章"_s, u"量词"_s},
      {u"章\\"_s, u"反斜杠"_s},        {u"^.*$"_s, u"匹配空行"_s},
  };
  for (const Case& c : cases) {
    const std::optional<QString> error = chapter_pattern_error(c.pattern);
    ASSERT_TRUE(error) << c.pattern.toStdString();
    EXPECT_TRUE(error->startsWith(u"章节规则无效："_s)) << error->toStdString();
    EXPECT_TRUE(error->contains(c.reason)) << error->toStdString();
    ScriptOptions options;
    options.chapter_pattern = c.pattern;
    // script_from_text refuses these patterns itself, so a caller that skips chapter_pattern_error
    // is still stopped.
    EXPECT_THROW(script_from_text(u"第一章"_s, u"书"_s, options), TextError);
  }
  EXPECT_FALSE(chapter_pattern_error({}));
  EXPECT_FALSE(chapter_pattern_error(u"^卷\\d+"_s));
}

TEST(Chapters, TooManyHeadingsAreKeptWithAWarningNamingTheRule) {
  QStringList lines;
  for (int i = 1; i <= 501; ++i) lines << u"第%1章"_s.arg(i) << u"一句。"_s;
  const Script script = script_from_text(lines.join(u'\n'), u"书"_s, {});
  EXPECT_EQ(script.chapters.size(), 501u);
  ASSERT_EQ(script.notes.size(), 1);
  EXPECT_TRUE(script.notes.first().contains(u"501"_s));
  EXPECT_TRUE(script.notes.first().contains(u"第…章"_s)) << script.notes.first().toStdString();

  // Each chapter takes two lines, so 1000 lines keep 500 headings, the largest count that passes
  // without a note.
  lines.resize(1000);
  EXPECT_TRUE(script_from_text(lines.join(u'\n'), u"书"_s, {}).notes.isEmpty());
}

TEST(Chapters, AnEmptyChapterKeepsItsMarkButNoLongPause) {
  const Script script = script_from_text(u"第一章\n第二章\n正文。\n第三章"_s, u"书"_s, {});
  EXPECT_EQ(titles(script), (QStringList{u"第一章"_s, u"第二章"_s, u"第三章"_s}));
  // The cues are 第一章, 第二章, 正文。 and 第三章. The long pause of 1000 follows 第二章, whose text comes next;
  // 第一章 is followed by another heading and gets 200. The summary counts the heading as a cue, so
  // an empty chapter has 1.
  EXPECT_EQ(pauses_after(script, {200, 200, 1000}), (std::vector<int>{200, 1000, 200, 200}));
  EXPECT_EQ(chapter_summary(script),
            (std::vector<ChapterSummary>{{u"第一章"_s, 1}, {u"第二章"_s, 2}, {u"第三章"_s, 1}}));
}

// A rule of the user's that backtracks without end costs a bounded time per line and is
// reported, not taken for "no heading": a line or two are noted, a third refuses the rule.
TEST(Chapters, ARuleThatBacktracksWithoutEndIsReportedAndRefused) {
  ScriptOptions options;
  // The nested repeats can split forty a's in 2^39 ways, and the closing b makes each of them
  // fail, while "aaa" matches at once.
  options.chapter_pattern = u"^(a+)+$"_s;
  const QString costly = u"a"_s.repeated(40) + u"b"_s;
  const Script script =
      script_from_text(u"aaa\n正文。\n"_s + costly + u"\n正文。"_s, u"书"_s, options);
  EXPECT_EQ(titles(script), (QStringList{u"aaa"_s}));
  // The costly line is the third of the text, as lines are counted from 1.
  EXPECT_EQ(script.notes, QStringList{u"章节规则过于复杂，第 3 行超出匹配限制，按正文朗读"_s});

  QStringList lines;
  for (int i = 0; i < 2000; ++i) lines.append(costly);
  try {
    script_from_text(lines.join(u'\n'), u"书"_s, options);
    ADD_FAILURE() << "the rule was used";
  } catch (const InputRefusedError& e) {
    // The message names three lines out of 2000, so the refusal comes with the third failure and
    // not after the whole text.
    EXPECT_EQ(e.message(), u"章节规则过于复杂，第 1、2、3 行超出匹配限制：请简化章节规则"_s);
  }
}

}  // namespace
}  // namespace vq
