/*
 * Checks the voice choices offered per speech backend key in two shapes: code and display pairs
 * from voice_options_for, and tab-separated lines from voice_listing_lines. Fixed lists are
 * compared entry by entry, while the espeak codes are run through a real backend, so a code the
 * engine rejects fails here. The volcengine listing merges a catalogue with a set of favourites
 * and a user's JSON file, which the test writes to a temporary folder.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "config/voice_options.h"
#include "support/test_util.h"
#include "tts/factory.h"

namespace vq {
namespace {

using namespace Qt::StringLiterals;

TEST(VoiceOptions, FixedListsByKeyInOrder) {
  struct Case {
    const char* key;
    QStringList codes;
    const char* first_display;
  };
  const Case cases[] = {
      {"aliyun", {u"longxiaochun"_s, u"longxiaomu"_s, u"longxiaoxuan"_s}, "龙小春（女）"},
      {"baidu", {u"0"_s, u"1"_s, u"3"_s, u"4"_s}, "女声(0)"},
      {"tencent", {u"101004"_s, u"101001"_s, u"101002"_s}, "通用中文(101004)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const QList<VoiceOption> options = voice_options_for(QString::fromLatin1(c.key));
    QStringList codes;
    for (const VoiceOption& option : options) codes.append(option.code);
    EXPECT_EQ(codes, c.codes);
    // first() needs a non-empty list, so an empty one ends the test here.
    ASSERT_FALSE(options.isEmpty());
    EXPECT_EQ(options.first().display, QString::fromUtf8(c.first_display));
  }
  // volcengine gives the same empty list as an unknown key, although voice_list_keys names it; its
  // voices come through voice_listing_lines.
  EXPECT_TRUE(voice_options_for(QStringLiteral("volcengine")).isEmpty());
  EXPECT_TRUE(voice_options_for(QStringLiteral("nobody")).isEmpty());
}

TEST(VoiceOptions, EveryEspeakEntryIsAVoiceTheEngineSpeaks) {
  const QList<VoiceOption> options = voice_options_for(QStringLiteral("espeak"));
  ASSERT_FALSE(options.isEmpty());
  EXPECT_EQ(options.first().code, QStringLiteral("cmn"));
  QTemporaryDir dir;
  for (const VoiceOption& option : options) {
    SCOPED_TRACE(option.code.toStdString());
    // A new backend is made for each code, and the same output file is reused.
    auto backend =
        create_backend(QStringLiteral("espeak"), {{QStringLiteral("voice"), option.code}});
    EXPECT_NO_THROW(
        backend->tts_to_file(QStringLiteral("1"), dir.filePath(QStringLiteral("v.wav"))));
  }
}

TEST(VoiceOptions, ListingOfTheVolcengineCatalogue) {
  QTemporaryDir dir;
  const QString user_file = dir.filePath(QStringLiteral("volcengine_voices_user.json"));
  test::write_file(user_file, R"([{"voice_type": "mine", "name": "我的", "scene": "通用场景"}])");
  const QSet<QString> favorites{QStringLiteral("ICL_zh_female_linjuayi_tob")};
  const auto lines = voice_listing_lines(QStringLiteral("volcengine"), favorites, user_file);
  ASSERT_TRUE(lines.has_value());
  // The count takes in the one voice from the user's file, so 37 lines come from elsewhere; adding
  // a catalogue voice changes it.
  ASSERT_EQ(lines->size(), 38);
  EXPECT_EQ(lines->at(0), QStringLiteral("ICL_zh_female_linjuayi_tob\t★ 邻居阿姨｜角色扮演｜中文"));
  // After the favourites come the Chinese voices, by scene in code-point order.
  EXPECT_EQ(lines->at(1), QStringLiteral("ICL_zh_female_heainainai_tob\t和蔼奶奶｜角色扮演｜中文"));
  // The others follow: the four multilingual voices, then the user's voice without a language.
  EXPECT_EQ(
      lines->indexOf(QStringLiteral("multi_female_gaolengyujie_moon_bigtts\tあけみ｜多语种｜日语")),
      lines->size() - 5);
  // Of 38 lines, size() - 5 is index 33: the multilingual voices fill 33 to 36 and the user's
  // voice takes 37.
  EXPECT_EQ(lines->last(), QStringLiteral("mine\t我的｜通用场景"));
  EXPECT_TRUE(lines->contains(QStringLiteral("mine\t我的｜通用场景")));
  EXPECT_EQ(lines->filter(QStringLiteral("★")).size(), 1);
}

TEST(VoiceOptions, ListingOfFixedListsAndUnknownKeys) {
  const auto baidu = voice_listing_lines(QStringLiteral("baidu"));
  ASSERT_TRUE(baidu.has_value());
  EXPECT_EQ(*baidu, (QStringList{QStringLiteral("0\t女声(0)"), QStringLiteral("1\t男声(1)"),
                                 QStringLiteral("3\t度逍遥(3)"), QStringLiteral("4\t度丫丫(4)")}));
  const auto espeak = voice_listing_lines(QStringLiteral("espeak"));
  ASSERT_TRUE(espeak.has_value());
  EXPECT_TRUE(espeak->contains(QStringLiteral("en-us\t美式英语(en-us)")));
  const auto edge = voice_listing_lines(QStringLiteral("edge"));
  ASSERT_TRUE(edge.has_value());
  EXPECT_EQ(edge->first(), QStringLiteral("zh-CN-XiaoxiaoNeural\t晓晓（女，zh-CN）"));
  EXPECT_TRUE(edge->contains(QStringLiteral("en-US-GuyNeural\tGuy（男，en-US）")));
  // An unknown key gives nullopt, which a caller can tell apart from a listing without lines.
  EXPECT_FALSE(voice_listing_lines(QString()).has_value());
  EXPECT_EQ(voice_list_keys(), (QStringList{u"volcengine"_s, u"aliyun"_s, u"baidu"_s, u"tencent"_s,
                                            u"espeak"_s, u"edge"_s}));
}

}  // namespace
}  // namespace vq
