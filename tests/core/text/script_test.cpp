#include <gtest/gtest.h>

#include "text/script.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

TEST(Script, PiecesCutInsideALongLineAreClauses) {
  // The long line is cut at its commas: those pieces are clauses, its last piece and whole
  // lines are not.
  const Script script =
      script_from_text(u"短句。\n一二三四，五六七八，九十。\n好的"_s, u"书"_s, {6});
  QStringList texts;
  QList<bool> clauses;
  for (const ScriptCue& cue : script.cues) {
    texts.append(cue.text);
    clauses.append(cue.clause);
  }
  EXPECT_EQ(texts,
            (QStringList{u"短句。"_s, u"一二三四，"_s, u"五六七八，"_s, u"九十。"_s, u"好的"_s}));
  EXPECT_EQ(clauses, (QList<bool>{false, true, true, false, false}));
  EXPECT_EQ(script.chapters, (std::vector<ScriptChapter>{{u"书"_s, 0}}));
  EXPECT_EQ(script.meta.title, u"书"_s);
}

TEST(Script, EmptyTextHasNoChapter) {
  const Script script = script_from_text(u" \n。。\n"_s, u"书"_s, {});
  EXPECT_TRUE(script.cues.empty());
  EXPECT_TRUE(script.chapters.empty());
  EXPECT_THROW(script_from_text(u"一"_s, u"书"_s, {0}), TextError);
}

TEST(Script, PauseAfterEachCueFollowsItsKindUnlessWritten) {
  Script script;
  script.cues.resize(4);
  script.cues[1].clause = true;
  script.cues[2].heading = true;
  script.cues[3].pause_after_ms = 1500;
  EXPECT_EQ(pauses_after(script, {300, 120, 1000}), (std::vector<int>{300, 120, 1000, 1500}));
  EXPECT_EQ(pauses_after(script, {-5, -5, -5}), (std::vector<int>{0, 0, 0, 1500}));
}

}  // namespace
}  // namespace vq
