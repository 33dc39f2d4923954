#include <gtest/gtest.h>

#include <cmath>

#include "video/font_measure.h"
#include "video/subtitle_layout.h"
#include "video/subtitle_timing.h"
#include "video/video_renderer.h"

using namespace Qt::StringLiterals;

inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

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

// One word per character (as the services time Chinese) or per blank-separated word, spoken
// back to back from `start_ms`, each lasting `ms_per_char` per character, with `pause_ms` of
// quiet after every clause mark.
std::vector<WordTiming> timed_words(const QString& text, int64_t start_ms, int64_t ms_per_char,
                                    int64_t pause_ms = 0) {
  std::vector<WordTiming> words;
  int64_t t = start_ms;
  for (qsizetype i = 0; i < text.size();) {
    const QChar c = text.at(i);
    if (!c.isLetterOrNumber()) {
      if (QStringLiteral("，。！？,.!?").contains(c)) t += pause_ms;
      ++i;
      continue;
    }
    qsizetype end = i + 1;
    if (c.unicode() < 0x2E80) {
      while (end < text.size() && text.at(end).isLetterOrNumber() &&
             text.at(end).unicode() < 0x2E80)
        ++end;
    }
    const int64_t length = ms_per_char * (end - i);
    words.push_back({text.sliced(i, end - i), i, end, t, t + length});
    t += length;
    i = end;
  }
  return words;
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
      {"fits exactly", u"我们喜欢读书"_s, 60, {u"我们喜欢读书"_s}},
      {"even halves",
       u"今天早上我们一起去公园散步"_s,
       80,
       {u"今天早上我们"_s, u"一起去公园散步"_s}},
      {"no line starts with a closing mark",
       u"一二三四五。六七八九"_s,
       50,
       {u"一二三四"_s, u"五。六"_s, u"七八九"_s}},
      {"no line ends with an opening mark",
       u"他读了《红楼梦》"_s,
       50,
       {u"他读了"_s, u"《红楼梦》"_s}},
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
      {"idiom kept whole", u"我似懂非懂地点了点头"_s, 60, {u"我似懂非懂"_s, u"地点了点头"_s}},
  };
  for (const Case& c : cases) {
    const QStringList lines = lines_for(c.text, c.max_width);
    EXPECT_EQ(lines, c.lines) << c.name << ": " << lines.join(u'|').toStdString();
    for (const QString& line : lines) EXPECT_LE(fixed_width(line), c.max_width) << c.name;
  }
}

TEST(SubtitleLayout, BalancesLinesAndKeepsWordsWhole) {
  // Greedy filling would leave a lone word on the last line.
  const QStringList three = lines_for(u"清晨的阳光透过薄雾洒在古老的石桥上河水缓缓流过"_s, 100);
  ASSERT_EQ(three.size(), 3);
  for (const QString& line : three) EXPECT_NEAR(line.size(), 23.0 / 3, 1.5) << line.toStdString();

  // A comma two characters off the middle wins over the exact middle; with preferences off,
  // the middle wins.
  EXPECT_EQ(lines_for(u"我们一起，去公园里散步吧"_s, 80, 10),
            QStringList({u"我们一起，"_s, u"去公园里散步吧"_s}));
  // No line starts with a clause's lone last character: "亮，" stays with its clause.
  EXPECT_EQ(lines_for(u"清晨天还没亮，雾气很重"_s, 80, 10),
            QStringList({u"清晨天还没亮，"_s, u"雾气很重"_s}));
  // Words stay whole at every width: 喝茶, 聊天 and 似懂非懂 are never split.
  const QString text = u"村里的老人们早早地起来，在桥头的茶馆里喝茶聊天，我似懂非懂地点了点头。"_s;
  for (double width = 40; width <= 200; width += 10) {
    const QStringList lines = lines_for(text, width, 10);
    EXPECT_EQ(lines.join(QString()), text);
    for (const QString& line : lines) {
      for (const QString& word : {u"喝茶"_s, u"聊天"_s, u"似懂非懂"_s}) {
        const qsizetype at = text.indexOf(word);
        const qsizetype line_at = text.indexOf(line);
        const bool cuts = line_at > at && line_at < at + word.size();
        EXPECT_FALSE(cuts) << width << ": " << lines.join(u'|').toStdString();
      }
    }
  }
}

TEST(SubtitleLayout, WordTimesKeepTimedWordsWhole) {
  // A timed word the dictionary would cut, as a service reports "2025年" for its spoken form.
  const QString text = u"二零二五年我们出发"_s;
  const BreakPlan plan(text, fixed_advances(text), 60, {{u"二零二五年"_s, 0, 5, 0, 900}});
  for (const BreakPlan::Place& place : plan.places()) {
    EXPECT_TRUE(place.at >= 5) << place.at;
  }
}

TEST(SubtitleLayout, FrameStartsAreOnOrBeforeTheWord) {
  const std::pair<int64_t, int64_t> cases[] = {
      {0, 0},    {20, 0},    {33, 0},        {34, 30},       {100, 90}, {120, 90},
      {133, 90}, {134, 130}, {17360, 17330}, {17700, 17690}, {-50, 0},  {3600000, 3599990},
  };
  for (const auto& [ms, expected] : cases) {
    EXPECT_EQ(_frame_start_ms(ms), expected) << ms;
    const int64_t frame = ms * kVideoFps / 1000;
    if (ms > 33) {
      // Shown on the frame that holds the word, not on the one before it.
      EXPECT_LE(expected, frame * 1000 / kVideoFps - 1) << ms;
      EXPECT_GT(expected, (frame - 1) * 1000 / kVideoFps) << ms;
    }
  }
}

// Screens of a cue laid out with fixed widths: `per_line` wide characters per line.
std::vector<SubtitleScreen> screens_of(const TimedCue& cue, int per_line, int max_lines = 2) {
  const std::vector<WordTiming> words = cue_words(cue);
  const BreakPlan plan(cue.text, fixed_advances(cue.text), 10.0 * per_line, words);
  return _time_screens(cue, words, plan, max_lines, 10);
}

TEST(SubtitleLayout, ScreensStartOnTheirFirstWord) {
  const QString text =
      u"清晨的阳光透过薄雾洒在古老的石桥上，河水缓缓流过，岸边的柳树随风轻轻摆动。"
      u"村里的老人们早早地起来，在桥头的茶馆里喝茶聊天，谈论着今年的收成和孩子们的前程。"
      u"远处传来几声鸡鸣，炊烟袅袅升起，天还没亮，雾气笼罩着茶树上。我似懂非懂地点了点头。"_s;
  TimedCue cue{10000, 0, text};
  cue.words = timed_words(text, 10120, 230, 340);
  cue.end_ms = cue.words.back().end_ms + 150;
  cue.timing = TimingSource::Service;
  const auto screens = screens_of(cue, 16);
  ASSERT_GE(screens.size(), 4u);
  QString shown;
  for (size_t s = 0; s < screens.size(); ++s) {
    const SubtitleScreen& screen = screens[s];
    ASSERT_FALSE(screen.words.empty());
    const WordTiming& first = screen.words.front();
    EXPECT_LE(screen.start_ms, first.start_ms) << s;
    EXPECT_GT(screen.start_ms, first.start_ms - 50) << s;
    EXPECT_EQ(screen.end_ms, s + 1 < screens.size() ? screens[s + 1].start_ms : cue.end_ms);
    EXPECT_LE(screen.lines.size(), 2);
    EXPECT_EQ(screen.line_ranges.size(), size_t(screen.lines.size()));
    // Every word spoken on it is shown on it.
    for (const WordTiming& w : screen.words) {
      EXPECT_GE(w.begin, screen.line_ranges.front().begin);
      EXPECT_LE(w.end, screen.line_ranges.back().end);
    }
    // Never a closing mark first, never one or two characters alone, never a cut word.
    EXPECT_FALSE(u"，。！？、”）"_s.contains(screen.lines.front().front())) << s;
    EXPECT_GT(screen.lines.join(QString()).size(), 2) << s;
    shown += screen.lines.join(QString());
  }
  EXPECT_EQ(shown, text);
  for (const QString& word : {u"似懂非懂"_s, u"茶树"_s, u"没亮"_s}) {
    bool whole = false;
    for (const auto& screen : screens) whole |= screen.lines.join(QString()).contains(word);
    EXPECT_TRUE(whole) << word.toStdString();
  }
  // The screen after "…茶树上。" starts with what follows it, not with "上。".
  for (const auto& screen : screens) EXPECT_FALSE(screen.lines.front().startsWith(u"上。"_s));
}

TEST(SubtitleLayout, ScreenBoundariesPreferPausesAndClauses) {
  struct Case {
    const char* name;
    QString text;
    int64_t pause_ms;
    QString second_starts_with;
  };
  // Two lines of 10 hold 20 characters; each text needs two screens.
  const Case cases[] = {
      {"after the comma", u"我们今天早上一起去了公园，看到很多人在湖边散步"_s, 0, u"看到"_s},
      {"after the full stop", u"他在门口站了很久很久。后来慢慢地走回了家里去"_s, 0, u"后来"_s},
      {"at the pause between clauses", u"老人们坐在桥头喝茶，聊天说笑，看着孩子们在河边玩耍"_s, 400,
       u"聊天"_s},
  };
  for (const Case& c : cases) {
    TimedCue cue{0, 0, c.text};
    cue.words = timed_words(c.text, 0, 200, c.pause_ms);
    cue.end_ms = cue.words.back().end_ms;
    const auto screens = screens_of(cue, 10);
    ASSERT_EQ(screens.size(), 2u) << c.name;
    EXPECT_TRUE(screens[1].lines.front().startsWith(c.second_starts_with))
        << c.name << ": " << screens[1].lines.join(u'|').toStdString();
  }
  // With a pause inside a clause and none at its comma, the pause wins.
  const QString text = u"我们今天早上一起去了公园看到很多人，在湖边散步"_s;
  TimedCue cue{0, 0, text};
  cue.words = timed_words(text, 0, 200);
  const qsizetype kan = text.indexOf(u"看到");
  for (WordTiming& w : cue.words) {
    if (w.begin >= kan) w.start_ms += 600, w.end_ms += 600;
  }
  cue.end_ms = cue.words.back().end_ms;
  const auto screens = screens_of(cue, 10);
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_TRUE(screens[1].lines.front().startsWith(u"看到"_s))
      << screens[1].lines.join(u'|').toStdString();
}

TEST(SubtitleLayout, EstimatesWordsOfCuesWithoutTimes) {
  // Speech 0-2000, quiet 2000-2600, speech 2600-4000.
  const TimedCue cue{0, 4000, u"今天天气很好，我们出去走走吧"_s, {{2000, 2600}}};
  const std::vector<WordTiming> words = cue_words(cue);
  ASSERT_GE(words.size(), 5u);
  int64_t previous_end = 0;
  for (const WordTiming& w : words) {
    EXPECT_EQ(cue.text.sliced(w.begin, w.end - w.begin), w.text);
    EXPECT_GE(w.start_ms, previous_end);
    EXPECT_LE(w.start_ms, w.end_ms);
    EXPECT_FALSE(w.start_ms < 2000 && w.end_ms > 2600) << w.text.toStdString();
    previous_end = w.end_ms;
  }
  EXPECT_LE(words.back().end_ms, 4000);
  // Reported times win; times outside the cue are pulled in.
  TimedCue timed = cue;
  timed.words = {{u"今天"_s, 0, 2, -100, 300}, {u"天气"_s, 2, 4, 350, 9000}};
  const auto kept = cue_words(timed);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].start_ms, 0);
  EXPECT_EQ(kept[1].end_ms, 4000);
  // Words that name no part of the text are dropped; with none left, the estimate stands.
  timed.words = {{u"x"_s, 5, 99, 0, 100}};
  EXPECT_EQ(cue_words(timed), words);
}

TEST(SubtitleLayout, KaraokeSyllablesFollowTheVoice) {
  const QString text = u"Hello, big world"_s;
  const std::vector<TextRange> lines{{0, 10}, {11, 16}};
  // Spoken from 1230 ms; a 300 ms pause after the comma.
  const std::vector<WordTiming> words{{u"Hello"_s, 0, 5, 1230, 1604},
                                      {u"big"_s, 7, 10, 1904, 2100},
                                      {u"world"_s, 11, 16, 2100, 2555}};
  const std::vector<FontRun> runs{{0, 16, u"DejaVu Sans"_s, true}};
  EXPECT_EQ(_dialogue_text(text, lines, runs, &words, 1200),
            u"{\\k3}{\\kf38}Hello{\\k30}, {\\kf19}big{\\k0}\\N{\\kf46}world"_s);
  // Without karaoke only the lines; a fallback face is named for its stretch.
  const QString mixed = u"读Python书"_s;
  const std::vector<FontRun> mixed_runs{{0, 1, u"WenQuanYi Zen Hei"_s, false},
                                        {1, 7, u"DejaVu Sans"_s, true},
                                        {7, 8, u"WenQuanYi Zen Hei"_s, false}};
  EXPECT_EQ(_dialogue_text(mixed, {{0, 8}}, mixed_runs, nullptr, 0),
            u"{\\fnWenQuanYi Zen Hei}读{\\fn}Python{\\fnWenQuanYi Zen Hei}书"_s);
  // Override braces and backslashes in the text show as they are.
  EXPECT_EQ(_dialogue_text(u"{\\b1}x"_s, {{0, 6}}, {}, nullptr, 0), u"\\{\\\u2060b1\\}x"_s);
}

TEST(SubtitleLayout, EscapesDialogueText) {
  EXPECT_EQ(_ass_dialogue_text({u"第一行"_s, u"second"_s}), u"第一行\\Nsecond"_s);
  EXPECT_EQ(_ass_dialogue_text({u"{\\b1}x"_s}), u"\\{\\\u2060b1\\}x"_s);
  EXPECT_EQ(_ass_dialogue_text({u"a\\Nb"_s}), u"a\\\u2060Nb"_s);
  EXPECT_EQ(_ass_time(0), u"0:00:00.00"_s);
  EXPECT_EQ(_ass_time(3723456), u"1:02:03.46"_s);
  EXPECT_EQ(_ass_time(-5), u"0:00:00.00"_s);
  EXPECT_EQ(
      _box_drawing({QRect(QPoint(10, 20), QPoint(99, 59)), QRect(QPoint(5, 50), QPoint(104, 89))}),
      u"{\\an7\\pos(0,0)\\p1}m 10 20 l 100 20 100 60 10 60 m 5 50 l 105 50 105 90 5 90"_s);
}

const QString kWqyFont = u"/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"_s;
const QString kDejaVuFont = u"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"_s;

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
  EXPECT_EQ(small.primary_name(), u"WenQuanYi Zen Hei"_s);
  // The default font lacks Chinese; its characters are measured in the fallback font, whose
  // stretches the script names.
  const FontMeasure fallback({}, u"Arial"_s, 40);
  EXPECT_NEAR(fallback.advances(u"中"_s)[0], a[0], 1.0);
  const auto runs = fallback.runs(u"ab 中文 cd"_s);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_TRUE(runs[0].primary);
  EXPECT_EQ(runs[1], (FontRun{3, 6, u"WenQuanYi Zen Hei"_s, false}));
  EXPECT_TRUE(runs[2].primary);
}

}  // namespace
}  // namespace vq
