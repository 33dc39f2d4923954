/*
 * Checks which settings of a run are reported as unreadable, and with which replacement value, for
 * a given backend key. A table pairs a change to a default RunSnapshot with the exact notes
 * expected from unreadable_value_notes, in order. An empty list matters as much as a filled one: a
 * value that the backend or the run does not use must raise no note.
 */
#include <gtest/gtest.h>

#include <functional>

#include "batch/run_notes.h"

namespace vq {
namespace {

TEST(RunNotes, UnreadableValuesAreNamedWithWhatIsUsedInstead) {
  const struct {
    const char* name;
    const char* key;
    std::function<void(RunSnapshot&)> change;
    QStringList notes;
  } cases[] = {
      {"defaults", "volcengine", [](RunSnapshot&) {}, {}},
      {"rate and volume of a decimal reader",
       "tencent",
       [](RunSnapshot& s) {
         // Both values are bad at once: the notes come one per value, rate before volume.
         s.rate = QStringLiteral("fast");
         s.volume = QStringLiteral("loud");
       },
       {QStringLiteral("语速“fast”无法识别，按 +0% 处理"),
        QStringLiteral("音量“loud”无法识别，按 +0% 处理")}},
      {"a fraction for a whole-number reader",
       "baidu",
       [](RunSnapshot& s) { s.rate = QStringLiteral("+10.5%"); },
       {QStringLiteral("语速“+10.5%”无法识别，按 +0% 处理")}},
      {"a fraction for a decimal reader",
       "volcengine",
       [](RunSnapshot& s) { s.rate = QStringLiteral("+10.5%"); },
       {}},
      {"DashScope takes no volume",
       "aliyun",
       [](RunSnapshot& s) { s.volume = QStringLiteral("loud"); },
       {}},
      {"Edge refuses unreadable texts itself",
       "edge",
       [](RunSnapshot& s) { s.rate = QStringLiteral("fast"); },
       {}},
      {"colours without a video",
       "espeak",
       [](RunSnapshot& s) { s.sub_color = QStringLiteral("red"); },
       {}},
      {"colours of a video with a box",
       "espeak",
       [](RunSnapshot& s) {
         s.make_video = true;
         s.sub_color = QStringLiteral("red");
         s.sub_outline_color = QStringLiteral("blue");  // unused under a box
         // Five hex digits, one short of the #RRGGBB form.
         s.sub_box_color = QStringLiteral("#12345");
       },
       {QStringLiteral("字幕颜色“red”无法识别，按 #FFFFFF 处理"),
        QStringLiteral("背景框颜色“#12345”无法识别，按 #FFFFFF 处理")}},
      {"outline colour without a box",
       "espeak",
       [](RunSnapshot& s) {
         s.make_video = true;
         s.sub_box_enabled = false;
         // The blanks around the colour do not make it unreadable: no note is expected for it.
         s.sub_color = QStringLiteral(" #abcdef ");
         s.sub_outline_color = QStringLiteral("black");
       },
       {QStringLiteral("描边色“black”无法识别，按 #FFFFFF 处理")}},
  };
  for (const auto& c : cases) {
    // A new snapshot per case, so that no change reaches the next one.
    RunSnapshot snap;
    c.change(snap);
    EXPECT_EQ(unreadable_value_notes(snap, QString::fromLatin1(c.key)), c.notes) << c.name;
  }
}

}  // namespace
}  // namespace vq
