/*
 * Checks the voice list made from a built-in table and an optional user JSON file, and the labels
 * and display order of its voices. The 37 built-in voices come first and unchanged, followed by
 * the usable new voices of the user file; a file that is missing or unusable as a whole adds none.
 * The expected totals are plain numbers, so a change to the built-in table means updating the
 * sizes and the counts per scene and language here.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QMap>
#include <QTemporaryDir>

#include "config/volcengine_voice_lib.h"
#include "support/test_util.h"

namespace vq {
namespace {

using namespace Qt::StringLiterals;

// The full-width bar that joins the parts of a label, written by its code because it is easily
// mistaken for the ASCII bar.
const QString kBar(QChar(0xFF5C));

// Gives the built-in voices alone by naming a user file that does not exist.
QList<VoiceItem> builtin_only() {
  return load_volcengine_voice_library(QStringLiteral("/nonexistent/volcengine_voices_user.json"));
}

TEST(VoiceCatalogue, BuiltInVoicesInTableOrderWithLabels) {
  const QList<VoiceItem> voices = builtin_only();
  ASSERT_EQ(voices.size(), 37);

  // Samples that pin the order of the table: a voice inserted in the middle shifts the indexes
  // after it and fails here.
  struct Row {
    int index;
    const char* voice_type;
    const char* label;
  };
  const Row rows[] = {
      {0, "zh_female_cancan_mars_bigtts", "灿灿/Shiny｜通用场景｜中文"},
      {3, "zh_male_wennuanahu_moon_bigtts", "温暖阿虎/Alvin｜通用场景｜中/英"},
      {19, "zh_male_jingqiangkanye_moon_bigtts", "京腔侃爷/Harmony｜趣味方言｜中文"},
      {24, "multi_male_jingqiangkanye_moon_bigtts", "かずね/Javier or Álvaro｜多语种｜日/西"},
      {25, "multi_female_gaolengyujie_moon_bigtts", "あけみ｜多语种｜日语"},
      {27, "ICL_zh_female_zhixingwenwan_tob", "知性温婉｜通用场景｜中文"},
      {36, "ICL_zh_female_linjuayi_tob", "邻居阿姨｜角色扮演｜中文"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    EXPECT_EQ(voices[row.index].voice_type, QString::fromUtf8(row.voice_type));
    EXPECT_EQ(voices[row.index].label, QString::fromUtf8(row.label));
  }

  // Every built-in voice is labelled by its own three fields and appears once.
  QMap<QString, int> scenes, languages;
  QSet<QString> voice_types;
  for (const VoiceItem& voice : voices) {
    EXPECT_EQ(voice.label, voice.name + kBar + voice.scene + kBar + voice.language);
    voice_types.insert(voice.voice_type);
    ++scenes[voice.scene];
    ++languages[voice.language];
  }
  // The set drops repeats, so 37 entries for 37 voices means that no voice_type occurs twice.
  EXPECT_EQ(voice_types.size(), 37);
  // The scenes add up to 24 + 5 + 4 + 4 = 37 and the languages below to 31 + 3 + 2 + 1 = 37, so
  // each voice is counted in both.
  const QMap<QString, int> want_scenes{{QStringLiteral("通用场景"), 24},
                                       {QStringLiteral("趣味方言"), 5},
                                       {QStringLiteral("多语种"), 4},
                                       {QStringLiteral("角色扮演"), 4}};
  const QMap<QString, int> want_languages{{QStringLiteral("中文"), 31},
                                          {QStringLiteral("日/西"), 3},
                                          {QStringLiteral("中/英"), 2},
                                          {QStringLiteral("日语"), 1}};
  EXPECT_EQ(scenes, want_scenes);
  EXPECT_EQ(languages, want_languages);

  // The accented letter is the single precomposed character, not A plus a combining accent.
  const QString name = voices[24].name;
  EXPECT_TRUE(name.contains(QChar(0x00C1)));
  EXPECT_FALSE(name.contains(QChar(0x0301)));
  // With a separate combining accent the name would be one unit longer.
  EXPECT_EQ(name.size(), QStringLiteral("かずね/Javier or Álvaro").size());
}

// Parts are trimmed first and left out if nothing remains: " A ", " " and "L " give "A｜L", with no
// doubled bar for the blank scene.
TEST(VoiceCatalogue, FormatsLabelsWithFullWidthBarAndNoEmptyParts) {
  struct Case {
    QString name, scene, language, want;
  };
  const Case cases[] = {
      {QStringLiteral("A"), QStringLiteral("S"), QStringLiteral("L"), QStringLiteral("A｜S｜L")},
      {QStringLiteral(" A "), QStringLiteral(" "), QStringLiteral("L "), QStringLiteral("A｜L")},
      {QStringLiteral("A"), {}, {}, QStringLiteral("A")},
      {{}, QStringLiteral("S"), {}, QStringLiteral("S")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_voice_label(c.name, c.scene, c.language), c.want) << qPrintable(c.want);
  }
  EXPECT_FALSE(format_voice_label(QStringLiteral("A"), QStringLiteral("S"), {}).contains(u'|'));
}

// Each case writes the user file and names the voices it should add after the built-in ones
// as "voice_type/name/label".
TEST(VoiceCatalogue, UserFileAddsOnlyUsableNewVoices) {
  struct Case {
    const char* what;
    QByteArray content;
    QStringList added;
  };
  // A bad element costs only itself, while a bad document adds nothing. A missing or empty name
  // falls back to the voice_type, and of two entries with "v2" the first is kept. The whole number
  // 12345 becomes text, but 1.5, true and a blank voice_type make their element unusable. A
  // byte-order mark makes this file unusable, unlike the settings file, which is read with one.
  const Case cases[] = {
      {"only a voice_type", R"([{"voice_type": "my_voice"}])", {u"my_voice/my_voice/my_voice"_s}},
      {"all fields trimmed, label key ignored",
       R"([{"voice_type": " v1 ", "name": " N ", "scene": " S ", "language": "L", "label": "x"}])",
       {u"v1/N/N｜S｜L"_s}},
      {"built-in voice_type after trimming and repeated user voice_type",
       R"([{"voice_type": " zh_female_cancan_mars_bigtts ", "name": "Renamed"},
           {"voice_type": "v2", "name": "first"}, {"voice_type": "v2", "name": "second"}])",
       {u"v2/first/first"_s}},
      {"object at top level", R"({"voice_type": "v3"})", {}},
      {"string at top level", R"("v3")", {}},
      {"byte-order mark", "\xEF\xBB\xBF[{\"voice_type\": \"v4\"}]", {}},
      {"syntax error", R"([{"voice_type": "v5"},)", {}},
      {"not UTF-8", "[{\"voice_type\": \"v6\", \"name\": \"\xC0\xFF\"}]", {}},
      {"empty file", "", {}},
      {"unusable elements beside a good one",
       R"(["v7", 7, ["v7"], null, {"name": "no type"}, {"voice_type": ""},
           {"voice_type": "   "}, {"voice_type": true}, {"voice_type": 1.5},
           {"voice_type": "v8", "name": ""}])",
       {u"v8/v8/v8"_s}},
      {"whole numbers as their digits",
       R"([{"voice_type": 12345, "name": 7, "scene": false}])",
       {u"12345/7/7"_s}},
  };
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("volcengine_voices_user.json"));
  const QList<VoiceItem> builtin = builtin_only();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_file(path, c.content);
    const QList<VoiceItem> voices = load_volcengine_voice_library(path);
    ASSERT_GE(voices.size(), builtin.size());
    // The user file can only append: the entry that gives a built-in voice_type the name "Renamed"
    // must not alter the built-in voice.
    EXPECT_EQ(voices.mid(0, builtin.size()), builtin);
    QStringList added;
    for (const VoiceItem& voice : voices.mid(builtin.size())) {
      added.append(voice.voice_type + u'/' + voice.name + u'/' + voice.label);
    }
    EXPECT_EQ(added, c.added);
  }
}

// The list must not be cached: the same path gives 37, 38 and 39 voices as the file appears and
// grows between the calls.
TEST(VoiceCatalogue, ReadsTheUserFileOnEveryCall) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("volcengine_voices_user.json"));
  EXPECT_EQ(load_volcengine_voice_library(path).size(), 37);
  test::write_file(path, R"([{"voice_type": "a"}])");
  EXPECT_EQ(load_volcengine_voice_library(path).size(), 38);
  test::write_file(path, R"([{"voice_type": "a"}, {"voice_type": "b"}])");
  EXPECT_EQ(load_volcengine_voice_library(path).size(), 39);
  // A folder in the file's place is as good as no file.
  QDir().mkpath(dir.filePath(QStringLiteral("folder.json")));
  EXPECT_EQ(load_volcengine_voice_library(dir.filePath(QStringLiteral("folder.json"))).size(), 37);
}

TEST(VoiceCatalogue, DefaultPathIsTheWorkingDirectory) {
  QTemporaryDir dir;
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  test::write_file(dir.filePath(QStringLiteral("volcengine_voices_user.json")),
                   R"([{"voice_type": "here"}])");
  const QList<VoiceItem> voices = load_volcengine_voice_library();
  // Restored before the ASSERT below, which leaves the test at once on failure and would keep the
  // process in a folder about to be deleted.
  QDir::setCurrent(previous);
  ASSERT_EQ(voices.size(), 38);
  EXPECT_EQ(voices.last().voice_type, QStringLiteral("here"));
}

TEST(VoiceCatalogue, DisplayOrderPutsFavouritesFirstThenSceneThenNameStably) {
  const auto voice = [](const char* type, const char* scene, const char* name) {
    return VoiceItem{
        QString::fromUtf8(name), QString::fromUtf8(scene), {}, QString::fromUtf8(type), {}};
  };
  // The favourites a and f come first, sorted by scene (B before Z) and not as the favourites list
  // has them. The others follow by scene: e with its empty scene, b and d in A, then c in B. b and
  // d have the same scene and name, so they keep their input order.
  const QList<VoiceItem> voices{voice("a", "B", "x"), voice("b", "A", "y"), voice("c", "B", "w"),
                                voice("d", "A", "y"), voice("e", "", "z"),  voice("f", "Z", "a")};
  QStringList order;
  for (const VoiceItem& v :
       order_voices_for_display(voices, {QStringLiteral("f"), QStringLiteral("a")})) {
    order.append(v.voice_type);
  }
  EXPECT_EQ(order, (QStringList{u"a"_s, u"f"_s, u"e"_s, u"b"_s, u"d"_s, u"c"_s}));
}

TEST(VoiceCatalogue, CodePointOrderAboveTheBasicPlane) {
  // UTF-16 stores this character as the pair D83D DE00. D83D is less than FF5C, although the code
  // point 1F600 is greater.
  const QString astral = QString::fromUcs4(U"\U0001F600");
  const QString high_bmp = QString(QChar(0xFF5C));
  // UTF-16 units would put the astral character first.
  EXPECT_TRUE(code_point_less(high_bmp, astral));
  EXPECT_FALSE(code_point_less(astral, high_bmp));
  EXPECT_TRUE(code_point_less(QStringLiteral("a"), QStringLiteral("ab")));
  // Letters compare by code, B (0x42) before a (0x61), without regard to language or case.
  EXPECT_TRUE(code_point_less(QStringLiteral("B"), QStringLiteral("a")));
  // Equal strings must not be less than each other, as the standard sort functions require of a
  // comparison.
  EXPECT_FALSE(code_point_less(QStringLiteral("a"), QStringLiteral("a")));
}

}  // namespace
}  // namespace vq
