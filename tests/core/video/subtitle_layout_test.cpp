#include <gtest/gtest.h>

#include <cmath>

#include "audio/audio_clip.h"
#include "audio/silence_scan.h"
#include "video/font_measure.h"
#include "video/subtitle_layout.h"
#include "video/video_renderer.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

// A measure where every East Asian wide character is 10 pixels and anything else is 5.
std::vector<double> fixed_advances(const QString& text) {
  std::vector<double> advances;
  for (const QChar c : text)
    advances.push_back(c.unicode() >= 0x2E80 || c == u'“' || c == u'”' ? 10.0 : 5.0);
  return advances;
}

QStringList lines_for(const QString& text, double max_width, double em_px = 0) {
  return _break_lines(text, fixed_advances(text), max_width, em_px);
}

double fixed_width(const QString& line) {
  double w = 0;
  for (const double a : fixed_advances(line)) w += a;
  return w;
}

TEST(SubtitleLayout, BreaksLines) {
  struct Case {
    const char* name;
    QString text;
    double max_width;
    QStringList lines;
  };
  const Case cases[] = {
      {"fits on one line", u"你好，世界。"_s, 60, {u"你好，世界。"_s}},
      {"fits exactly", u"一二三四五六"_s, 60, {u"一二三四五六"_s}},
      {"CJK only, even halves", u"一二三四五六七八九十"_s, 60, {u"一二三四五"_s, u"六七八九十"_s}},
      {"CJK, three lines",
       u"一二三四五六七八九十甲乙丙丁戊"_s,
       60,
       {u"一二三四五"_s, u"六七八九十"_s, u"甲乙丙丁戊"_s}},
      {"no line starts with a closing mark",
       u"一二三四五。六七八九"_s,
       50,
       {u"一二三四"_s, u"五。六"_s, u"七八九"_s}},
      {"closing quote and bracket stay behind",
       u"甲乙丙丁”）戊己庚辛"_s,
       50,
       {u"甲乙丙"_s, u"丁”）戊"_s, u"己庚辛"_s}},
      {"no line ends with an opening mark",
       u"一二三四《五六七八》"_s,
       50,
       {u"一二三四"_s, u"《五六"_s, u"七八》"_s}},
      {"opening quote goes with its word",
       u"一二三四“五六七八"_s,
       50,
       {u"一二三四"_s, u"“五六七八"_s}},
      {"half-width closing marks",
       u"一二三四五, 六七八九!"_s,
       55,
       {u"一二三四五,"_s, u"六七八九!"_s}},
      {"Latin breaks at spaces only", u"one two three four"_s, 50, {u"one two"_s, u"three four"_s}},
      {"mixed CJK, Latin and digits",
       u"我们在2024年用Python写了100行代码"_s,
       120,
       {u"我们在2024年用"_s, u"Python写了100行代码"_s}},
      {"word wider than a line",
       u"abcdefghijklmnopqrstuvwxyz"_s,
       50,
       {u"abcdefghi"_s, u"jklmnopqr"_s, u"stuvwxyz"_s}},
      {"long word among short ones",
       u"go supercalifragilistic now"_s,
       60,
       {u"go superc"_s, u"alifragil"_s, u"istic now"_s}},
      {"balanced, no orphan", u"aaaa bbbb cccc dddd e"_s, 80, {u"aaaa bbbb"_s, u"cccc dddd e"_s}},
  };
  for (const Case& c : cases) {
    const QStringList lines = lines_for(c.text, c.max_width);
    EXPECT_EQ(lines, c.lines) << c.name << ": " << lines.join(u'|').toStdString();
    for (const QString& line : lines) EXPECT_LE(fixed_width(line), c.max_width) << c.name;
  }
}

TEST(SubtitleLayout, BalancesLinesAndPrefersClauseBreaks) {
  // Greedy filling would leave "九十" alone on the last line.
  const QString text = u"一二三四五六七八九十甲乙丙丁戊己庚辛壬癸子丑"_s;  // 22 characters
  const QStringList lines = lines_for(text, 100);
  ASSERT_EQ(lines.size(), 3);
  for (const QString& line : lines) EXPECT_NEAR(line.size(), 22.0 / 3, 1.0);

  // A comma two characters off the middle wins over the exact middle.
  EXPECT_EQ(lines_for(u"一二三四，五六七八九十甲乙"_s, 80, 10),
            QStringList({u"一二三四，"_s, u"五六七八九十甲乙"_s}));
  EXPECT_EQ(lines_for(u"一二三四五六，七八九十甲乙"_s, 80, 0),
            QStringList({u"一二三四五六，"_s, u"七八九十甲乙"_s}));
  // Words stay whole where the balance allows: 喝茶 and 聊天 are not split.
  EXPECT_EQ(
      lines_for(
          u"村里的老人们早早地起来，在桥头的茶馆里喝茶聊天，谈论着今年的收成和孩子们的前程。"_s,
          120, 10),
      QStringList({u"村里的老人们早早地起来，"_s, u"在桥头的茶馆里喝茶"_s, u"聊天，谈论着今年的"_s,
                   u"收成和孩子们的前程。"_s}));
}

TEST(SubtitleLayout, SplitsScreensWithTimesAddingUp) {
  struct Case {
    const char* name;
    int lines;
    int max_lines;
    std::vector<int> per_screen;
  };
  const Case cases[] = {
      {"fits", 2, 2, {2}},
      {"one over", 3, 2, {2, 1}},
      {"five in twos", 5, 2, {2, 2, 1}},
      {"one a screen", 3, 1, {1, 1, 1}},
      {"four of four", 4, 4, {4}},
      {"seven in threes", 7, 3, {3, 2, 2}},
  };
  for (const Case& c : cases) {
    QStringList lines;
    for (int i = 0; i < c.lines; ++i) lines << u"一二三四五六七八九十"_s;
    const TimedCue cue{1234, 9871, lines.join(QString()), {}};
    const auto screens = _time_screens(cue, lines, c.max_lines);
    ASSERT_EQ(screens.size(), c.per_screen.size()) << c.name;
    EXPECT_EQ(screens.front().start_ms, cue.start_ms) << c.name;
    EXPECT_EQ(screens.back().end_ms, cue.end_ms) << c.name;
    QStringList shown;
    for (size_t s = 0; s < screens.size(); ++s) {
      EXPECT_EQ(screens[s].lines.size(), c.per_screen[s]) << c.name;
      EXPECT_LT(screens[s].start_ms, screens[s].end_ms) << c.name;
      if (s > 0) {
        EXPECT_EQ(screens[s].start_ms, screens[s - 1].end_ms) << c.name;
      }
      shown += screens[s].lines;
    }
    EXPECT_EQ(shown, lines) << c.name;
  }
}

TEST(SubtitleLayout, ProportionalBoundaryWithoutNearPause) {
  const QStringList lines{u"一二三四五六七八九十"_s, u"一二三四五六七八九十"_s,
                          u"一二三四五六七八九十"_s, u"一二三四五六七八九十"_s};
  struct Case {
    const char* name;
    std::vector<SilentSpan> pauses;
    int64_t boundary;
  };
  const Case cases[] = {
      {"no pauses", {}, 2000},
      {"pause near", {{2500, 2700}}, 2600},
      {"nearest of two", {{1000, 1200}, {2300, 2500}}, 2400},
      {"estimate inside a pause", {{1800, 2400}}, 2100},
      {"pause too far", {{3500, 3700}}, 2000},
      {"padding at the ends is no pause", {{0, 1900}, {2100, 4000}}, 2000},
  };
  for (const Case& c : cases) {
    const auto screens = _time_screens({0, 4000, {}, c.pauses}, lines, 2);
    ASSERT_EQ(screens.size(), 2u) << c.name;
    EXPECT_EQ(screens[0].end_ms, c.boundary) << c.name;
    EXPECT_EQ(screens[1].start_ms, c.boundary) << c.name;
  }
  // Uneven screens share the time by their characters.
  const auto uneven =
      _time_screens({0, 3000, {}, {}}, {u"一二三四"_s, u"五六七八"_s, u"九十"_s}, 2);
  ASSERT_EQ(uneven.size(), 2u);
  EXPECT_EQ(uneven[0].end_ms, 2400);
}

// Speech-like bursts separated by silent gaps of known place.
AudioClip clip_with_gaps(const std::vector<std::pair<int, int>>& tone_ms) {
  std::vector<int16_t> samples(static_cast<size_t>(tone_ms.back().second) * 48 + 48 * 300, 0);
  for (const auto& [from, to] : tone_ms) {
    for (int64_t i = int64_t(from) * 48; i < int64_t(to) * 48; ++i) {
      samples[static_cast<size_t>(i)] = static_cast<int16_t>(8000 * std::sin(i * 0.0575));
    }
  }
  return AudioClip::from_samples(std::move(samples));
}

TEST(SubtitleLayout, BoundarySnapsToPauseInSpokenClip) {
  // Speech 200-2200, gap 2200-2600, speech 2600-3300, gap 3300-3500, speech 3500-5000.
  const AudioClip clip = clip_with_gaps({{200, 2200}, {2600, 3300}, {3500, 5000}});
  const int64_t offset = 10000;  // the cue's place in the narration
  std::vector<SilentSpan> pauses = find_silent_spans(clip);
  for (SilentSpan& span : pauses) span.start_ms += offset, span.end_ms += offset;
  ASSERT_GE(pauses.size(), 3u);
  const TimedCue cue{offset, offset + clip.length_ms(), {}, pauses};
  // Equal screens would switch at about 2650 ms; the gap at 2200-2600 is nearest.
  const QStringList lines{u"一二三四五六七八九十"_s, u"一二三四五六七八九十"_s,
                          u"一二三四五六七八九十"_s, u"一二三四五六七八九十"_s};
  const auto screens = _time_screens(cue, lines, 2);
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_GE(screens[0].end_ms, offset + 2200);
  EXPECT_LE(screens[0].end_ms, offset + 2600);
  EXPECT_EQ(screens[1].end_ms, cue.end_ms);
}

TEST(SubtitleLayout, EscapesDialogueText) {
  EXPECT_EQ(_ass_dialogue_text({u"第一行"_s, u"second"_s}), u"第一行\\Nsecond"_s);
  EXPECT_EQ(_ass_dialogue_text({u"{\\b1}x"_s}), u"\\{\\\u2060b1\\}x"_s);
  EXPECT_EQ(_ass_dialogue_text({u"a\\Nb"_s}), u"a\\\u2060Nb"_s);
  EXPECT_EQ(_ass_time(0), u"0:00:00.00"_s);
  EXPECT_EQ(_ass_time(3723456), u"1:02:03.46"_s);
  EXPECT_EQ(_ass_time(-5), u"0:00:00.00"_s);
}

const QString kWqyFont = u"/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"_s;

TEST(SubtitleLayout, MeasuresWithTheRealFont) {
  // Wider letters at a larger size, and a CJK character twice as wide as a Latin one.
  const FontMeasure small(kWqyFont, {}, 40);
  const FontMeasure large(kWqyFont, {}, 80);
  const auto a = small.advances(u"中i"_s);
  const auto b = large.advances(u"中i"_s);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_GT(a[0], 30);
  EXPECT_LT(a[0], 45);
  EXPECT_NEAR(b[0], 2 * a[0], 1.0);
  EXPECT_LT(a[1], a[0] / 2);
  // The default family lacks Chinese; its characters are measured in the fallback font.
  const FontMeasure fallback({}, u"Arial"_s, 40);
  EXPECT_NEAR(fallback.advances(u"中"_s)[0], a[0], 1.0);
}

TEST(SubtitleLayout, LongCuesFitThePicture) {
  const QString chinese =
      u"清晨的阳光透过薄雾洒在古老的石桥上，河水缓缓流过，岸边的柳树随风轻轻摆动。"
      u"村里的老人们早早地起来，在桥头的茶馆里喝茶聊天，谈论着今年的收成和孩子们的前程。"
      u"远处传来几声鸡鸣，炊烟袅袅升起，一天的生活就这样平静地开始了。"_s;
  const QString english =
      u"The quick brown fox jumps over the lazy dog while the early morning mist slowly lifts "
      u"from the quiet valley, and somewhere far away a train whistles as it crosses the old "
      u"iron bridge."_s;
  for (const QSize size : {QSize(1080, 1920), QSize(1920, 1080)}) {
    SubtitleStyle style;
    style.fontsize = 48;
    style.box = true;
    style.box_pad = 8;
    const SubtitleLayout layout(size, {}, style);
    EXPECT_EQ(layout.side_margin_px(), std::ceil(size.width() * 0.06));
    EXPECT_EQ(layout.line_width_px(), size.width() - 2 * layout.side_margin_px() - 16);
    const FontMeasure measure({}, u"Arial"_s, 48);
    for (const QString& text : {chinese, english}) {
      const QStringList lines = layout.lines(text);
      QString joined;
      for (const QString& line : lines) {
        double width = 0;
        for (const double a : measure.advances(line)) width += a;
        EXPECT_LE(width, layout.line_width_px()) << line.toStdString();
        EXPECT_GT(width, layout.line_width_px() * 0.6) << line.toStdString();
        joined += line;
      }
      QString expected = text;
      expected.remove(u' ');
      joined.remove(u' ');
      EXPECT_EQ(joined, expected);
      const auto screens = layout.screens({{0, 30000, text, {}}});
      for (const auto& screen : screens) EXPECT_LE(screen.lines.size(), 2);
      EXPECT_EQ(screens.size(), size_t((lines.size() + 1) / 2));
    }
  }
}

}  // namespace
}  // namespace vq
