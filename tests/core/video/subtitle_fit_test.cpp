/*
 * Lays out long Latin, Chinese and mixed text, has AssProbe draw the resulting script and holds
 * the drawn ink against the layout's side margins. A second test compares the font files used for
 * drawing with those chosen for measuring. If the two sides disagree, it shows as ink beyond a
 * margin or as differing file lists. The results depend on the fonts installed on the machine.
 */
#include <gtest/gtest.h>

#include <QFileInfo>

#include "video/ass_probe.h"
#include "video/font_measure.h"
#include "video/subtitle_layout.h"
#include "video/video_renderer.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

const QString kLatin =
    u"The old conductor stayed behind on the empty platform, watching the last train disappear "
    u"into the fog, and for a long while he did not move at all, as if the station itself had "
    u"forgotten him."_s;
const QString kChinese =
    u"清晨的阳光透过薄雾洒在古老的石桥上，河水缓缓流过，岸边的柳树随风轻轻摆动。"
    u"村里的老人们早早地起来，在桥头的茶馆里喝茶聊天，谈论着今年的收成和孩子们的前程。"_s;
const QString kMixed =
    u"the old conductor stayed behind on the empty platform，我们在2024年用Python写了100行代码，"
    u"似懂非懂地点了点头，then he walked home through the quiet morning streets。"_s;

// What libass draws for each screen of a script, as the video's renderer draws it.
struct DrawnScreens {
  std::vector<QRect> extents;  // everything drawn, per screen
  std::vector<int> widest_line;
};

DrawnScreens draw(const SubtitleLayout& layout, const QSize& size, const QString& fontfile,
                  const std::vector<SubtitleScreen>& screens) {
  // The probe gets the folder of the font file, and an empty string when no file is chosen, since
  // the path of an empty name would be a dot.
  AssProbe probe(size, fontfile.isEmpty() ? QString() : QFileInfo(fontfile).path());
  EXPECT_TRUE(probe.available());
  const QString script = layout.ass_script(screens);
  // The script is cut before its first event. The + 1 leaves the newline with the header, so the
  // remaining text splits into whole Dialogue lines.
  const qsizetype events = script.indexOf(u"\nDialogue:"_s);
  probe.set_header(script.left(events + 1));
  const QStringList dialogues = script.mid(events + 1).split(u'\n', Qt::SkipEmptyParts);
  DrawnScreens drawn;
  for (const SubtitleScreen& screen : screens) {
    QRect all;
    int widest = 0;
    // The middle of a screen's time keeps clear of its start and end, where a neighbouring screen
    // could be drawn instead.
    for (const DrawnPiece& piece : probe.draw(dialogues, (screen.start_ms + screen.end_ms) / 2)) {
      // Uniting with a null rectangle gives the other one, so a screen without ink stays empty and
      // the caller's isEmpty() check reports it.
      all |= piece.ink;
      widest = std::max(widest, piece.ink.width());
    }
    drawn.extents.push_back(all);
    drawn.widest_line.push_back(widest);
  }
  return drawn;
}

TEST(SubtitleFit, DrawnTextKeepsClearOfTheSideMargins) {
  const QString fonts[] = {QString(), u"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"_s,
                           u"/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"_s};
  for (const QString& fontfile : fonts) {
    if (!fontfile.isEmpty()) {
      ASSERT_TRUE(QFileInfo::exists(fontfile)) << "scripts/bootstrap installs the fonts";
    }
    for (const QSize size : {QSize(1080, 1920), QSize(1920, 1080)}) {
      for (const bool box : {false, true}) {
        SubtitleStyle style;
        style.fontsize = 48;
        style.box = box;
        style.outline = 3;
        style.box_pad = 8;
        const SubtitleLayout layout(size, fontfile, style);
        for (const QString& text : {kLatin, kChinese, kMixed}) {
          const std::string what = QFileInfo(fontfile).fileName().toStdString() + " " +
                                   std::to_string(size.width()) + (box ? " box " : " outline ") +
                                   text.left(12).toStdString();
          const auto screens = layout.screens({{0, 60000, text}});
          ASSERT_GE(screens.size(), 1u) << what;
          const DrawnScreens drawn = draw(layout, size, fontfile, screens);
          int widest = 0;
          for (size_t s = 0; s < screens.size(); ++s) {
            const QRect& r = drawn.extents[s];
            ASSERT_FALSE(r.isEmpty()) << what;
            EXPECT_GE(r.left(), layout.side_margin_px() - 1) << what << " screen " << s;
            // right() is the last pixel inside the rectangle, so + 1 gives the edge: 100 pixels
            // from 10 end at 109, with the edge at 110. One further pixel is tolerated on each
            // side.
            EXPECT_LE(r.right() + 1, size.width() - layout.side_margin_px() + 1)
                << what << " screen " << s;
            // Taken over the screens together, because a single one, such as the last, may hold
            // only a short rest of the text.
            widest = std::max(widest, r.width());
          }
          // The lines use the room they have: long text is not squeezed into a narrow column.
          EXPECT_GT(widest, 0.6 * (size.width() - 2 * layout.side_margin_px())) << what;
        }
      }
    }
  }
}

TEST(SubtitleFit, TheRendererDrawsWithTheFontsMeasured) {
  SubtitleStyle style;
  style.fontsize = 48;
  const SubtitleLayout layout(QSize(1080, 1920), QString(), style);
  layout.screens({{0, 5000, kMixed}});
  // The files the layout measures with: the default font and the one it takes Chinese from.
  const FontMeasure measure(QString(), u"Arial"_s, 48);
  QStringList measured{measure.primary_file()};
  for (const FontRun& run : measure.runs(kMixed)) {
    // Runs covered by the primary font add no file; the others are looked up by family name.
    if (!run.primary) {
      const QString name = run.name;
      measured << _system_font_match(name).path;
    }
  }
  measured.removeDuplicates();
  QStringList drawn;
  for (const QString& choice : layout.drawn_fonts()) {
    // "(family, weight, italic) -> file, index, PostScript name"
    drawn << choice.section(u" -> "_s, 1).section(u", "_s, 0, 0);
  }
  // Duplicates and order say nothing about which files are used, so both lists are reduced to
  // sorted, distinct paths before the comparison.
  drawn.removeDuplicates();
  drawn.sort();
  measured.sort();
  EXPECT_EQ(drawn, measured) << layout.drawn_fonts().join(u'\n').toStdString();
}

}  // namespace
}  // namespace vq
