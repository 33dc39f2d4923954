#include <gtest/gtest.h>

#include "text/pause_markup.h"
#include "text/roles.h"
#include "text/script.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

TEST(RoleLine, ShapeOfARoleLine) {
  struct Case {
    QString line;
    std::optional<RoleLine> want;
  };
  const Case cases[] = {
      {u"小明：你好。"_s, RoleLine{u"小明"_s, u"你好。"_s}},
      {u"  Alice: Hello there."_s, RoleLine{u"Alice"_s, u"Hello there."_s}},
      {u"约翰·史密斯：走吧"_s, RoleLine{u"约翰·史密斯"_s, u"走吧"_s}},
      {u"R2-D2: beep"_s, RoleLine{u"R2-D2"_s, u"beep"_s}},
      {u"小明："_s, RoleLine{u"小明"_s, QString()}},  // a role line without a text
      {u"一二三四五六七八九十：十个字的名字"_s,
       RoleLine{u"一二三四五六七八九十"_s, u"十个字的名字"_s}},
      // Not role lines:
      {u"一二三四五六七八九十一：名字太长"_s, std::nullopt},
      {u"10:30 出发"_s, std::nullopt},           // a time
      {u"Room1:30 today"_s, std::nullopt},       // a number after a name ending in one
      {u"https://example.com"_s, std::nullopt},  // a link
      {u"C:\\Users\\a"_s, std::nullopt},         // a path
      {u"Dr Smith: hi"_s, std::nullopt},         // a space in the name
      {u"好的，他说：走"_s, std::nullopt},       // punctuation: the colon comes later
      {u"他说。小明：走"_s, std::nullopt},
      {u"：没有名字"_s, std::nullopt},
      {u"没有冒号的一行"_s, std::nullopt},
      {u"★：符号"_s, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    EXPECT_EQ(split_role_line(c.line), c.want);
  }
}

TEST(QuotedSpeech, PartsKeepTheirMarksAndJoinBackToTheText) {
  const QString text = u"他说：“你好。”她答「好」，又道\"OK\"。然后“没有结尾"_s;
  const QList<SpeechPart> parts = split_quoted_speech(text);
  EXPECT_EQ(parts, (QList<SpeechPart>{{u"他说："_s, false},
                                      {u"“你好。”"_s, true},
                                      {u"她答"_s, false},
                                      {u"「好」"_s, true},
                                      {u"，又道"_s, false},
                                      {u"\"OK\""_s, true},
                                      {u"。然后“没有结尾"_s, false}}));
}

TEST(RoleCounts, CountLinesWithATextInFirstOrder) {
  QList<RoleCount> counts = count_role_lines(u"小红：一\n旁白\n小明：二\n小红：三\n小明：\n"_s);
  EXPECT_EQ(counts, (QList<RoleCount>{{u"小红"_s, 2}, {u"小明"_s, 1}}));
  merge_role_counts(counts, {{u"小明"_s, 2}, {u"老王"_s, 1}});
  EXPECT_EQ(counts, (QList<RoleCount>{{u"小红"_s, 2}, {u"小明"_s, 3}, {u"老王"_s, 1}}));
}

TEST(PauseMarks, LengthsAndPlaces) {
  const PauseSplit split =
      split_pause_marks(u"甲[停顿 1.5s]乙[停顿800ms][PAUSE 2s][pause .25 秒]丙"_s);
  EXPECT_EQ(split.texts, (QStringList{u"甲"_s, u"乙"_s, QString(), QString(), u"丙"_s}));
  EXPECT_EQ(split.pauses_ms, (std::vector<int>{1500, 800, 2000, 250}));
  EXPECT_TRUE(split.malformed.isEmpty());

  // Unreadable lengths stay in the text; bracketed words that only start like the keyword are
  // no marks at all.
  const PauseSplit bad = split_pause_marks(u"a[停顿 x]b[停顿一秒]c[pauses]d[停顿]"_s);
  EXPECT_EQ(bad.texts, (QStringList{u"a[停顿 x]b[停顿一秒]c[pauses]d[停顿]"_s}));
  EXPECT_EQ(bad.malformed, (QStringList{u"[停顿 x]"_s, u"[停顿一秒]"_s, u"[停顿]"_s}));

  EXPECT_EQ(split_pause_marks(u"[停顿 60s]"_s).pauses_ms, (std::vector<int>{60000}));
  EXPECT_THROW(split_pause_marks(u"好[停顿 60.5s]"_s), TextError);
  EXPECT_THROW(split_pause_marks(u"[pause 90000ms]"_s), TextError);
}

struct CueView {
  QString text;
  QString role{};
  bool quoted = false;
  bool clause = false;
  std::optional<int> pause{};
  bool operator==(const CueView&) const = default;
};

std::vector<CueView> views(const Script& script) {
  std::vector<CueView> out;
  for (const ScriptCue& c : script.cues) {
    out.push_back({c.text, c.role, c.quoted, c.clause, c.pause_after_ms});
  }
  return out;
}

ScriptOptions with_roles(QStringList known = {}, bool only_known = false, bool quoted = false) {
  ScriptOptions options;
  options.roles.role_lines = true;
  options.roles.known = std::move(known);
  options.roles.only_known = only_known;
  options.roles.quoted_speech = quoted;
  return options;
}

TEST(ScriptRoles, RoleLinesQuotedSpeechAndPauses) {
  const QString text =
      u"[停顿 1s]旁白：夜深了。\n小明：你好。[停顿 1.5s]再见。\n他说：“走吧。”然后走了\n小红：\n"
      "10:30 出发。\n"_s;
  const Script script = script_from_text(text, u"书"_s, with_roles({}, false, true));
  EXPECT_EQ(script.lead_pause_ms, 1000);
  EXPECT_EQ(views(script), (std::vector<CueView>{
                               {u"夜深了。"_s, u"旁白"_s},
                               {u"你好。"_s, u"小明"_s, false, false, 1500},
                               {u"再见。"_s, u"小明"_s},
                               {u"“走吧。”然后走了"_s, u"他说"_s},
                               {u"10:30 出发。"_s, QString()},
                           }));
  EXPECT_EQ(script.notes, (QStringList{u"角色行没有台词，已跳过 1 行：小红："_s}));

  // Only configured names: "他说" is narration, and its quoted speech gets a cue of its own.
  const Script known = script_from_text(text, u"书"_s, with_roles({u"小明"_s}, true, true));
  EXPECT_EQ(views(known)[0], (CueView{u"旁白：夜深了。"_s}));
  EXPECT_EQ(views(known)[3], (CueView{u"他说："_s, QString(), false, true}));
  EXPECT_EQ(views(known)[4], (CueView{u"“走吧。”"_s, QString(), true, false}));
  EXPECT_EQ(views(known)[5], (CueView{u"然后走了"_s}));
}

TEST(ScriptRoles, WithoutMarksOrRolesTheCuesAreTheSegmentationsOwn) {
  // A long line cut at commas, lines with colons, and quotes: the line-by-line path gives what
  // segmentation gives when nothing applies, and role lines stay narration when they are off.
  const QString text =
      u"第一行，很长很长很长的一句话，还在继续，终于完了。\n注意：这不是角色。\n“引号”\r\n\n。。\nEnd."_s;
  ScriptOptions plain;
  plain.max_chars = 12;
  ScriptOptions line_by_line = plain;
  line_by_line.roles.role_lines = true;
  line_by_line.roles.only_known = true;  // no name is known: no line is a role line
  const Script a = script_from_text(text, u"书"_s, plain);
  const Script b = script_from_text(text, u"书"_s, line_by_line);
  EXPECT_EQ(views(a), views(b));
  EXPECT_EQ(a.cues.size(), 7u);
}

TEST(ScriptRoles, MarksAfterTheLastCueAndBadMarksAreNoted) {
  const Script script =
      script_from_text(u"一。[停顿 2s]\n[停顿 500ms]\n二[停顿 x]。"_s, u"书"_s, ScriptOptions{});
  EXPECT_EQ(views(script),
            (std::vector<CueView>{{u"一。"_s, {}, false, false, 2500}, {u"二[停顿 x]。"_s}}));
  EXPECT_EQ(script.notes, (QStringList{u"停顿标记无法识别，按原文朗读：[停顿 x]"_s}));
  EXPECT_EQ(pauses_after(script, {200, 100, 1000}), (std::vector<int>{2500, 200}));
  EXPECT_THROW(script_from_text(u"一[停顿 61s]二"_s, u"书"_s, ScriptOptions{}), TextError);
}

// Marks add up in 64 bits to at most ten minutes a file: 36,000 marks of a minute would
// overflow an int, and 10,000 would ask for a week of silence.
TEST(ScriptRoles, MarkedPausesOfAFileHaveACap) {
  const struct {
    QString text;
    QString refusal;  // empty: read
  } cases[] = {
      {u"一。[停顿 60s]\n"_s.repeated(10), {}},
      {u"一。[停顿 60s]\n"_s.repeated(10) + u"[停顿 1ms]"_s,
       u"停顿标记合计超过 10 分钟（第 11 行）"_s},
      {u"[停顿 60s]"_s.repeated(36000), u"停顿标记合计超过 10 分钟（第 1 行）"_s},
      {u"一。\n二[停顿 61s]"_s, u"第 2 行：停顿过长"_s},
  };
  for (const auto& c : cases) {
    try {
      script_from_text(c.text, u"书"_s, ScriptOptions{});
      EXPECT_TRUE(c.refusal.isEmpty());
    } catch (const InputRefusedError& e) {
      EXPECT_TRUE(!c.refusal.isEmpty() && e.message().contains(c.refusal))
          << e.message().toStdString();
    }
  }
}

}  // namespace
}  // namespace vq
