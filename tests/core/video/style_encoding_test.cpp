#include <gtest/gtest.h>
#include <QDir>

#include "video/video_renderer.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

struct ColorCase {
  const char* hex;
  int alpha;
  const char* expected;
};

TEST(HexToAssColor, EncodesAlphaBlueGreenRed) {
  const ColorCase cases[] = {
      {"#FF8000", 0, "&H000080FF"},   {"#ff8000", 0, "&H000080FF"},
      {"FF8000", 0, "&H000080FF"},    {"  #00ff00  ", 0, "&H0000FF00"},
      {"#000000", 102, "&H66000000"}, {"#123456", 255, "&HFF563412"},
      {"#000000", 300, "&HFF000000"}, {"#000000", -7, "&H00000000"},
      {"#FFF", 0, "&H00FFFFFF"},      {"##FF8000", 0, "&H00FFFFFF"},
      {"", 0, "&H00FFFFFF"},          {"#", 0, "&H00FFFFFF"},
      {"#FF80001", 0, "&H00FFFFFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_hex_to_ass_color(QString::fromUtf8(c.hex), c.alpha), QLatin1String(c.expected))
        << c.hex << " alpha " << c.alpha;
  }
}

TEST(HexToAssColor, RejectsSixCharactersThatAreNotHex) {
  for (const char* hex : {"#GG0000", "#12345Z", "# 12345", "#+12345", "0x1234", "#12 345"}) {
    EXPECT_THROW(_hex_to_ass_color(QString::fromUtf8(hex)), RenderError) << hex;
  }
}

TEST(AssAlphaFromPercent, RoundsHalfToEvenAndClamps) {
  const std::pair<int, int> cases[] = {
      {0, 0},    {5, 13},   {10, 26},  {15, 38},  {20, 51},   {25, 64},  {30, 76},   {35, 89},
      {40, 102}, {45, 115}, {50, 128}, {55, 140}, {60, 153},  {65, 166}, {70, 178},  {75, 191},
      {80, 204}, {85, 217}, {90, 230}, {95, 242}, {100, 255}, {-5, 0},   {150, 255},
  };
  for (const auto& [pct, alpha] : cases) EXPECT_EQ(_ass_alpha_from_percent(pct), alpha) << pct;
}

SubtitleStyle default_window_style() {
  SubtitleStyle s;
  s.fontsize = 48;
  s.primary_color = QStringLiteral("#FFFFFF");
  s.outline = 3;
  s.outline_color = QStringLiteral("#000000");
  s.margin_v = 60;
  s.alignment = 2;
  s.box = true;
  s.box_color = QStringLiteral("#000000");
  s.box_alpha = 40;
  s.box_pad = 8;
  return s;
}

TEST(BuildForceStyle, EncodesEachCase) {
  struct Case {
    const char* name;
    SubtitleStyle style;
    const char* expected;
  };
  SubtitleStyle box_off = default_window_style();
  box_off.box.reset();
  box_off.box_color.reset();
  box_off.box_alpha.reset();
  box_off.box_pad.reset();

  const auto with = [](auto edit) {
    SubtitleStyle s;
    edit(s);
    return s;
  };
  const Case cases[] = {
      // libass fills a BorderStyle=3 box with the outline colour, so that colour carries the box.
      {"window default", default_window_style(),
       "Fontsize=48,PrimaryColour=&H00FFFFFF,OutlineColour=&H66000000,Alignment=2,MarginV=60,"
       "BorderStyle=3,BackColour=&H66000000,Outline=8,Shadow=0"},
      {"window default, box off", box_off,
       "Fontsize=48,PrimaryColour=&H00FFFFFF,OutlineColour=&H00000000,Alignment=2,MarginV=60,"
       "BorderStyle=1,Outline=3,Shadow=0"},
      {"empty", SubtitleStyle{}, "BorderStyle=1,Shadow=0"},
      {"zero margin and outline are present",
       with([](SubtitleStyle& s) { s.margin_v = 0, s.outline = 0; }),
       "MarginV=0,BorderStyle=1,Outline=0,Shadow=0"},
      {"zero size and alignment are not set",
       with([](SubtitleStyle& s) { s.fontsize = 0, s.alignment = 0; }), "BorderStyle=1,Shadow=0"},
      {"empty colours are not set",
       with([](SubtitleStyle& s) { s.primary_color = QString(), s.outline_color = QString(); }),
       "BorderStyle=1,Shadow=0"},
      {"negatives",
       with([](SubtitleStyle& s) { s.fontsize = -5, s.margin_v = -1, s.outline = -2; }),
       "Fontsize=-5,MarginV=0,BorderStyle=1,Outline=0,Shadow=0"},
      {"box only", with([](SubtitleStyle& s) { s.box = true; }),
       "OutlineColour=&H66000000,BorderStyle=3,BackColour=&H66000000,Outline=8,Shadow=0"},
      {"box false is outline mode", with([](SubtitleStyle& s) { s.box = false, s.box_pad = 4; }),
       "BorderStyle=1,Shadow=0"},
      {"box colour, alpha and negative padding", with([](SubtitleStyle& s) {
         s.box = true, s.box_color = QStringLiteral("#336699"), s.box_alpha = 30, s.box_pad = -3;
       }),
       "OutlineColour=&H4C996633,BorderStyle=3,BackColour=&H4C996633,Outline=0,Shadow=0"},
      {"box ignores outline and outline colour, opaque box stays opaque",
       with([](SubtitleStyle& s) {
         s.box = true, s.outline = 5, s.outline_color = QStringLiteral("#FF0000"),
         s.box_color = QString(), s.box_alpha = 0;
       }),
       "OutlineColour=&H00000000,BorderStyle=3,BackColour=&H00000000,Outline=8,Shadow=0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_build_force_style(c.style), QLatin1String(c.expected)) << c.name;
  }
}

TEST(BuildForceStyle, WritesAlignmentInTheLayoutLibassReads) {
  // The window's codes: 1-3 bottom row, 8 middle centre, 11 top centre.
  const std::pair<int, int> cases[] = {{1, 1}, {2, 2}, {3, 3}, {8, 10}, {11, 6}, {5, 5}};
  for (const auto& [code, written] : cases) {
    SubtitleStyle s;
    s.alignment = code;
    EXPECT_EQ(_build_force_style(s),
              QStringLiteral("Alignment=%1,BorderStyle=1,Shadow=0").arg(written))
        << code;
  }
}

TEST(BuildForceStyle, PassesColourErrorsOn) {
  SubtitleStyle s;
  s.outline_color = QStringLiteral("#00GG00");
  EXPECT_THROW(_build_force_style(s), RenderError);
  SubtitleStyle box;
  box.box = true;
  box.box_color = QStringLiteral("xyzxyz");
  EXPECT_THROW(_build_force_style(box), RenderError);
}

// Forward slashes in the inputs below are written as the platform writes them.
QString native(const char* escaped) {
  QString text = QString::fromUtf8(escaped);
  if (QDir::separator() == u'\\') text.replace(u'/', QStringLiteral("\\\\"));
  return text;
}

TEST(FfmpegEscapePath, EscapesForBothFilterLevels) {
  const std::pair<const char*, const char*> cases[] = {
      {"D:\\out\\a.srt", "D\\:\\\\out\\\\a.srt"},
      {"C:\\Users\\a\\b.srt", "C\\:\\\\Users\\\\a\\\\b.srt"},
      {"/home/u/out/a.srt", "/home/u/out/a.srt"},
      {"/o/a [1], b; c 中文.srt", "/o/a [1], b; c 中文.srt"},
      {"/o/it's/a.srt", "/o/it\\'\\''s/a.srt"},
      {"/o/a=b.srt", "/o/a\\=b.srt"},
      {"/o/a.srt ", "/o/a.srt\\ "},
      {"x.ttf", "x.ttf"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(_ffmpeg_escape_path(QString::fromUtf8(path)), native(expected)) << path;
  }
}

TEST(FontnameEntry, EscapedLikeAPathOrLeftOut) {
  const std::pair<const char*, const char*> cases[] = {
      {"WenQuanYi Zen Hei", ",Fontname=WenQuanYi Zen Hei"},
      {" Noto Sans CJK SC ", ",Fontname=Noto Sans CJK SC"},
      {"文泉驿正黑", ",Fontname=文泉驿正黑"},
      {"It's: a\\b", ",Fontname=It\\'\\''s\\: a\\\\b"},
      {"[a]; b", ",Fontname=[a]; b"},
      {"A, B", ""},
      {"A=B", ""},
      {"@Vertical", ""},
      {"Tab\there", ""},
      {"  ", ""},
  };
  for (const auto& [family, expected] : cases) {
    EXPECT_EQ(_fontname_entry(QString::fromUtf8(family)), QString::fromUtf8(expected)) << family;
  }
}

TEST(ColorSource, WritesSizeRateAndColour) {
  const struct {
    QSize size;
    const char* bg;
    const char* expected;
  } cases[] = {
      {{1080, 1920}, "#111111", "color=size=1080x1920:rate=30:color=0x111111"},
      {{320, 180}, "##111111", "color=size=320x180:rate=30:color=0x111111"},
      {{320, 180}, "", "color=size=320x180:rate=30:color=0x000000"},
      {{320, 180}, "abcDEF", "color=size=320x180:rate=30:color=0xabcDEF"},
      {{320, 180}, "#000000@0.5", "color=size=320x180:rate=30:color=0x000000@0.5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_color_source(c.size, QString::fromUtf8(c.bg)), QLatin1String(c.expected)) << c.bg;
  }
}

TEST(ColorSource, RefusesTextThatWouldExtendTheFilterGraph) {
  for (const char* bg :
       {"#000000:size=2x2", "#000000,movie=/etc/passwd", "#00 00", "#0;1", "#0[a]", "#0'x'"}) {
    EXPECT_THROW(_color_source({320, 180}, QString::fromUtf8(bg)), RenderError) << bg;
  }
}

TEST(SubtitleFilter, HandsOverTheScriptAndTheFontFolder) {
  // The script carries its own style and pixel scale: no force_style restyles it.
  const struct {
    const char* script;
    const char* font;
    const char* expected;
  } cases[] = {
      {"/out/a.ass", "", "subtitles='/out/a.ass'"},
      {"/out/a.ass", "x.ttf", "subtitles='/out/a.ass':fontsdir='.'"},
      {"D:\\out\\a.ass", "/Fonts/x.ttf", "subtitles='D\\:\\\\out\\\\a.ass':fontsdir='/Fonts'"},
      {"/out/it's.ass", "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
       "subtitles='/out/it\\'\\''s.ass':fontsdir='/usr/share/fonts/truetype/wqy'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_subtitle_filter(QString::fromUtf8(c.script), QString::fromUtf8(c.font)),
              native(c.expected))
        << c.script << " " << c.font;
  }
}

TEST(DurationText, ThreeDecimalsWithOneSecondFloor) {
  const std::pair<qint64, const char*> cases[] = {
      {83456, "83.456"}, {500, "1.000"},  {0, "1.000"},          {-20, "1.000"},
      {1000, "1.000"},   {1001, "1.001"}, {3600000, "3600.000"}, {61050, "61.050"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(_duration_text(ms), QLatin1String(text)) << ms;
}

TEST(FfmpegArguments, VideoAndPreviewInTheirOrder) {
  const QStringList video = _video_ffmpeg_args(
      QStringLiteral("/o/a b.mp3"), QStringLiteral("/o/a.srt"), QStringLiteral("/o/it's.mp4"),
      83456, QSize(1080, 1920), QStringLiteral("#111111"), QString());
  const QString filter = native("subtitles='/o/a.srt'");
  EXPECT_EQ(video, (QStringList{u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                u"color=size=1080x1920:rate=30:color=0x111111"_s, u"-i"_s,
                                u"/o/a b.mp3"_s, u"-t"_s, u"83.456"_s, u"-vf"_s, filter, u"-c:v"_s,
                                u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"-c:a"_s, u"aac"_s,
                                u"-shortest"_s, u"/o/it's.mp4"_s}));

  const QStringList preview =
      _preview_ffmpeg_args(QStringLiteral("/o/a.srt"), QStringLiteral("/o/preview.png"),
                           QSize(1080, 1920), QString(), QString());
  EXPECT_EQ(preview, (QStringList{u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                  u"color=size=1080x1920:rate=30:color=0x000000"_s, u"-t"_s, u"2"_s,
                                  u"-vf"_s, filter, u"-frames:v"_s, u"1"_s, u"-update"_s, u"1"_s,
                                  u"/o/preview.png"_s}));
}

}  // namespace
}  // namespace vq
