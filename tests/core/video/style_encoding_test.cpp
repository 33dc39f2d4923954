/*
 * Pins the text that the renderer's helpers hand to ffmpeg and libass, from single colours up to
 * whole argument lists. Results are mostly compared with literal strings, so a reordered option
 * fails here even if the picture would look the same. The first tests cover the separate values;
 * the FfmpegArguments tests show how these join, with labels such as [vq_bg] linking the stages of
 * the filter graph. Some unusable input falls back to a default or is left out, while text that
 * cannot be a colour throws RenderError.
 */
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

// The result is alpha, blue, green, red, so #FF8000 turns into 0080FF behind its alpha byte, where
// 00 is opaque. Alpha is clamped to 0-255: 300 gives FF and -7 gives 00. Surrounding blanks and
// one leading # are dropped; if six characters do not remain, the colour becomes opaque white,
// which is why ##FF8000 is white and not orange.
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
  // Each entry has exactly six characters once a leading # is gone, so the fallback to white does
  // not apply. A lenient number parser could accept the sign, the blank or the 0x prefix, so each
  // character has to be a hex digit.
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
  // A percentage of transparency, not an alpha byte: 40 becomes 102, which appears as 66 in the
  // expected colours.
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
  // The fields are unset rather than false or zero, so the style falls back to outline mode and
  // its own outline width and colour show up again.
  box_off.box.reset();
  box_off.box_color.reset();
  box_off.box_alpha.reset();
  box_off.box_pad.reset();

  // Edits start from an empty style, so an expected string holds just the edited fields plus
  // BorderStyle and Shadow, which are written even when nothing is set.
  const auto with = [](auto edit) {
    SubtitleStyle s;
    edit(s);
    return s;
  };
  // Zero is not treated alike across the fields: a zero size or alignment counts as unset, while a
  // zero margin or outline is written. Negative margins, outlines and paddings become 0, but a
  // negative size passes through. In box mode Outline carries the padding, and unset box fields
  // default to black, 40 percent and 8.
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
         // 30 percent of 255 is 76.5, rounded to the even 76, or 4C; #336699 is written in reverse
         // as 996633.
         s.box = true, s.box_color = QStringLiteral("#336699"), s.box_alpha = 30, s.box_pad = -3;
       }),
       "OutlineColour=&H4C996633,BorderStyle=3,BackColour=&H4C996633,Outline=0,Shadow=0"},
      {"box ignores outline and outline colour, opaque box stays opaque",
       with([](SubtitleStyle& s) {
         // A set box_alpha of 0 must not be mistaken for a missing one, which would give 66
         // instead of 00. The width of 5 does not reach the output: Outline is the default padding
         // of 8.
         s.box = true, s.outline = 5, s.outline_color = QStringLiteral("#FF0000"),
         s.box_color = QString(), s.box_alpha = 0;
       }),
       "OutlineColour=&H00000000,BorderStyle=3,BackColour=&H00000000,Outline=8,Shadow=0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_build_force_style(c.style), QLatin1String(c.expected)) << c.name;
  }
}

// The written numbers follow the old SSA scheme, which adds 4 to the bottom-row code for the top
// and 8 for the middle. Centre is 2, so middle centre becomes 10 and top centre 6. A code without
// a counterpart, such as 5, is passed on unchanged.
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
  // The box colour needs its own check because box mode ignores the outline colour. The bad value
  // has six characters, so it cannot fall back to white.
  SubtitleStyle box;
  box.box = true;
  box.box_color = QStringLiteral("xyzxyz");
  EXPECT_THROW(_build_force_style(box), RenderError);
}

// Forward slashes in the inputs below are written as the platform writes them.
QString native(const char* escaped) {
  QString text = QString::fromUtf8(escaped);
  // Each slash becomes two backslashes, the form the escaping gives a backslash, so one table of
  // expected strings serves both kinds of platform.
  if (QDir::separator() == u'\\') text.replace(u'/', QStringLiteral("\\\\"));
  return text;
}

// ffmpeg parses this text twice, first as a filter graph and then as the filter's options, and the
// caller puts it between single quotes. For a quote the output is \'\'': the first backslash is
// still quoted text, the next quote closes the quoting, \' yields a quote and the last one
// reopens. The graph level thus leaves \', which the option level reads as a plain quote. Commas,
// brackets and semicolons need nothing more, as the quotes cover them. A trailing blank is escaped
// because it would otherwise be trimmed.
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

// The entry brings its own leading comma so that it can be appended to a style list, or vanish as
// an empty string. A comma or equals sign in the name would clash with the list's Key=Value
// syntax, so such a family is left out rather than altered, as are names with a leading @ or a
// tab.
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

// Here any run of leading # is dropped, unlike in _hex_to_ass_color, so ##111111 is still a
// colour. Empty text means black, letter case is kept, and an opacity suffix such as @0.5 may
// follow.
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

// The colour is written unquoted into the filter text, where a colon starts another option, a
// comma another filter, a semicolon another chain and a bracket a label. Such characters and
// blanks are refused, not escaped.
TEST(ColorSource, RefusesTextThatWouldExtendTheFilterGraph) {
  for (const char* bg :
       {"#000000:size=2x2", "#000000,movie=/etc/passwd", "#00 00", "#0;1", "#0[a]", "#0'x'"}) {
    EXPECT_THROW(_color_source({320, 180}, QString::fromUtf8(bg)), RenderError) << bg;
  }
}

// fontsdir takes the folder of the font file, not the file: a bare x.ttf gives a dot, and without
// a font the option is missing altogether.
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

// Lengths below 1000 ms, zero and negative ones included, are raised to one second. Above that the
// milliseconds are kept exactly, with trailing zeros: 61050 gives 61.050.
TEST(DurationText, ThreeDecimalsWithOneSecondFloor) {
  const std::pair<qint64, const char*> cases[] = {
      {83456, "83.456"}, {500, "1.000"},  {0, "1.000"},          {-20, "1.000"},
      {1000, "1.000"},   {1001, "1.001"}, {3600000, "3600.000"}, {61050, "61.050"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(_duration_text(ms), QLatin1String(text)) << ms;
}

TEST(FfmpegArguments, SolidVideoAndStillFrameInTheirOrder) {
  // Splits at each blank, so an argument that contains one, such as the audio path, has to be
  // added as its own list entry.
  const auto words = [](const char* text) { return QString::fromUtf8(text).split(u' '); };
  VideoJob job;
  job.audio_mp3 = u"/o/a b.mp3"_s;
  RenderAssets assets;
  assets.subtitles = u"/o/a.ass"_s;
  assets.length_ms = 83456;
  // The null filter changes nothing; it gives the plain colour the same [vq_bg] label that other
  // backgrounds end in, so the subtitles attach the same way. In the full video mpdecimate
  // follows, where max=5 allows at most five dropped frames in a row.
  const QString still = u"[0:v:0]null[vq_bg];[vq_bg]"_s + native("subtitles='/o/a.ass'");
  // A screen is encoded once and held while it stays the same.
  const QString filter = still + u",mpdecimate=hi=1:lo=1:frac=0:max=5[vq_v]"_s;
  // With nullopt the whole video is rendered, with a time in milliseconds a single picture. The
  // background is input 0 and the speech input 1, hence 1:a:0. The quote in the output path stays
  // as it is, because this is an argument of its own and not filter text.
  EXPECT_EQ(_render_ffmpeg_args(job, assets, u"/o/it's.mp4"_s, std::nullopt),
            (words("-y -f lavfi -i color=size=1080x1920:rate=30:color=0x111111 -i") +
             QStringList{u"/o/a b.mp3"_s, u"-filter_complex"_s, filter} +
             words("-map [vq_v] -map 1:a:0 -t 83.456 -fps_mode vfr -force_key_frames "
                   "expr:gte(t,n_forced*10) -c:v libx264 -preset ultrafast -qp "
                   "20 -g 600 -pix_fmt yuv420p -c:a aac -b:a 128k -progress pipe:1 -nostats "
                   "-f mp4 /o/it's.mp4")));

  // The same picture as its first frame, without sound.
  EXPECT_EQ(_render_ffmpeg_args(job, assets, u"/o/preview.png"_s, 1500),
            words("-y -f lavfi -i color=size=1080x1920:rate=30:color=0x111111 -filter_complex") +
                QStringList{still + u"[vq_v]"_s} +
                words("-map [vq_v] -ss 1.500 -frames:v 1 -update 1 -f image2 -c:v png "
                      "/o/preview.png"));
}

TEST(FfmpegArguments, BackgroundTitleAndMusicJoinTheGraph) {
  // The graph is the argument right after -filter_complex. If that option were missing, indexOf
  // would give -1 and this would return the first argument, which fails the comparisons.
  const auto graph_of = [](const QStringList& args) {
    return args.at(args.indexOf(u"-filter_complex"_s) + 1);
  };
  VideoJob job;
  job.audio_mp3 = u"/o/a.mp3"_s;
  job.size = QSize(320, 180);
  RenderAssets assets;
  assets.subtitles = u"/t/s.ass"_s;
  assets.length_ms = 5000;

  RenderAssets picture = assets;
  picture.picture = u"/t/picture.png"_s;
  QStringList args = _render_ffmpeg_args(job, picture, u"/o/v.mp4"_s, std::nullopt);
  // Position 0 is -y, so these four are the background's input options.
  EXPECT_EQ(args.mid(1, 4), (QStringList{u"-framerate"_s, u"30"_s, u"-i"_s, u"/t/picture.png"_s}));
  // A single decoded frame is repeated without end, and setpts numbers the copies at 30 per
  // second: frame 45 is shown at 1.5 seconds.
  EXPECT_TRUE(graph_of(args).startsWith(
      u"[0:v:0]format=yuv420p,loop=loop=-1:size=1:start=0,setpts=N/30/TB[vq_bg];"_s));

  RenderAssets folder = assets;
  folder.picture_list = u"/t/pictures.ffconcat"_s;
  args = _render_ffmpeg_args(job, folder, u"/o/v.mp4"_s, std::nullopt);
  EXPECT_EQ(args.mid(1, 4),
            (QStringList{u"-f"_s, u"concat"_s, u"-i"_s, u"/t/pictures.ffconcat"_s}));
  // Several pictures arrive as one concat input, so fps=30 fills the time between them and nothing
  // is looped.
  EXPECT_TRUE(graph_of(args).startsWith(u"[0:v:0]format=yuv420p,fps=30[vq_bg];"_s));

  VideoJob clip = job;
  clip.bg_video = u"/m/clip.mov"_s;
  clip.bg_image = u"/m/ignored.png"_s;  // the clip wins
  args = _render_ffmpeg_args(clip, assets, u"/o/v.mp4"_s, std::nullopt);
  EXPECT_EQ(args.mid(1, 4), (QStringList{u"-stream_loop"_s, u"-1"_s, u"-i"_s, u"/m/clip.mov"_s}));
  EXPECT_TRUE(graph_of(args).startsWith(u"[0:v:0]fps=30[vq_clip];[vq_clip]"_s));
  EXPECT_TRUE(graph_of(args).contains(u"[vq_fitted]format=yuv420p[vq_bg]"_s));
  // A moving background switches to another preset and to -crf; the balanced choice over a still
  // one uses ultrafast with -qp 20.
  EXPECT_EQ(args.mid(args.indexOf(u"-preset"_s), 4),
            (QStringList{u"-preset"_s, u"veryfast"_s, u"-crf"_s, u"23"_s}));

  VideoJob titled = job;
  titled.title_card = u"标题"_s;
  RenderAssets with_title = assets;
  with_title.title = u"/t/it's title.ass"_s;
  // The leading comma shows that the title is a second subtitles filter in the same chain, and its
  // path gets the same escaping as the script's.
  EXPECT_TRUE(graph_of(_render_ffmpeg_args(titled, with_title, u"/o/v.mp4"_s, std::nullopt))
                  .contains(u",subtitles='/t/it\\'\\''s title.ass'"_s));

  VideoJob music = job;
  music.music.file = u"/m/song.mp3"_s;
  RenderAssets with_music = assets;
  with_music.music = MusicMixPlan{5000, -12, 2, 0};
  args = _render_ffmpeg_args(music, with_music, u"/o/v.mp4"_s, std::nullopt);
  // The plain colour background takes positions 1 to 4, so the sound inputs start at 5.
  // -stream_loop has to stand before the -i it applies to, or the speech would be repeated instead
  // of the music.
  EXPECT_EQ(args.mid(5, 6), (QStringList{u"-i"_s, u"/o/a.mp3"_s, u"-stream_loop"_s, u"-1"_s,
                                         u"-i"_s, u"/m/song.mp3"_s}));
  EXPECT_TRUE(graph_of(args).contains(u"[1:a:0]aformat="_s));
  EXPECT_TRUE(graph_of(args).contains(u"[2:a:0]aformat="_s));
  // The music input never ends by itself, so duration=first is needed to end the mix with its
  // first input.
  EXPECT_TRUE(graph_of(args).endsWith(u"amix=inputs=2:duration=first:normalize=0[vq_a]"_s));
  // The last -map is the sound. It must name the mixed output, as mapping 1:a:0 would leave the
  // music out.
  EXPECT_EQ(args.at(args.lastIndexOf(u"-map"_s) + 1), u"[vq_a]"_s);
  // A still frame has no sound, so the music is not even opened.
  EXPECT_FALSE(_render_ffmpeg_args(music, with_music, u"/o/p.png"_s, 0).contains(u"/m/song.mp3"_s));
}

// Fast and balanced quality use -qp over a still background and -crf over a moving one, while high
// gives the same preset and value for both. Only the still case sets -g.
TEST(FfmpegArguments, EncoderSettingsFollowTheChoiceAndTheBackground) {
  const struct {
    VideoEncoding encoding;
    bool moving;
    const char* preset;
    const char* mode;
    const char* value;
  } cases[] = {
      {VideoEncoding::Fast, false, "ultrafast", "-qp", "24"},
      {VideoEncoding::Balanced, false, "ultrafast", "-qp", "20"},
      {VideoEncoding::High, false, "medium", "-crf", "20"},
      {VideoEncoding::Fast, true, "ultrafast", "-crf", "26"},
      {VideoEncoding::Balanced, true, "veryfast", "-crf", "23"},
      {VideoEncoding::High, true, "medium", "-crf", "20"},
  };
  for (const auto& c : cases) {
    const QStringList args = _encoder_args(c.encoding, c.moving);
    EXPECT_EQ(args.mid(0, 6),
              (QStringList{u"-c:v"_s, u"libx264"_s, u"-preset"_s, QString::fromLatin1(c.preset),
                           QString::fromLatin1(c.mode), QString::fromLatin1(c.value)}))
        << c.preset << " " << c.moving;
    EXPECT_EQ(args.contains(u"-g"_s), !c.moving) << "a still picture keeps key frames rare";
    EXPECT_EQ(args.mid(args.size() - 2), (QStringList{u"-pix_fmt"_s, u"yuv420p"_s}));
  }
  for (const VideoEncoding e :
       {VideoEncoding::Fast, VideoEncoding::Balanced, VideoEncoding::High}) {
    // The key of each encoding has to lead back to the same encoding. Reading also ignores case
    // and surrounding blanks, and an unknown word gives nullopt.
    EXPECT_EQ(video_encoding_from_key(video_encoding_key(e)), e);
  }
  EXPECT_EQ(video_encoding_from_key(u" HIGH "_s), VideoEncoding::High);
  EXPECT_EQ(video_encoding_from_key(u"best"_s), std::nullopt);
}

}  // namespace
}  // namespace vq
