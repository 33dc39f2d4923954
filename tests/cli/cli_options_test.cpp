/*
 * Checks how command-line arguments and the loaded configuration combine into one ParseResult: an
 * ok flag, an error text, the command to run and the RunSnapshot that describes the run. The
 * fixture supplies a temporary input folder and a configuration object; a test changes that
 * object, then calls parse(), which hands both to parse_cli. Configuration values fill the
 * snapshot first and options given on the command line win over them. The tests stop at the parsed
 * result and start no run. Because the configuration is read at the time of the call, a test must
 * set its fields before it parses.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>
#include <functional>

#include "batch/number_settings.h"
#include "cli_options.h"
#include "support/test_util.h"

namespace vq::cli {
namespace {

// GoogleTest builds a new fixture object for each test, so changes to cfg_ and files under dir_
// don't reach another test. Within one test they do persist, and later parse() calls see them.
class CliOptionsTest : public ::testing::Test {
 protected:
  // The input has to exist before anything is parsed: a path that isn't there is refused, as the
  // last row of UsageErrors shows. Nothing else here creates the books folder, so writing a.txt
  // must bring it into being.
  void SetUp() override {
    input_ = dir_.filePath(QStringLiteral("books"));
    test::write_file(QDir(input_).filePath(QStringLiteral("a.txt")), "一句。");
  }
  // Takes the list by value because it prepends to it; the caller's list stays as it was. The
  // program name goes first, as in argv, so tests list only the real arguments. The method is
  // const, so parsing can't change cfg_ between two calls in a test.
  ParseResult parse(QStringList args) const {
    args.prepend(QStringLiteral("voxquill-cli"));
    return parse_cli(args, cfg_);
  }

  // QTemporaryDir deletes the folder and its contents when the fixture is destroyed, so rule and
  // role files written here need no cleanup of their own.
  QTemporaryDir dir_;
  QString input_;
  // Starts with the defaults of AppCfg. Tests that set no field rely on those defaults for the
  // values they expect.
  AppCfg cfg_;
};

TEST_F(CliOptionsTest, DefaultsAreTheWindowsAndTheConfiguredBackend) {
  // The blanks around the value are deliberate: the snapshot must hold BV700 without them, so a
  // configured voice is trimmed on its way in.
  cfg_.volcengine.voice_type = QStringLiteral(" BV700 ");
  const ParseResult r = parse({input_});
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  // Starts from a default RunSnapshot and sets only what should differ, then compares the whole
  // object. A field that parsing fills with something other than its default therefore fails here,
  // even when no line names it.
  RunSnapshot expected;
  expected.input_dir = input_;
  // Without -o the output folder is derived from the input: books gives books_outputs beside it,
  // written with the platform's separators.
  expected.output_dir = QDir::toNativeSeparators(dir_.filePath(QStringLiteral("books_outputs")));
  expected.open_after = false;
  expected.voice_value = QStringLiteral("BV700");
  EXPECT_EQ(r.options.command, Command::Run);
  EXPECT_EQ(r.options.snap, expected);
  // The diagnostic traces only when asked for.
  EXPECT_FALSE(r.options.verbose);
  EXPECT_TRUE(parse({input_, QStringLiteral("--verbose")}).options.verbose);
}

// Gives many options at once and checks where each value lands. Both spellings are covered,
// --backend=VALUE and a value as the next argument. The value -5% begins with a dash and must
// still be read as the value of --volume, not as another option.
TEST_F(CliOptionsTest, EveryOptionReachesTheSnapshot) {
  const ParseResult r = parse({input_,
                               QStringLiteral("-o"),
                               QStringLiteral("out"),
                               QStringLiteral("--backend=百度云"),
                               QStringLiteral("--voice"),
                               QStringLiteral("4"),
                               QStringLiteral("--rate"),
                               QStringLiteral("+10%"),
                               QStringLiteral("--volume"),
                               QStringLiteral("-5%"),
                               QStringLiteral("--max-chars"),
                               QStringLiteral("120.7"),
                               QStringLiteral("--pause-ms"),
                               QStringLiteral("0"),
                               QStringLiteral("--retries"),
                               QStringLiteral("9"),
                               QStringLiteral("--retry-wait-ms"),
                               QStringLiteral("0"),
                               QStringLiteral("--concurrency"),
                               QStringLiteral("8"),
                               QStringLiteral("--video"),
                               QStringLiteral("--size"),
                               QStringLiteral("1280x720"),
                               QStringLiteral("--bg-color"),
                               QStringLiteral("#222222"),
                               QStringLiteral("--font-file"),
                               QStringLiteral("/f/x.ttf"),
                               QStringLiteral("--font-size"),
                               QStringLiteral("60"),
                               QStringLiteral("--color"),
                               QStringLiteral("#FF0000"),
                               QStringLiteral("--outline"),
                               QStringLiteral("2"),
                               QStringLiteral("--outline-color"),
                               QStringLiteral("#00FF00"),
                               QStringLiteral("--margin-v"),
                               QStringLiteral("30"),
                               QStringLiteral("--align"),
                               QStringLiteral("11"),
                               QStringLiteral("--no-box"),
                               QStringLiteral("--box-color"),
                               QStringLiteral("#0000FF"),
                               QStringLiteral("--box-alpha"),
                               QStringLiteral("0"),
                               QStringLiteral("--box-pad"),
                               QStringLiteral("5"),
                               QStringLiteral("--max-lines"),
                               QStringLiteral("3"),
                               QStringLiteral("--open-after")});
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const RunSnapshot& s = r.options.snap;
  // A relative output folder is kept as typed; it isn't made absolute against the working
  // directory.
  EXPECT_EQ(s.output_dir, u"out");
  EXPECT_EQ(s.backend_display, u"百度云");
  EXPECT_EQ(s.voice_value, u"4");
  EXPECT_EQ(s.rate, u"+10%");
  EXPECT_EQ(s.volume, u"-5%");
  // The fraction is cut off, not rounded: 120.7 becomes 120, where rounding would give 121.
  EXPECT_EQ(s.max_chars, 120);  // read as the window reads its number fields
  // Zero is a real setting for the pauses and the retry wait. Code that treats 0 as "not given"
  // would put the default back and fail here.
  EXPECT_EQ(s.pause_ms, 0);
  EXPECT_EQ(s.retry_count, 9);
  EXPECT_EQ(s.retry_wait_ms, 0);
  EXPECT_EQ(s.concurrency, 8);
  EXPECT_TRUE(s.make_video);
  EXPECT_EQ(s.video_w, 1280);
  EXPECT_EQ(s.video_h, 720);
  EXPECT_EQ(s.bg_color, u"#222222");
  EXPECT_EQ(s.fontfile, u"/f/x.ttf");
  EXPECT_EQ(s.sub_fontsize, 60);
  EXPECT_EQ(s.sub_color, u"#FF0000");
  EXPECT_EQ(s.sub_outline, 2);
  EXPECT_EQ(s.sub_outline_color, u"#00FF00");
  EXPECT_EQ(s.sub_margin_v, 30);
  // The option takes a number but the snapshot stores display text, so 11 must arrive as 顶部居中.
  EXPECT_EQ(s.sub_align_display, u"顶部居中");
  EXPECT_FALSE(s.sub_box_enabled);
  EXPECT_EQ(s.sub_box_color, u"#0000FF");
  EXPECT_EQ(s.sub_box_alpha, 0);
  EXPECT_EQ(s.sub_box_pad, 5);
  EXPECT_EQ(s.sub_max_lines, 3);
  EXPECT_TRUE(s.open_after);
}

// Covers how a backend is named and where its voice comes from. An id in either letter case or the
// display name selects the service; --voice wins, then the voice configured for that service, then
// a default for it.
TEST_F(CliOptionsTest, BackendAndVoice) {
  // Clearing the speaker makes the aliyun row depend on the fallback voice longxiaochun. The
  // tencent voice is set so that the first row, which passes no option, has a configured value to
  // find.
  cfg_.aliyun.speaker = QString();
  cfg_.tencent.voice_type = QStringLiteral("101002");
  cfg_.ui_state.backend_display = QStringLiteral("腾讯云");
  // Each row holds the arguments that follow the input, then the expected display name and voice.
  // The 火山/豆包 row expects an empty voice: no voice is set for it in this test, and one from
  // another service must not slip in.
  const struct {
    QStringList args;
    QString display;
    QString voice;
  } cases[] = {
      {{}, QStringLiteral("腾讯云"), QStringLiteral("101002")},
      {{QStringLiteral("--backend"), QStringLiteral("aliyun")},
       QStringLiteral("阿里云"),
       QStringLiteral("longxiaochun")},
      {{QStringLiteral("--backend"), QStringLiteral("BAIDU")},
       QStringLiteral("百度云"),
       QStringLiteral("0")},
      {{QStringLiteral("--backend"), QStringLiteral("espeak")},
       QStringLiteral("离线(eSpeak)"),
       QStringLiteral("cmn")},
      {{QStringLiteral("--backend"), QStringLiteral("火山/豆包")},
       QStringLiteral("火山/豆包"),
       QString()},
      {{QStringLiteral("--backend"), QStringLiteral("edge"), QStringLiteral("--voice"),
        QStringLiteral("zh-CN-YunxiNeural")},
       QStringLiteral("微软Edge(在线)"),
       QStringLiteral("zh-CN-YunxiNeural")},
      {{QStringLiteral("--backend"), QStringLiteral("微软Edge(在线)")},
       QStringLiteral("微软Edge(在线)"),
       QStringLiteral("zh-CN-XiaoxiaoNeural")},
  };
  for (const auto& c : cases) {
    const ParseResult r = parse(QStringList{input_} + c.args);
    ASSERT_TRUE(r.ok) << c.args.join(u' ').toStdString();
    EXPECT_EQ(r.options.snap.backend_display, c.display);
    EXPECT_EQ(r.options.snap.voice_value, c.voice) << c.display.toStdString();
  }

  // A stored backend name that matches no service falls back to 火山/豆包. The same mistake in
  // --backend is refused instead, as UsageErrors checks with "nope".
  cfg_.ui_state.backend_display = QStringLiteral("no such service");
  EXPECT_EQ(parse({input_}).options.snap.backend_display, u"火山/豆包");
}

// The configuration carries a speaker of its own, so the snapshot's voice alone isn't enough:
// cfg_for_run has to carry --voice into the configuration from which the backend arguments are
// built.
TEST_F(CliOptionsTest, VoiceOnTheCommandLineWinsOverTheConfiguredDashScopeSpeaker) {
  cfg_.aliyun.speaker = QStringLiteral("longxiaoxuan");
  const struct {
    QStringList args;
    QString speaker;
  } cases[] = {
      {{QStringLiteral("--backend"), QStringLiteral("aliyun"), QStringLiteral("--voice"),
        QStringLiteral("longxiaomu")},
       QStringLiteral("longxiaomu")},
      {{QStringLiteral("--backend"), QStringLiteral("aliyun")}, QStringLiteral("longxiaoxuan")},
      {{QStringLiteral("--backend"), QStringLiteral("tencent"), QStringLiteral("--voice"),
        QStringLiteral("101001")},
       QStringLiteral("longxiaoxuan")},
  };
  for (const auto& c : cases) {
    const ParseResult r = parse(QStringList{input_} + c.args);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // Asks for the aliyun arguments even when the run uses tencent. That is how the third row
    // shows that a tencent voice, 101001, doesn't overwrite the aliyun speaker longxiaoxuan.
    const BackendArgs args =
        cfg_for_run(r.options, cfg_).kwargs_for_backend(QStringLiteral("aliyun"));
    EXPECT_EQ(args.value(QStringLiteral("speaker")), c.speaker) << c.args.join(u' ').toStdString();
  }
}

TEST_F(CliOptionsTest, UsageErrors) {
  // Each row is a full argument list, and apart from the empty one and the last it has just one
  // thing wrong. For --concurrency, 0 and 17 sit directly outside the range 1-16. The subtitle
  // list "," splits into nothing usable, and "srt,txt" fails as a whole although srt is valid.
  // --box with --no-box is a contradiction, so neither wins by order.
  const QStringList cases[] = {
      {},
      {input_, QStringLiteral("extra")},
      {input_, QStringLiteral("--frobnicate")},
      {input_, QStringLiteral("--backend"), QStringLiteral("nope")},
      {input_, QStringLiteral("--max-chars"), QStringLiteral("abc")},
      {input_, QStringLiteral("--retries"), QString()},
      {input_, QStringLiteral("--size"), QStringLiteral("1280")},
      {input_, QStringLiteral("--align"), QStringLiteral("左上")},
      {input_, QStringLiteral("--box"), QStringLiteral("--no-box")},
      {input_, QStringLiteral("--pause-ms")},
      {input_, QStringLiteral("--concurrency"), QStringLiteral("0")},
      {input_, QStringLiteral("--concurrency"), QStringLiteral("17")},
      {input_, QStringLiteral("--max-lines"), QStringLiteral("0")},
      {input_, QStringLiteral("--max-lines"), QStringLiteral("5")},
      {input_, QStringLiteral("--subs"), QStringLiteral("srt,txt")},
      {input_, QStringLiteral("--subs"), QStringLiteral(",")},
      {input_, QStringLiteral("--highlight-color"), QStringLiteral("gold")},
      {dir_.filePath(QStringLiteral("missing"))},  // no output folder to suggest
  };
  for (const QStringList& args : cases) {
    const ParseResult r = parse(args);
    EXPECT_FALSE(r.ok) << args.join(u' ').toStdString();
    // A refusal has to say something: ok being false with an empty message would leave the user
    // without a reason.
    EXPECT_FALSE(r.error.isEmpty());
  }
  // --help is given without an input and must still select its command, so it can't depend on the
  // checks that refuse an empty command line.
  EXPECT_EQ(parse({QStringLiteral("--help")}).options.command, Command::Help);
  EXPECT_EQ(parse({input_, QStringLiteral("--preview")}).options.command, Command::Preview);
  for (const QString& name : {QStringLiteral("--backend"), QStringLiteral("--box-pad"),
                              QStringLiteral("--preview"), QStringLiteral("--open-after")}) {
    EXPECT_TRUE(help_text().contains(name)) << name.toStdString();
  }
}

TEST_F(CliOptionsTest, VideoBackgroundMusicAndEncodingFromConfigThenOptions) {
  // video_bg decides which of the stored paths counts. With "folder" only bg_folder is filled, and
  // the stored picture path must stay out of the snapshot.
  cfg_.ui_state.video_bg = QStringLiteral("folder");
  cfg_.ui_state.video_bg_folder = QStringLiteral("/pics");
  cfg_.ui_state.video_bg_image = QStringLiteral("/unused.png");
  // Upper case on purpose: the stored fit is matched without regard to case and arrives as blur.
  cfg_.ui_state.video_bg_fit = QStringLiteral("BLUR");
  cfg_.ui_state.video_bgm = QStringLiteral("/m/a.mp3");
  cfg_.ui_state.video_bgm_db = -12;
  cfg_.ui_state.video_bgm_in_mp3 = true;
  cfg_.ui_state.video_encoding = QStringLiteral("nonsense");  // read leniently: the default
  cfg_.ui_state.video_title_card = QStringLiteral("标题");
  const RunSnapshot saved = parse({input_}).options.snap;
  EXPECT_EQ(saved.bg_folder, u"/pics");
  EXPECT_TRUE(saved.bg_image.isEmpty() && saved.bg_video.isEmpty());
  EXPECT_EQ(saved.bg_fit, u"blur");
  EXPECT_EQ(saved.bgm, u"/m/a.mp3");
  EXPECT_EQ(saved.bgm_db, -12);
  EXPECT_TRUE(saved.bgm_in_mp3);
  EXPECT_EQ(saved.video_encoding, u"balanced");
  EXPECT_EQ(saved.title_card, u"标题");

  // Replaces the stored choices one by one. Blanks around the video path are trimmed, "--bgm="
  // passes an explicitly empty value, and -30 must be read as a value despite its dash. Choosing a
  // video also has to drop the stored folder, since the snapshot holds one background at a time.
  const ParseResult r =
      parse({input_, QStringLiteral("--bg-video"), QStringLiteral(" /v/c.mov "),
             QStringLiteral("--bg-fit"), QStringLiteral("cover"), QStringLiteral("--bgm="),
             QStringLiteral("--bgm-db"), QStringLiteral("-30"), QStringLiteral("--no-bgm-in-mp3"),
             QStringLiteral("--video-encoding"), QStringLiteral("fast"),
             QStringLiteral("--title-card"), QStringLiteral("第二课")});
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const RunSnapshot& s = r.options.snap;
  EXPECT_EQ(s.bg_video, u"/v/c.mov");
  EXPECT_TRUE(s.bg_folder.isEmpty() && s.bg_image.isEmpty()) << "one background at a time";
  EXPECT_EQ(s.bg_fit, u"cover");
  EXPECT_TRUE(s.bgm.isEmpty()) << "an empty file turns the music off";
  EXPECT_EQ(s.bgm_db, -30);
  EXPECT_FALSE(s.bgm_in_mp3);
  EXPECT_EQ(s.video_encoding, u"fast");
  EXPECT_EQ(s.title_card, u"第二课");
  // An empty picture leaves the solid colour.
  EXPECT_TRUE(parse({input_, QStringLiteral("--bg-image=")}).options.snap.bg_folder.isEmpty());

  // Names that the configuration would read leniently are errors here: "nonsense" as a stored
  // encoding gives balanced, while --video-encoding best is refused. Two backgrounds in one
  // command are refused too, rather than letting the later one win.
  const QStringList bad[] = {
      {input_, QStringLiteral("--bg-image"), QStringLiteral("a.png"), QStringLiteral("--bg-video"),
       QStringLiteral("b.mp4")},
      {input_, QStringLiteral("--bg-fit"), QStringLiteral("stretch")},
      {input_, QStringLiteral("--bgm-db"), QStringLiteral("-61")},
      {input_, QStringLiteral("--bgm-db"), QStringLiteral("loud")},
      {input_, QStringLiteral("--video-encoding"), QStringLiteral("best")},
      {input_, QStringLiteral("--bgm-in-mp3"), QStringLiteral("--no-bgm-in-mp3")},
  };
  for (const QStringList& args : bad) {
    const ParseResult failed = parse(args);
    EXPECT_FALSE(failed.ok) << args.join(u' ').toStdString();
    // The message must contain an option name, so the user can tell which argument to correct.
    EXPECT_TRUE(failed.error.contains(u"--")) << failed.error.toStdString();
  }
  for (const char* name : {"--bg-image", "--bg-video", "--bg-folder", "--bg-fit", "--bgm",
                           "--bgm-db", "--bgm-in-mp3", "--video-encoding", "--title-card"}) {
    EXPECT_TRUE(help_text().contains(QLatin1String(name))) << name;
  }
}

// The command line refuses what the window refuses: every number option against its row of
// the shared table.
TEST_F(CliOptionsTest, NumbersOutsideTheWindowsRangesAreRefused) {
  // What an accepted value became in the snapshot, as the option's text.
  const auto taken = [](const NumberSetting& setting, const RunSnapshot& s) -> QString {
    // Most rows can name their snapshot field through a pointer to member, which is read directly.
    // Rows without one are told apart by key, and the last return takes whatever is left as the
    // true peak. A new row with an option but no field needs its own branch before that return.
    if (setting.field) return QString::number(s.*setting.field);
    const QString key = QLatin1String(setting.key);
    if (key == u"rate") return s.rate;
    if (key == u"volume") return s.volume;
    // The loudness is optional, and 1 stands for "not set". AudiobookOptionsOverConfig accepts -16
    // and refuses 0, so 1 lies above the accepted range and can't be mistaken for one of its
    // limits.
    if (key == u"loudness_lufs") return QString::number(s.loudness_lufs.value_or(1));
    return QString::number(s.true_peak_dbtp);
  };
  for (const NumberSetting& setting : NUMBER_SETTINGS) {
    // A setting without an option name can't be given on the command line, so there is nothing to
    // check for it here.
    if (!setting.option) continue;
    const QString name = QStringLiteral("--") + QLatin1String(setting.option);
    // Tries one step beyond each end of the range. For --concurrency, with 1-16, these are 0 and
    // 17.
    for (const double bad : {setting.from - 1, setting.to + 1}) {
      const ParseResult r = parse({input_, name, QString::number(bad)});
      EXPECT_FALSE(r.ok) << setting.option << " " << bad;
      // The three-argument arg() fills all markers in a single pass. A percent sign inside the
      // range text, as in -50%-+100%, is therefore not read again as a marker.
      EXPECT_EQ(r.error, QStringLiteral("%1 needs %2, got: %3")
                             .arg(name, option_range_text(setting), QString::number(bad)));
    }
    // Both ends belong to the range. The text must also come through unchanged: an accepted rate
    // or volume is expected as the bare number that was typed, with no plus or percent sign added.
    for (const double good : {setting.from, setting.to}) {
      const ParseResult r = parse({input_, name, QString::number(good)});
      ASSERT_TRUE(r.ok) << setting.option << " " << good;
      EXPECT_EQ(taken(setting, r.options.snap), QString::number(good)) << setting.option;
    }
    // The help must show the same range text as the error message, so changing a limit in the
    // table can't leave the help behind.
    EXPECT_TRUE(help_text().contains(option_range_text(setting))) << setting.option;
  }
  // The loop builds its expected text with option_range_text, the helper the help text is also
  // checked against. These literal messages pin the wording itself, so a mistake in that helper
  // shows up here.
  EXPECT_EQ(parse({input_, QStringLiteral("--concurrency"), QStringLiteral("17")}).error,
            QStringLiteral("--concurrency needs 1-16, got: 17"));
  // One bad side refuses the whole size: 1080 is within 16-4096, but 9000 is not.
  EXPECT_EQ(parse({input_, QStringLiteral("--size"), QStringLiteral("1080x9000")}).error,
            QStringLiteral("--size needs 16-4096 for each side, got: 1080x9000"));
  // Short pieces are fine; the rate and volume are checked, not only passed on.
  EXPECT_EQ(
      parse({input_, QStringLiteral("--max-chars"), QStringLiteral("12")}).options.snap.max_chars,
      12);
  // Text that isn't a number gets a message of its own, without the range.
  EXPECT_EQ(parse({input_, QStringLiteral("--rate"), QStringLiteral("abc")}).error,
            QStringLiteral("--rate needs a number, got: abc"));
  // The message repeats the value as typed, with its sign and percent, not the number read from
  // it.
  EXPECT_EQ(parse({input_, QStringLiteral("--volume"), QStringLiteral("+500%")}).error,
            QStringLiteral("--volume needs -50%-+100%, got: +500%"));
}

// First checks that the audiobook settings of the configuration reach the snapshot by themselves,
// then that options replace them. Here --no-chapters switches chapters off even though the
// configuration asks for split chapters.
TEST_F(CliOptionsTest, AudiobookOptionsOverConfig) {
  cfg_.audiobook.chapter_pattern = QStringLiteral("^卷");
  cfg_.audiobook.loudness_lufs = -18.0;
  cfg_.audiobook.split_chapters = true;
  const RunSnapshot from_config = parse({input_}).options.snap;
  EXPECT_EQ(from_config.chapter_pattern, QStringLiteral("^卷"));
  // loudness_lufs is a std::optional, and comparing it with a number is false when it is empty.
  // The check therefore covers both that a loudness was set and what it is.
  EXPECT_EQ(from_config.loudness_lufs, -18.0);
  EXPECT_TRUE(from_config.split_chapters);
  EXPECT_FALSE(from_config.output_m4b);

  const ParseResult r = parse({input_,
                               QStringLiteral("--no-chapters"),
                               QStringLiteral("--chapter-pattern"),
                               QStringLiteral("^Episode \\d+"),
                               QStringLiteral("--chapter-pause-ms"),
                               QStringLiteral("1500"),
                               QStringLiteral("--title"),
                               QStringLiteral(" 书 "),
                               QStringLiteral("--author"),
                               QStringLiteral("某人"),
                               QStringLiteral("--cover"),
                               QStringLiteral("c.png"),
                               QStringLiteral("--m4b"),
                               QStringLiteral("--m4b-bitrate"),
                               QStringLiteral("128"),
                               QStringLiteral("--loudness"),
                               QStringLiteral("-16"),
                               QStringLiteral("--true-peak"),
                               QStringLiteral("-1"),
                               QStringLiteral("--head-silence-ms"),
                               QStringLiteral("500"),
                               QStringLiteral("--tail-silence-ms"),
                               QStringLiteral("2000")});
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const RunSnapshot& s = r.options.snap;
  EXPECT_FALSE(s.chapters);
  EXPECT_EQ(s.chapter_pattern, QStringLiteral("^Episode \\d+"));
  EXPECT_EQ(s.chapter_pause_ms, 1500);
  // The blanks around the title given as " 书 " are trimmed.
  EXPECT_EQ(s.book_title, QStringLiteral("书"));
  EXPECT_EQ(s.book_author, QStringLiteral("某人"));
  EXPECT_EQ(s.cover_file, QStringLiteral("c.png"));
  EXPECT_TRUE(s.output_m4b);
  EXPECT_EQ(s.m4b_kbps, 128);
  EXPECT_EQ(s.loudness_lufs, -16.0);
  EXPECT_EQ(s.true_peak_dbtp, -1.0);
  EXPECT_EQ(s.head_silence_ms, 500);
  EXPECT_EQ(s.tail_silence_ms, 2000);

  // These rows leave out the input, which the loop below puts in front. A bitrate is refused for
  // being 80 although it is a proper number, while 128 was accepted above. The pattern "(第" is an
  // invalid regular expression because its group is never closed.
  const QStringList bad[] = {
      {QStringLiteral("--chapter-pattern"), QStringLiteral("(第")},
      {QStringLiteral("--m4b-bitrate"), QStringLiteral("80")},
      {QStringLiteral("--loudness"), QStringLiteral("loud")},
      {QStringLiteral("--loudness"), QStringLiteral("0")},
      {QStringLiteral("--true-peak"), QStringLiteral("3")},
      {QStringLiteral("--head-silence-ms"), QStringLiteral("-1")},
  };
  for (const QStringList& args : bad) {
    const ParseResult refused = parse(QStringList{input_} + args);
    EXPECT_FALSE(refused.ok) << args.join(u' ').toStdString();
  }
  // A bad pattern must fail while parsing, and the message passes on the reason, here the missing
  // closing parenthesis, instead of only saying that the pattern is wrong.
  EXPECT_TRUE(parse({input_, QStringLiteral("--chapter-pattern"), QStringLiteral("(第")})
                  .error.contains(QStringLiteral("缺少右括号")));
  for (const char* name :
       {"--m4b", "--split-chapters", "--loudness", "--true-peak", "--cover", "--title", "--author",
        "--no-chapters", "--chapter-pattern", "--chapter-pause-ms", "--head-silence-ms",
        "--tail-silence-ms", "--m4b-bitrate"}) {
    EXPECT_TRUE(help_text().contains(QLatin1String(name))) << name;
  }
}

// The unit after --read-along is optional, which makes the next argument ambiguous. It counts as
// the unit when it is a unit name such as word; otherwise it stays an ordinary argument.
TEST_F(CliOptionsTest, ReadAlongTakesItsUnitOnlyWhenOneFollows) {
  // "on" is whether the read-along output is wanted, "words" whether it goes word by word. Without
  // a unit the expected choice is sentences, so "words" is false.
  const struct {
    QStringList args;
    bool on;
    bool words;
  } cases[] = {
      {{}, false, false},
      {{QStringLiteral("--read-along")}, true, false},
      {{QStringLiteral("--read-along"), QStringLiteral("word")}, true, true},
      {{QStringLiteral("--read-along=sentence")}, true, false},
      // Before INPUT, alone: INPUT stays the input.
      {{QStringLiteral("--m4b"), QStringLiteral("--read-along")}, true, false},
  };
  for (const auto& c : cases) {
    // The option last and first, so that INPUT follows it once.
    for (const bool input_first : {true, false}) {
      // With the option first, a bare --read-along is directly followed by the input path. The
      // path must not be swallowed as a unit, which the input_dir check below confirms. In the
      // "word" row the unit is taken and the path after it is still the input.
      const QStringList args =
          input_first ? QStringList{input_} + c.args : c.args + QStringList{input_};
      const ParseResult r = parse(args);
      ASSERT_TRUE(r.ok) << args.join(u' ').toStdString() << ": " << r.error.toStdString();
      EXPECT_EQ(r.options.snap.input_dir, input_);
      EXPECT_EQ(r.options.snap.output_read_along, c.on) << args.join(u' ').toStdString();
      EXPECT_EQ(r.options.snap.read_along_words, c.words) << args.join(u' ').toStdString();
    }
  }
  // With an equals sign the value plainly belongs to the option, so an unknown unit is an error
  // and not a possible input.
  EXPECT_EQ(parse({input_, QStringLiteral("--read-along=page")}).error,
            QStringLiteral("--read-along takes sentence or word, got: page"));
  cfg_.audiobook.output_read_along = true;
  cfg_.audiobook.read_along_unit = QStringLiteral("word");
  const RunSnapshot from_config = parse({input_}).options.snap;
  EXPECT_TRUE(from_config.output_read_along && from_config.read_along_words);
  // An explicit "sentence" has to undo the configured "word". Treating it the same as no unit
  // given would leave the stored choice in force.
  EXPECT_FALSE(parse({input_, QStringLiteral("--read-along"), QStringLiteral("sentence")})
                   .options.snap.read_along_words);
}

TEST_F(CliOptionsTest, MaxLinesFromConfigUnlessGiven) {
  cfg_.ui_state.sub_max_lines = 3;
  EXPECT_EQ(parse({input_}).options.snap.sub_max_lines, 3);
  EXPECT_EQ(parse({input_, QStringLiteral("--max-lines"), QStringLiteral("1")})
                .options.snap.sub_max_lines,
            1);
}

TEST_F(CliOptionsTest, SubtitleFilesAndKaraoke) {
  // With neither options nor stored choices, only the SRT is written, and screens and karaoke are
  // off.
  const RunSnapshot plain = parse({input_}).options.snap;
  EXPECT_EQ(plain.subtitle_formats, QStringList{QStringLiteral("srt")});
  EXPECT_FALSE(plain.srt_screens);
  EXPECT_FALSE(plain.sub_karaoke);
  EXPECT_EQ(plain.sub_highlight_color, u"#FFD700");

  // The list is untidy on purpose: mixed case, a blank after a comma and a different order. The
  // colour comes without its leading #, which must be added while the letters keep their case.
  const RunSnapshot all =
      parse({input_, QStringLiteral("--subs"), QStringLiteral("json,LRC, ass,vtt,srt"),
             QStringLiteral("--srt-screens"), QStringLiteral("--karaoke"),
             QStringLiteral("--highlight-color"), QStringLiteral("00ff00")})
          .options.snap;
  // The formats come out in a fixed order, whatever order they were typed in: json,LRC,
  // ass,vtt,srt becomes srt, vtt, ass, lrc, json.
  EXPECT_EQ(all.subtitle_formats,
            (QStringList{QStringLiteral("srt"), QStringLiteral("vtt"), QStringLiteral("ass"),
                         QStringLiteral("lrc"), QStringLiteral("json")}));
  EXPECT_TRUE(all.srt_screens);
  EXPECT_TRUE(all.sub_karaoke);
  EXPECT_EQ(all.sub_highlight_color, u"#00ff00");

  // config.json's choices hold unless the command line says otherwise; a stored list with a
  // name that is no format falls back to the SRT.
  cfg_.ui_state.subtitle_formats = {QStringLiteral("vtt")};
  cfg_.ui_state.sub_karaoke = true;
  cfg_.ui_state.sub_highlight_color = QStringLiteral("#FF0000");
  const RunSnapshot configured = parse({input_}).options.snap;
  EXPECT_EQ(configured.subtitle_formats, QStringList{QStringLiteral("vtt")});
  EXPECT_TRUE(configured.sub_karaoke);
  EXPECT_EQ(configured.sub_highlight_color, u"#FF0000");
  cfg_.ui_state.subtitle_formats = {QStringLiteral("doc")};
  EXPECT_EQ(parse({input_}).options.snap.subtitle_formats, QStringList{QStringLiteral("srt")});
}

TEST_F(CliOptionsTest, CacheOptions) {
  cfg_.synthesis.cache_max_mb = 300;
  // --clear-cache alone is a complete command and needs no input. Together with an input it stays
  // a normal run that also has clear_cache set. It doesn't switch the cache off for that run; only
  // --no-cache does.
  const struct {
    QStringList args;
    Command command;
    bool clear_cache;
    bool use_cache;
  } cases[] = {
      {{input_}, Command::Run, false, true},
      {{input_, QStringLiteral("--no-cache")}, Command::Run, false, false},
      {{QStringLiteral("--clear-cache")}, Command::ClearCache, true, true},
      {{input_, QStringLiteral("--clear-cache")}, Command::Run, true, true},
  };
  for (const auto& c : cases) {
    const ParseResult r = parse(c.args);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.options.command, c.command);
    EXPECT_EQ(r.options.clear_cache, c.clear_cache);
    // The cache settings in the snapshot are compared for runs only, so the use_cache column has
    // no effect in the ClearCache row.
    if (c.command != Command::Run) continue;
    EXPECT_EQ(r.options.snap.use_cache, c.use_cache);
    EXPECT_EQ(r.options.snap.cache_max_mb, 300);  // from config.json
  }
}

TEST_F(CliOptionsTest, SayAndPronunciations) {
  cfg_.pronunciations = {{QStringLiteral("Qt"), QStringLiteral("cute"), false}};
  const QString rules = dir_.filePath(QStringLiteral("rules.txt"));
  // The file holds one rule per line, the written form before the equals sign and the spoken form
  // after it. The parsed rule has false as its third field, as the configured one does.
  test::write_file(rules, "重庆=崇庆\n");

  // With --say there is no input folder, and -o names the audio file itself: it arrives in
  // say_output. The backend and pronunciation options apply as they do for a run.
  ParseResult r = parse({QStringLiteral("--say"), QStringLiteral("你好"), QStringLiteral("-o"),
                         QStringLiteral("a.mp3"), QStringLiteral("--backend"),
                         QStringLiteral("espeak"), QStringLiteral("--pronunciations"), rules});
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(r.options.command, Command::Say);
  EXPECT_EQ(r.options.say_text, QStringLiteral("你好"));
  EXPECT_EQ(r.options.say_output, QStringLiteral("a.mp3"));
  EXPECT_EQ(r.options.snap.backend_display, QStringLiteral("离线(eSpeak)"));
  const QList<PronunciationRule> both = {{QStringLiteral("Qt"), QStringLiteral("cute"), false},
                                         {QStringLiteral("重庆"), QStringLiteral("崇庆"), false}};
  EXPECT_EQ(r.options.snap.pronunciations, both);  // the file's rules follow config.json's

  // Without the option only the configured rule is left. The rules read from the file belonged to
  // the earlier result and were not added to the configuration.
  r = parse({input_});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.options.snap.pronunciations, both.mid(0, 1));

  // The second column is a part of the message that must appear. --say requires -o and a text that
  // isn't blank, and it excludes an input. A rules file that can't be read is refused at parsing,
  // before any work starts.
  const struct {
    QStringList args;
    QString error_part;
  } errors[] = {
      {{QStringLiteral("--say"), QStringLiteral("你好")}, QStringLiteral("-o")},
      {{QStringLiteral("--say"), QStringLiteral(" "), QStringLiteral("-o"),
        QStringLiteral("a.mp3")},
       QStringLiteral("needs a text")},
      {{QStringLiteral("--say"), QStringLiteral("你好"), QStringLiteral("-o"),
        QStringLiteral("a.mp3"), input_},
       QStringLiteral("unexpected argument")},
      {{input_, QStringLiteral("--pronunciations"), dir_.filePath(QStringLiteral("none.txt"))},
       QStringLiteral("无法读取读音规则文件")},
  };
  for (const auto& c : errors) {
    r = parse(c.args);
    EXPECT_FALSE(r.ok) << c.args.join(u' ').toStdString();
    EXPECT_TRUE(r.error.contains(c.error_part)) << r.error.toStdString();
  }
}

TEST_F(CliOptionsTest, RolesPausesAndTheEstimate) {
  cfg_.roles = {{QStringLiteral("小明"), QStringLiteral("espeak"), QStringLiteral("cmn")},
                {QStringLiteral("旁白"), QStringLiteral("espeak"), QStringLiteral("en")}};
  cfg_.role_options.only_configured = true;
  // The two values arrive as pause_ms and clause_pause_ms, in that order.
  cfg_.pauses = {300, 100};
  const QString roles = dir_.filePath(QStringLiteral("roles.txt"));
  // Gives a role that is also configured, with a different backend and voice. The line names a
  // rate but no volume, so the volume must be filled in as +0%.
  test::write_file(roles, "小明=edge:zh-CN-YunxiNeural:+10%\n");

  ParseResult r = parse({input_});
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(r.options.snap.roles, cfg_.roles);
  EXPECT_TRUE(r.options.snap.only_configured_roles);
  EXPECT_FALSE(r.options.snap.speaker_names || r.options.snap.quoted_dialogue);
  EXPECT_EQ(r.options.snap.pause_ms, 300);
  EXPECT_EQ(r.options.snap.clause_pause_ms, 100);

  // --dialogue-voice does two things: it sets the voice and turns quoted_dialogue on, which has no
  // option of its own here. The service may be given by display name, but 百度云 is stored as its id,
  // baidu.
  r = parse({input_, QStringLiteral("--roles"), roles, QStringLiteral("--speaker-names"),
             QStringLiteral("--dialogue-voice"), QStringLiteral("百度云:3"),
             QStringLiteral("--clause-pause-ms"), QStringLiteral("50"),
             QStringLiteral("--estimate")});
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  // This reference points into r, so r must not be assigned again while s is still being read.
  const RunSnapshot& s = r.options.snap;
  EXPECT_EQ(r.options.command, Command::Estimate);
  // Roles from the file are merged by name. 小明 is replaced in its place in the list, and 旁白, which
  // the file doesn't mention, keeps its configured entry.
  EXPECT_EQ(s.roles, (QList<RoleVoice>{{QStringLiteral("小明"), QStringLiteral("edge"),
                                        QStringLiteral("zh-CN-YunxiNeural"), QStringLiteral("+10%"),
                                        QStringLiteral("+0%")},
                                       cfg_.roles.at(1)}));
  EXPECT_TRUE(s.speaker_names && s.quoted_dialogue);
  // The dialogue voice is a RoleVoice without a role name. Rate and volume were not given, so both
  // are +0%.
  EXPECT_EQ(s.dialogue_voice, (RoleVoice{QString(), QStringLiteral("baidu"), QStringLiteral("3"),
                                         QStringLiteral("+0%"), QStringLiteral("+0%")}));
  EXPECT_EQ(s.clause_pause_ms, 50);

  // Whole messages are compared here, not parts. "edge" alone lacks a voice, and "tencent:xiaoyu"
  // has the right form but names a voice that service doesn't have, so the voice is checked
  // against its service while parsing. The path in the last message uses native separators.
  const struct {
    QStringList args;
    QString error;
  } bad[] = {
      {{input_, QStringLiteral("--dialogue-voice"), QStringLiteral("edge")},
       QStringLiteral("--dialogue-voice: 应为 服务:音色[:语速[:音量]]：edge")},
      {{input_, QStringLiteral("--dialogue-voice"), QStringLiteral("tencent:xiaoyu")},
       QStringLiteral("--dialogue-voice: 腾讯云 没有音色 xiaoyu")},
      {{input_, QStringLiteral("--clause-pause-ms"), QStringLiteral("abc")},
       QStringLiteral("--clause-pause-ms needs a number, got: abc")},
      {{input_, QStringLiteral("--roles"), dir_.filePath(QStringLiteral("none.txt"))},
       QStringLiteral("无法读取角色文件 %1：文件不存在")
           .arg(QDir::toNativeSeparators(dir_.filePath(QStringLiteral("none.txt"))))},
  };
  for (const auto& c : bad) {
    const ParseResult e = parse(c.args);
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(e.error, c.error);
  }
  for (const char* name : {"--roles", "--dialogue-voice", "--speaker-names",
                           "--only-configured-roles", "--clause-pause-ms", "--estimate"}) {
    EXPECT_TRUE(help_text().contains(QLatin1String(name))) << name;
  }
}

}  // namespace
}  // namespace vq::cli
