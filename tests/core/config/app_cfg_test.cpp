/*
 * Checks how the settings are read from and written to JSON, how secrets are protected in that
 * file, and which arguments each backend gets from the settings. The load tests write raw bytes to
 * config.json and compare the whole loaded AppCfg with an expected one, so a field that changes
 * unasked fails them too. The VOXQUILL_KEY_DIR variable points the key store into the temporary
 * folder and has to be set before a secret is protected or opened.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "config/app_cfg.h"
#include "config/secret_store.h"
#include "support/test_util.h"

namespace vq {
namespace {

using test::read_file;
using test::write_file;

// Each test gets its own working folder and its own per-user key folder.
class ConfigTest : public ::testing::Test {
 protected:
  // The key folder is only named here, not created, so a test can tell from its existence whether
  // a save made a key.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    key_dir_ = dir_.filePath(QStringLiteral("keys"));
    qputenv("VOXQUILL_KEY_DIR", QFile::encodeName(key_dir_));
    path_ = dir_.filePath(QStringLiteral("config.json"));
  }
  // The variable belongs to the whole process, so it is removed for whatever test runs next.
  void TearDown() override { qunsetenv("VOXQUILL_KEY_DIR"); }

  // GoogleTest builds a new fixture for each test, so this folder starts empty and is deleted with
  // its content afterwards.
  QTemporaryDir dir_;
  QString key_dir_;
  QString path_;
};

// The exact text that default settings are saved as, including member order, two-space indent,
// unescaped Chinese text and prices such as 2.0 that keep their decimal. A field that is added,
// moved or given another default has to be changed here as well. The null of loudness_lufs means
// that no loudness is set.
const char* const kDefaultFile = R"({
  "aliyun": {
    "api_key": "",
    "model": "cosyvoice-v1",
    "speaker": "longxiaochun"
  },
  "tencent": {
    "secret_id": "",
    "secret_key": "",
    "region": "ap-guangzhou",
    "voice_type": "101004"
  },
  "baidu": {
    "app_id": "",
    "api_key": "",
    "secret_key": ""
  },
  "volcengine": {
    "app_id": "",
    "access_token": "",
    "cluster": "volcano_tts",
    "voice_type": "",
    "favorite_voice_types": []
  },
  "edge": {
    "voice": "zh-CN-XiaoxiaoNeural"
  },
  "ui_state": {
    "backend_display": "火山/豆包",
    "open_after": true,
    "sub_max_lines": 2,
    "subtitle_formats": [
      "srt"
    ],
    "srt_screens": false,
    "sub_karaoke": false,
    "sub_highlight_color": "#FFD700",
    "video_bg": "color",
    "video_bg_image": "",
    "video_bg_video": "",
    "video_bg_folder": "",
    "video_bg_fit": "cover",
    "video_bgm": "",
    "video_bgm_db": -20,
    "video_bgm_in_mp3": false,
    "video_encoding": "balanced",
    "video_title_card": "",
    "input_dir": "",
    "output_dir": "",
    "make_video": false,
    "video_preset": "",
    "video_w": 1080,
    "video_h": 1920,
    "bg_color": "#111111",
    "fontfile": ""
  },
  "synthesis": {
    "cache_max_mb": 2048,
    "concurrency": 4
  },
  "audiobook": {
    "chapters": true,
    "chapter_pattern": "",
    "chapter_pause_ms": 1000,
    "output_m4b": false,
    "m4b_kbps": 64,
    "split_chapters": false,
    "output_read_along": false,
    "read_along_unit": "sentence",
    "loudness_lufs": null,
    "true_peak_dbtp": -1.5,
    "head_silence_ms": 0,
    "tail_silence_ms": 0
  },
  "pronunciations": [],
  "roles": [],
  "role_options": {
    "only_configured": false,
    "speaker_names": false,
    "quoted_dialogue": false,
    "dialogue_voice": {
      "backend": "",
      "voice": "",
      "rate": "+0%",
      "volume": "+0%"
    }
  },
  "pauses": {
    "sentence_ms": 200,
    "clause_ms": 200
  },
  "prices": {
    "aliyun": 2.0,
    "baidu": 2.0,
    "edge": 0.0,
    "espeak": 0.0,
    "tencent": 2.0,
    "volcengine": 5.0
  }
})";

TEST_F(ConfigTest, MissingFileGivesDefaultsAndSaveWritesEveryField) {
  const AppCfg cfg = AppCfg::load(path_);
  EXPECT_EQ(cfg, AppCfg{});
  cfg.save(path_);
  QByteArray expected(kDefaultFile);
#ifdef Q_OS_WIN
  // The literal above has bare line feeds, while the file saved on Windows is expected to have CR
  // LF line ends.
  expected.replace("\n", "\r\n");
#endif
  EXPECT_EQ(read_file(path_), expected);  // UTF-8 as is, no final line break
  // The secrets are all empty in the defaults, so the save has nothing to protect and must not
  // create the key folder.
  EXPECT_FALSE(QFileInfo::exists(key_dir_)) << "no key is made while there is no secret";
}

// Runs a table of files against the settings each must load as. The expected objects are built
// first: they start from the defaults and change only what the file sets, so members that a file
// leaves out are checked to keep their defaults. Members of the wrong type are listed in
// wrong_type_members as "section.member" and do not stop the rest of the file from loading.
TEST_F(ConfigTest, LoadRules) {
  AppCfg open_after_off;
  open_after_off.ui_state.open_after = false;
  AppCfg with_numbers;
  with_numbers.tencent.voice_type = QStringLiteral("101001");
  // The file holds 101001 and 7 as JSON numbers; both must arrive as text, beside the "BV001" that
  // already is text.
  with_numbers.volcengine.favorite_voice_types = {QStringLiteral("BV001"), QStringLiteral("7")};
  AppCfg small_cache;
  small_cache.synthesis.cache_max_mb = 512;
  AppCfg three_lines;
  three_lines.ui_state.sub_max_lines = 3;
  AppCfg subtitle_files;
  subtitle_files.ui_state.subtitle_formats = {QStringLiteral("srt"), QStringLiteral("vtt")};
  subtitle_files.ui_state.srt_screens = true;
  subtitle_files.ui_state.sub_karaoke = true;
  subtitle_files.ui_state.sub_highlight_color = QStringLiteral("#00FF00");
  AppCfg video;
  video.ui_state.video_bg = QStringLiteral("image");
  video.ui_state.video_bg_image = QStringLiteral("D:/pics/天空.jpg");
  video.ui_state.video_bg_fit = QStringLiteral("blur");
  video.ui_state.video_bgm = QStringLiteral("song.mp3");
  video.ui_state.video_bgm_db = -18;
  video.ui_state.video_bgm_in_mp3 = true;
  video.ui_state.video_encoding = QStringLiteral("high");
  video.ui_state.video_title_card = QStringLiteral("第一课");
  AppCfg with_bom;
  with_bom.aliyun.model = QStringLiteral("m2");
  // Starts from open_after_off because its file turns that flag off too. The file's "token" is no
  // member of the baidu section and must leave no trace, not even in wrong_type_members.
  AppCfg newer_file = open_after_off;
  newer_file.baidu.app_id = QStringLiteral("1");
  AppCfg wrong_type_kept_apart;
  wrong_type_kept_apart.volcengine.app_id = QStringLiteral("app");
  wrong_type_kept_apart.volcengine.access_token = QStringLiteral("tok");
  wrong_type_kept_apart.ui_state.backend_display = QStringLiteral("百度云");
  AppCfg with_rules;
  // The first rule has no "regex" in the file, so false is the default for it. The second pattern
  // has an unclosed bracket and is kept all the same: loading does not judge patterns.
  with_rules.pronunciations = {{QStringLiteral("重庆"), QStringLiteral("崇庆"), false},
                               {QStringLiteral("(\\d+"), QStringLiteral("x"), true}};
  AppCfg audiobook;
  audiobook.audiobook.chapter_pattern = QStringLiteral("^卷");
  audiobook.audiobook.output_m4b = true;
  // The file says -16 without a decimal point; an integer must be accepted where a fractional
  // number is stored.
  audiobook.audiobook.loudness_lufs = -16.0;
  audiobook.audiobook.true_peak_dbtp = -2.0;
  audiobook.audiobook.output_read_along = true;
  audiobook.audiobook.read_along_unit = QStringLiteral("word");
  AppCfg rule_from_newer_file;
  // The file spells the second member "too", which is unknown and ignored. The rule is still kept,
  // with an empty replacement.
  rule_from_newer_file.pronunciations = {{QStringLiteral("a"), QString(), false}};
  AppCfg remembered;
  remembered.ui_state.input_dir = QStringLiteral("/书/稿件");
  remembered.ui_state.output_dir = QStringLiteral("/书/稿件_outputs");
  remembered.ui_state.make_video = true;
  remembered.ui_state.video_preset = QStringLiteral("1280×720（横屏）");
  remembered.ui_state.video_w = 1280;
  remembered.ui_state.video_h = 720;
  remembered.ui_state.bg_color = QStringLiteral("#203040");
  remembered.ui_state.fontfile = QStringLiteral("/f/x.ttf");
  remembered.edge.voice = QStringLiteral("zh-CN-YunxiNeural");
  AppCfg with_roles;
  // Two of the four entries in the file survive: the one without a name and the bare string are
  // dropped without being reported. The backend 7 and the voice 4 are numbers in the file and
  // become text. No entry gives a rate or volume, so both become "+0%".
  with_roles.roles = {
      {QStringLiteral("小明"), QStringLiteral("edge"), QStringLiteral("zh-CN-YunxiNeural"),
       QStringLiteral("+0%"), QStringLiteral("+0%")},
      {QStringLiteral("小红"), QStringLiteral("7"), QStringLiteral("4"), QStringLiteral("+0%"),
       QStringLiteral("+0%")}};
  with_roles.role_options.speaker_names = true;
  // The file also gives this voice the name "n", which is ignored here: the first field stays
  // empty.
  with_roles.role_options.dialogue_voice = {QString(), QStringLiteral("baidu"), QStringLiteral("3"),
                                            QStringLiteral("+0%"), QStringLiteral("+0%")};
  // sentence_ms is the text "long" in the same section. It keeps its default of 200 and is
  // reported, while clause_ms beside it is still taken.
  with_roles.pauses.clause_ms = 80;
  AppCfg odd_prices;
  // insert() replaces the default 2.0 of baidu with 1.5; "other" is a name the defaults do not
  // have and is kept too.
  odd_prices.prices.insert(QStringLiteral("baidu"), 1.5);
  odd_prices.prices.insert(QStringLiteral("other"), 3.0);
  // "cheap" is no number and -1 is negative, so tencent stays at 2.0 and volcengine at 5.0. Such
  // prices are reported here and not in wrong_type_members.
  odd_prices.unreadable_prices = {QStringLiteral("tencent"), QStringLiteral("volcengine")};

  // A member of the wrong type keeps its default and is named for the user.
  const auto mistyped = [](AppCfg cfg, QStringList members) {
    // The settings come in by value, so a case can pass {} and get plain defaults plus the
    // reported member.
    cfg.wrong_type_members = std::move(members);
    return cfg;
  };
  // The file has an object where this path belongs: the field stays empty, and its neighbours in
  // ui_state load as usual.
  video.wrong_type_members = {QStringLiteral("ui_state.video_bg_video")};
  // The file has the text "yes" for this flag. It keeps its default, while backend_display in the
  // same section and both volcengine fields are read.
  wrong_type_kept_apart.wrong_type_members = {QStringLiteral("ui_state.open_after")};
  with_roles.wrong_type_members = {QStringLiteral("role_options.quoted_dialogue"),
                                   QStringLiteral("pauses.sentence_ms")};

  const struct {
    const char* name;
    // Raw bytes instead of a QString, so that a case can start with a byte-order mark.
    QByteArray file;
    AppCfg expected;
  } cases[] = {
      {"partial section", R"({"ui_state": {"open_after": false}})", open_after_off},
      {"unknown top-level member ignored", R"({"ui_state": {"open_after": false}, "x": 1})",
       open_after_off},
      {"numbers where codes are expected",
       R"({"tencent": {"voice_type": 101001}, "volcengine": {"favorite_voice_types": ["BV001", 7]}})",
       with_numbers},
      {"cache cap", R"({"synthesis": {"cache_max_mb": 512}})", small_cache},
      {"text where the cache cap belongs", R"({"synthesis": {"cache_max_mb": "big"}})",
       mistyped({}, {QStringLiteral("synthesis.cache_max_mb")})},
      {"subtitle lines per screen", R"({"ui_state": {"sub_max_lines": 3}})", three_lines},
      {"subtitle files and karaoke",
       R"({"ui_state": {"subtitle_formats": ["srt", "vtt"], "srt_screens": true,
                        "sub_karaoke": true, "sub_highlight_color": "#00FF00"}})",
       subtitle_files},
      {"subtitle formats as the command line writes them",
       R"({"ui_state": {"subtitle_formats": "srt,vtt", "srt_screens": true,
                        "sub_karaoke": true, "sub_highlight_color": "#00FF00"}})",
       subtitle_files},
      {"video background, music, encoding and title",
       R"({"ui_state": {"video_bg": "image", "video_bg_image": "D:/pics/天空.jpg",
                        "video_bg_fit": "blur", "video_bgm": "song.mp3", "video_bgm_db": -18,
                        "video_bgm_in_mp3": true, "video_encoding": "high",
                        "video_title_card": "第一课", "video_bg_video": {}}})",
       video},
      {"paths, video page and Edge voice",
       R"({"ui_state": {"input_dir": "/书/稿件", "output_dir": "/书/稿件_outputs",
                        "make_video": true, "video_preset": "1280×720（横屏）",
                        "video_w": 1280, "video_h": 720, "bg_color": "#203040",
                        "fontfile": "/f/x.ttf"},
           "edge": {"voice": "zh-CN-YunxiNeural"}})",
       remembered},
      {"audiobook, loudness as an integer",
       R"({"audiobook": {"chapter_pattern": "^卷", "output_m4b": true, "loudness_lufs": -16,
                         "true_peak_dbtp": -2.0, "output_read_along": true,
                         "read_along_unit": "word"}})",
       audiobook},
      {"audiobook loudness off", R"({"audiobook": {"loudness_lufs": null}})", {}},
      {"text where the loudness belongs", R"({"audiobook": {"loudness_lufs": "loud"}})",
       mistyped({}, {QStringLiteral("audiobook.loudness_lufs")})},
      {"rules kept as stored, an unusable pattern too",
       R"({"pronunciations": [{"from": "重庆", "to": "崇庆"},
                              {"from": "(\\d+", "to": "x", "regex": true}]})",
       with_rules},
      {"rule with an unknown member", R"({"pronunciations": [{"from": "a", "too": "b"}]})",
       rule_from_newer_file},
      {"rule that is not an object", R"({"pronunciations": ["a=b"]})", {}},
      {"byte-order mark", "\xEF\xBB\xBF{\"aliyun\": {\"model\": \"m2\"}}", with_bom},
      {"member a newer version wrote",
       R"({"ui_state": {"open_after": false}, "baidu": {"app_id": "1", "token": "x"}})",
       newer_file},
      {"null section", R"({"ui_state": {"open_after": false}, "tencent": null})", open_after_off},
      {"text where a flag belongs",
       R"({"volcengine": {"app_id": "app", "access_token": "tok"},
           "ui_state": {"backend_display": "百度云", "open_after": "yes"}})",
       wrong_type_kept_apart},
      {"object where text belongs", R"({"aliyun": {"model": {}}})",
       mistyped({}, {QStringLiteral("aliyun.model")})},
      {"text item in the favourites", R"({"volcengine": {"favorite_voice_types": [{}]}})",
       mistyped({}, {QStringLiteral("volcengine.favorite_voice_types")})},
      {"roles: entries without a name or not objects are passed over",
       R"({"roles": [{"name": "小明", "backend": "edge", "voice": "zh-CN-YunxiNeural"},
                     {"name": "小红", "backend": 7, "voice": 4}, {"voice": "x"}, "小刚"],
           "role_options": {"speaker_names": true, "quoted_dialogue": "yes",
                            "dialogue_voice": {"name": "n", "backend": "baidu", "voice": "3"}},
           "pauses": {"clause_ms": 80, "sentence_ms": "long"}})",
       with_roles},
      {"prices that are no numbers keep the list price",
       R"({"prices": {"baidu": 1.5, "other": 3, "tencent": "cheap", "volcengine": -1}})",
       odd_prices},
  };
  for (const auto& c : cases) {
    // The cases share one path, each overwriting the file of the case before.
    write_file(path_, c.file);
    QString warning;
    EXPECT_EQ(AppCfg::load(path_, &warning), c.expected) << c.name;
    // Mistyped members and unreadable prices are reported in the settings themselves. The warning
    // is left for a file that cannot be used as a whole, so it must stay empty for the whole
    // table.
    EXPECT_EQ(warning, QString()) << c.name;
  }
  // One check after the loop covers the table, because nothing in the loop removes a .bad file
  // that a case might have caused.
  EXPECT_FALSE(QFileInfo::exists(path_ + QStringLiteral(".bad")));
}

// A file that is not a JSON object gives the defaults and a warning that names the copy. Loading
// copies the file instead of moving it: the same bytes must be in config.json.bad and still in
// config.json. As the cases share one path, each load must also replace the .bad copy of the case
// before. An empty file counts as unusable too.
TEST_F(ConfigTest, FileThatIsNoJsonObjectIsSetAsideWithAWarning) {
  const struct {
    const char* name;
    QByteArray file;
  } cases[] = {
      {"top-level array", R"([{"ui_state": {"open_after": false}}])"},
      {"cut short", "{\"volcengine\": {\"app_id\": \"only-copy\""},
      {"invalid UTF-8", "{\"aliyun\": {\"model\": \"\xff\xfe\"}}"},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    write_file(path_, c.file);
    QString warning;
    EXPECT_EQ(AppCfg::load(path_, &warning), AppCfg{}) << c.name;
    // The warning shows the path in the platform's own form, so on Windows the search text needs
    // backslashes as well.
    EXPECT_TRUE(warning.contains(QDir::toNativeSeparators(path_ + QStringLiteral(".bad"))))
        << c.name << ": " << warning.toStdString();
    EXPECT_EQ(read_file(path_ + QStringLiteral(".bad")), c.file) << c.name;
    EXPECT_EQ(read_file(path_), c.file) << c.name << ": loading never changes the file";
  }
}

// Follows four secrets from hand-written clear text through a save and back. Saving replaces each
// with a value that starts with SECRET_PREFIX, and loading opens it again with the key in
// key_dir_, so the settings compare equal after the round trip. One secret is not ASCII, to show
// that such text survives as well.
TEST_F(ConfigTest, SecretsAreNeverStoredInClear) {
  write_file(path_, R"({"aliyun": {"api_key": "sk-plain-1"},
                        "tencent": {"secret_key": "tc-plain-2"},
                        "baidu": {"secret_key": "bd-plain-3"},
                        "volcengine": {"access_token": "密钥-4"}})");
  AppCfg cfg = AppCfg::load(path_);
  EXPECT_EQ(cfg.aliyun.api_key, u"sk-plain-1");  // hand-written plain text is read as such
  EXPECT_EQ(cfg.volcengine.access_token, u"密钥-4");
  cfg.save(path_);

  const QByteArray stored = read_file(path_);
  for (const char* secret : {"sk-plain-1", "tc-plain-2", "bd-plain-3", "密钥-4"}) {
    EXPECT_FALSE(stored.contains(secret)) << secret;
  }
  // The file gave four secrets, so the prefix must occur four times; empty fields are stored
  // without it.
  EXPECT_EQ(stored.count(SECRET_PREFIX), 4);
  EXPECT_EQ(AppCfg::load(path_), cfg);

#ifndef Q_OS_WIN
  const QFileInfo key(QDir(key_dir_).filePath(QStringLiteral("secret.key")));
  ASSERT_TRUE(key.exists());
  // Masks out the owner's read and write bits. Whatever remains would be a right to execute or a
  // right for the group or others, and fails the check. Qt reports the owner's bits a second time
  // as User bits when the current user owns the file, which is why both pairs are masked.
  EXPECT_EQ(key.permissions() &
                ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
            QFile::Permissions{});

  // Another user's key (here: a fresh key folder) cannot open the values: they become empty.
  qputenv("VOXQUILL_KEY_DIR", QFile::encodeName(dir_.filePath(QStringLiteral("other"))));
  const AppCfg foreign = AppCfg::load(path_);
  EXPECT_EQ(foreign.aliyun.api_key, QString());
  EXPECT_EQ(foreign.volcengine.access_token, QString());
  // The model is no secret, so it does not depend on the key and must still be read.
  EXPECT_EQ(foreign.aliyun.model, cfg.aliyun.model);
#endif
}

// A protected value that cannot be opened must become an empty string and never garbage or an
// exception. The three damaged values are a payload of "###", the prefix with nothing after it,
// and a good value with one character changed.
TEST_F(ConfigTest, DamagedProtectedValuesBecomeEmpty) {
  const QString good = protect_secret(QStringLiteral("bd"));
  ASSERT_TRUE(good.startsWith(QString::fromLatin1(SECRET_PREFIX)));
  EXPECT_EQ(unprotect_secret(good), u"bd");
  QString flipped = good;
  // Sets the third character from the end to A, or to B if it is A already. The copy therefore
  // differs from the good value in exactly one place and has the same length.
  flipped[flipped.size() - 3] = flipped.at(flipped.size() - 3) == u'A' ? u'B' : u'A';
  const QString prefix = QString::fromLatin1(SECRET_PREFIX);
  for (const QString& stored : QStringList{prefix + QStringLiteral("###"), prefix, flipped}) {
    EXPECT_EQ(unprotect_secret(stored), QString()) << stored.toStdString();
  }
}

// Follows an unusable file through a load and a save. The comma before the closing brace makes the
// JSON invalid, so load() gives the defaults, and save() then writes these over the file. From
// that moment the .bad copy is the only place where the token still exists.
TEST_F(ConfigTest, UnusableFileIsKeptAsBadBeforeSave) {
  const QByteArray corrupt = "{\"volcengine\": {\"access_token\": \"only-copy\",}";
  write_file(path_, corrupt);
  // No warning is asked for here; the .bad copy must exist after the save all the same.
  AppCfg cfg = AppCfg::load(path_);
  EXPECT_EQ(cfg, AppCfg{});
  cfg.save(path_);
  EXPECT_EQ(read_file(path_ + QStringLiteral(".bad")), corrupt);
  EXPECT_EQ(AppCfg::load(path_), AppCfg{});

  // A usable file is simply replaced; the kept copy stays as it was.
  cfg.ui_state.open_after = false;
  cfg.save(path_);
  EXPECT_EQ(read_file(path_ + QStringLiteral(".bad")), corrupt);
  // Reads the file back to show that the second save took effect and that the file is usable
  // again.
  EXPECT_FALSE(AppCfg::load(path_).ui_state.open_after);
}

// A plain file stands where the folder would have to be, so nothing can be created below it. This
// fails even for root, which a folder without write permission would not do.
TEST_F(ConfigTest, FailedSaveReportsAndLeavesNoFile) {
  write_file(dir_.filePath(QStringLiteral("blocker")), "x");
  const QString inside_file = dir_.filePath(QStringLiteral("blocker/config.json"));
  EXPECT_THROW(AppCfg{}.save(inside_file), ConfigError);
  // Listing the folder, instead of asking for config.json alone, also finds a temporary file that
  // a failed save left there.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{QStringLiteral("blocker")});
}

TEST_F(ConfigTest, LoadAndSaveUseTheWorkingDirectory) {
  const QString old = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir_.path()));
  AppCfg cfg;
  cfg.ui_state.backend_display = QStringLiteral("百度云");
  cfg.save();
  const AppCfg loaded = AppCfg::load();
  // Restored before the checks and before the fixture deletes the folder. The working directory is
  // shared by the whole process: later tests would otherwise run in a deleted folder, and Windows
  // does not delete a directory that is in use as the current one.
  QDir::setCurrent(old);
  EXPECT_TRUE(QFileInfo::exists(path_));
  EXPECT_EQ(loaded, cfg);
}

// Backend names match in any case, as "Tencent" and "BAIDU" show. edge gets no arguments although
// the settings hold a voice for it, and neither do espeak and an empty name.
TEST_F(ConfigTest, KwargsForBackend) {
  AppCfg cfg;
  cfg.aliyun.api_key = QStringLiteral("ak");
  // The values are positional: secret_id, secret_key, region, voice_type. The blanks around the
  // region show that values are handed on untrimmed.
  cfg.tencent = {QStringLiteral("sid"), QStringLiteral("skey"), QStringLiteral(" r "),
                 QStringLiteral("101002")};
  cfg.baidu = {QStringLiteral("app"), QStringLiteral("api"), QStringLiteral("sec")};
  cfg.volcengine.app_id = QStringLiteral("vapp");
  cfg.volcengine.access_token = QStringLiteral("tok");
  // This field is handed on under the key "voice", as is tencent's voice_type, while aliyun's
  // speaker keeps its own name.
  cfg.volcengine.voice_type = QStringLiteral("BV700");

  const struct {
    QString name;
    BackendArgs expected;
  } cases[] = {
      {QStringLiteral("Tencent"),
       {{QStringLiteral("secret_id"), QStringLiteral("sid")},
        {QStringLiteral("secret_key"), QStringLiteral("skey")},
        {QStringLiteral("region"), QStringLiteral(" r ")},
        {QStringLiteral("voice"), QStringLiteral("101002")}}},
      {QStringLiteral("aliyun"),
       {{QStringLiteral("api_key"), QStringLiteral("ak")},
        {QStringLiteral("model"), QStringLiteral("cosyvoice-v1")},
        {QStringLiteral("speaker"), QStringLiteral("longxiaochun")}}},
      {QStringLiteral("BAIDU"),
       {{QStringLiteral("app_id"), QStringLiteral("app")},
        {QStringLiteral("api_key"), QStringLiteral("api")},
        {QStringLiteral("secret_key"), QStringLiteral("sec")}}},
      {QStringLiteral("volcengine"),
       {{QStringLiteral("app_id"), QStringLiteral("vapp")},
        {QStringLiteral("access_token"), QStringLiteral("tok")},
        {QStringLiteral("cluster"), QStringLiteral("volcano_tts")},
        {QStringLiteral("voice"), QStringLiteral("BV700")}}},
      {QStringLiteral("edge"), {}},
      {QStringLiteral("espeak"), {}},
      {QString(), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cfg.kwargs_for_backend(c.name), c.expected) << c.name.toStdString();
  }
}

}  // namespace
}  // namespace vq
