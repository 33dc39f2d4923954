#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "support/test_util.h"
#include "video/ass_probe.h"
#include "video/font_measure.h"
#include "video/subtitle_layout.h"
#include "video/video_renderer.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

// fontconfig's metric aliases send a request for Arial to another family (Liberation Sans,
// Nimbus Sans), but libass takes family names literally and draws with its own fallback. Here
// Arial is sent to a condensed face: a layout that measured what fontconfig offers for Arial
// would draw past the margins.
TEST(SubtitleAlias, MeasuresWhatLibassDrawsWhateverFontconfigSubstitutes) {
  QTemporaryDir dir;
  const QString conf = dir.filePath(u"fonts.conf"_s);
  test::write_file(conf,
                   "<?xml version=\"1.0\"?><fontconfig>"
                   "<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>"
                   "<alias binding=\"same\"><family>Arial</family>"
                   "<prefer><family>DejaVu Sans Condensed</family></prefer></alias>"
                   "</fontconfig>");
  // Nothing in this program has asked fontconfig anything yet.
  qputenv("FONTCONFIG_FILE", QFile::encodeName(conf));
  ASSERT_TRUE(_system_font_match(u"Arial"_s).path.endsWith(u"DejaVuSansCondensed.ttf"_s))
      << "the alias is in force";

  const QString text =
      u"the old conductor stayed behind on the empty platform, watching the last train "
      u"disappear into the fog, and for a long while he did not move at all"_s;
  for (const QSize size : {QSize(1080, 1920), QSize(1920, 1080)}) {
    SubtitleStyle style;
    style.fontsize = 48;
    style.box = true;
    const SubtitleLayout layout(size, QString(), style);
    const auto screens = layout.screens({{0, 20000, text}});
    AssProbe probe(size, QString());
    const QString script = layout.ass_script(screens);
    const qsizetype events = script.indexOf(u"\nDialogue:"_s);
    probe.set_header(script.left(events + 1));
    const QStringList dialogues = script.mid(events + 1).split(u'\n', Qt::SkipEmptyParts);
    for (const SubtitleScreen& screen : screens) {
      QRect drawn;
      for (const DrawnPiece& piece : probe.draw(dialogues, screen.start_ms + 1)) drawn |= piece.ink;
      EXPECT_GE(drawn.left(), layout.side_margin_px() - 1) << size.width();
      EXPECT_LE(drawn.right() + 1, size.width() - layout.side_margin_px() + 1) << size.width();
    }
    for (const QString& choice : probe.font_choices())
      EXPECT_FALSE(choice.contains(u"Condensed"_s)) << choice.toStdString();
  }
}

}  // namespace
}  // namespace vq
