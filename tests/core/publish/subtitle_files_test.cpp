/*
 * Checks how timed cues and laid-out screens turn into SRT, WebVTT, ASS, LRC and JSON subtitle
 * files. One fixture with hand-set times feeds the writers, and the expected text is spelled out,
 * so a change of a single character or time stamp shows. The last test goes through the disk
 * instead: it stages files into an output set, commits it, and reads the folder back to see what
 * was written and what was removed.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "publish/output_set.h"
#include "publish/subtitle_files.h"
#include "support/test_util.h"
#include "video/subtitle_layout.h"

using namespace Qt::StringLiterals;

// GoogleTest finds PrintTo through the namespace of the argument, so for QString it has to stand
// outside vq. Failed comparisons then print readable text.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace vq {
namespace {

QString lines_of(const QByteArray& bytes) {
  QString text = QString::fromUtf8(bytes);
  // Files with CRLF and with LF compare equal after this, so the expected literals can use plain
  // newlines.
  text.replace(u"\r\n"_s, u"\n"_s);
  return text;
}

TEST(SubtitleFiles, FormatListsParse) {
  // The parsed list has a fixed order whatever the input order: "json, LRC ,vtt,srt,ass" comes
  // back as srt, vtt, ass, lrc, json, trimmed, in lower case and without repeats.
  const struct {
    const char* list;
    std::optional<QStringList> formats;
    const char* unknown;
  } cases[] = {
      {"srt", QStringList{u"srt"_s}, ""},
      {"json, LRC ,vtt,srt,ass", QStringList{u"srt"_s, u"vtt"_s, u"ass"_s, u"lrc"_s, u"json"_s},
       ""},
      {"vtt,vtt", QStringList{u"vtt"_s}, ""},
      {"srt,txt", std::nullopt, "txt"},
      {"", std::nullopt, ""},
      {" , ", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // The preset mark shows whether the parser writes the name at all: an empty list must leave it
    // empty, not "?".
    QString unknown = u"?"_s;
    EXPECT_EQ(parse_subtitle_formats(QString::fromUtf8(c.list), &unknown), c.formats) << c.list;
    if (!c.formats) {
      EXPECT_EQ(unknown, QString::fromUtf8(c.unknown)) << c.list;
    }
  }
  EXPECT_EQ(subtitle_file_suffix(u"json"_s), u".words.json"_s);
  EXPECT_EQ(subtitle_file_suffix(u"lrc"_s), u".lrc"_s);
}

// Two screens of one cue, "Hello, big world.", and a later one of a second cue.
struct Fixture {
  std::vector<TimedCue> cues;
  std::vector<SubtitleScreen> screens;
  Fixture() {
    TimedCue first{1200, 4000, u"Hello, big world. <a> & [b]"_s};
    // Each word gives its half-open range in the cue text, then its times. "big" fills 7 to 10,
    // and the comma at 5 belongs to no word.
    first.words = {{u"Hello"_s, 0, 5, 1230, 1604},
                   {u"big"_s, 7, 10, 1904, 2100},
                   {u"world"_s, 11, 16, 2100, 2555},
                   {u"a"_s, 19, 20, 2900, 3100},
                   {u"b"_s, 25, 26, 3300, 3500}};
    first.timing = TimingSource::Service;
    // No words and no timing source are set here, so the JSON test can see estimated times.
    TimedCue second{6500, 7900, u"你好"_s};
    cues = {first, second};
    // The ranges point into the cue text, one per line: 0 to 10 is the first line, 11 to 17 the
    // second. The last screen starts at 6490, 10 ms before its cue, so output made from cue times
    // would differ.
    screens = {{1200, 2890, {u"Hello, big"_s, u"world."_s}, 0, {{0, 10}, {11, 17}}, {}},
               {2890, 4000, {u"<a> & [b]"_s}, 0, {{18, 27}}, {}},
               {6490, 7900, {u"你好"_s}, 1, {{0, 2}}, {}}};
    screens[0].words = {first.words[0], first.words[1], first.words[2]};
    screens[1].words = {first.words[3], first.words[4]};
  }
};

TEST(SubtitleFiles, WebVttHasOneCuePerScreen) {
  const Fixture f;
  // Markup characters are escaped, square brackets are not.
  EXPECT_EQ(lines_of(vtt_bytes(f.screens)),
            u"WEBVTT\n\n"
            u"00:00:01.200 --> 00:00:02.890\nHello, big\nworld.\n\n"
            u"00:00:02.890 --> 00:00:04.000\n&lt;a&gt; &amp; [b]\n\n"
            u"00:00:06.490 --> 00:00:07.900\n你好\n\n"_s);
}

TEST(SubtitleFiles, LrcTagsEveryWordAndClearsLongSilences) {
  const Fixture f;
  // Brackets delimit tags in LRC, so in the text they become parentheses. The second screen ends
  // at 4000 and the next starts at 6490, so an empty tag clears the display; the screens that meet
  // at 2890 need none. Empty metadata fields leave no line.
  EXPECT_EQ(lines_of(lrc_bytes(f.screens, f.cues, {u"A [title]"_s, u"Me"_s, {}, {}})),
            u"[ti:A (title)]\n[ar:Me]\n"
            u"[00:01.20]<00:01.23>Hello, <00:01.90>big <00:02.10>world.\n"
            u"[00:02.89](<00:02.90>a) & (<00:03.30>b)\n"
            u"[00:04.00]\n"
            u"[00:06.49]你好\n"
            u"[00:07.90]\n"_s);
}

TEST(SubtitleFiles, WordsJsonHasTheSentencesAndTheirWords) {
  const Fixture f;
  // ordered_json keeps the keys as written, so comparing the dump checks their order too.
  const auto doc = nlohmann::ordered_json::parse(words_json_bytes(f.cues).toStdString());
  const auto& sentences = doc.at("sentences");
  ASSERT_EQ(sentences.size(), 2u);
  const auto& first = sentences[0];
  EXPECT_EQ(
      first.dump(),
      R"({"text":"Hello, big world. <a> & [b]","start_ms":1200,"end_ms":4000,)"
      R"("timing":"service","words":[{"text":"Hello","start_ms":1230,"end_ms":1604},)"
      R"({"text":"big","start_ms":1904,"end_ms":2100},)"
      R"({"text":"world","start_ms":2100,"end_ms":2555},)"
      R"({"text":"a","start_ms":2900,"end_ms":3100},{"text":"b","start_ms":3300,"end_ms":3500}]})");
  // A sentence the service gave no times for has estimated ones inside it.
  const auto& second = sentences[1];
  EXPECT_EQ(second.at("timing"), "estimated");
  ASSERT_FALSE(second.at("words").empty());
  for (const auto& w : second.at("words")) {
    EXPECT_GE(w.at("start_ms").get<int64_t>(), 6500);
    EXPECT_LE(w.at("end_ms").get<int64_t>(), 7900);
  }
  EXPECT_EQ(words_json_bytes({}), "{\"sentences\":[]}\n");
}

TEST(SubtitleFiles, SrtPerScreen) {
  const Fixture f;
  const QList<SrtEntry> entries = screen_srt_entries(f.screens);
  ASSERT_EQ(entries.size(), 3);
  // Entries are numbered from 1, and the lines of a screen are joined with the platform's line
  // end.
  EXPECT_EQ(entries[0],
            (SrtEntry{1, 1200, 2890, u"Hello, big"_s + platform_line_end() + u"world."_s}));
  EXPECT_EQ(entries[2], (SrtEntry{3, 6490, 7900, u"你好"_s}));
}

TEST(SubtitleFiles, StagedTogetherAndOtherFormatsRetired) {
  QTemporaryDir dir;
  const QString base = QDir(dir.path()).filePath(u"a"_s);
  // An earlier run's files of every format, and a file of another stem.
  for (const char* suffix : {".srt", ".vtt", ".ass", ".lrc", ".words.json"})
    test::write_file(base + QString::fromLatin1(suffix), "old");
  test::write_file(QDir(dir.path()).filePath(u"b.vtt"_s), "other");

  TimedScript timed;
  timed.cues = {{0, 3000, u"清晨的阳光透过薄雾洒在古老的石桥上，河水缓缓流过。"_s},
                {3200, 5000, u"The old conductor stayed behind."_s}};
  timed.length_ms = 5200;
  SubtitleFileOptions options;
  options.formats = {u"vtt"_s, u"ass"_s};
  options.size = QSize(1080, 1920);
  options.style.fontsize = 48;
  options.style.karaoke = true;
  {
    OutputSet files;
    stage_subtitle_files(files, base, timed, options);
    EXPECT_EQ(files.staged_names(), (QStringList{u"a.vtt"_s, u"a.ass"_s}));
    // After the commit the old a.* files of the formats not chosen are gone; b.vtt has another
    // stem and stays.
    files.commit();
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
            (QStringList{u"a.ass"_s, u"a.vtt"_s, u"b.vtt"_s}));
  // The ASS file is the script the video burns in, karaoke and all.
  const SubtitleLayout layout(options.size, {}, options.style);
  const QString script = layout.ass_script(layout.screens(timed.cues));
  EXPECT_EQ(QString::fromUtf8(test::read_file(base + u".ass"_s)), script);
  EXPECT_TRUE(script.contains(u"\\kf"_s));

  // The default: the SRT alone, one cue per sentence; with screens, one per screen.
  options.formats = {u"srt"_s};
  // The first pass also has to retire a.vtt and a.ass from the commit above; the second replaces
  // the a.srt of the first.
  for (const bool per_screen : {false, true}) {
    options.srt_screens = per_screen;
    OutputSet files;
    stage_subtitle_files(files, base, timed, options);
    files.commit();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
              (QStringList{u"a.srt"_s, u"b.vtt"_s}));
    const QString srt = QString::fromUtf8(test::read_file(base + u".srt"_s));
    // The arrow occurs once per entry, so counting it counts entries: 2 for the two cues.
    EXPECT_EQ(srt.count(u" --> "_s), per_screen ? qsizetype(layout.screens(timed.cues).size()) : 2);
  }
}

}  // namespace
}  // namespace vq
