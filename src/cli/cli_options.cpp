/*
 * Turns the command line and the loaded config.json into one CliOptions holding the snapshot of
 * the run. The option table feeds add_options, which fills the parser for both help_text and
 * parse_cli. parse_cli settles help, version, the voice list and a lone cache clearing first, then
 * fills the snapshot in layers: configured values, then the options that were given. The helpers
 * for audiobook, role and number settings return an error text or nothing, and the first error
 * ends the parse.
 */
#include "cli_options.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <algorithm>
#include <optional>

#include "batch/batch_runner.h"
#include "batch/number_settings.h"
#include "batch/role_table.h"
#include "batch/video_settings.h"
#include "common/value_reading.h"
#include "config/voice_options.h"
#include "publish/m4b_writer.h"
#include "publish/subtitle_files.h"
#include "text/chapters.h"
#include "tts/factory.h"

namespace vq::cli {

namespace {

// One row gives an option its registration, its help and its kind. Names are read as Latin-1 and
// help texts as UTF-8, so Chinese belongs in the help and not in a name.
struct OptionInfo {
  const char* name;
  const char* value;  // nullptr for a flag
  const char* help;
};

// Option names are part of the command line's contract: scripts call them.
constexpr OptionInfo kOptions[] = {
    {"output", "OUTPUT",
     "Output folder. Default: <name>_outputs beside INPUT. With --say: the MP3 file."},
    {"backend", "NAME",
     "Speech service: a key (volcengine, aliyun, baidu, tencent, edge, espeak) or a display name "
     "(火山/豆包, 阿里云, 百度云, 腾讯云, 微软Edge(在线), 离线(eSpeak)). Default: backend_display "
     "of "
     "config.json."},
    {"voice", "VOICE", "Voice code. Default: the configured voice, else the service's default."},
    {"rate", "RATE", "Speaking rate, e.g. +10% or -20%. Default: +0%."},
    {"volume", "VOLUME", "Volume, e.g. +0%. Default: +0%."},
    {"max-chars", "N", "Maximum characters per spoken piece. Default: 400."},
    {"pause-ms", "MS",
     "Pause after each sentence (句末停顿). Default: pauses.sentence_ms of config.json, else 200."},
    {"clause-pause-ms", "MS",
     "Pause after a piece of a line too long to speak at once, cut at a comma or semicolon "
     "(分句停顿). Default: pauses.clause_ms of config.json, else 200."},
    {"retries", "N", "Further attempts after a failed one. Default: 2."},
    {"retry-wait-ms", "MS", "Wait before each further attempt. Default: 800."},
    {"concurrency", "N",
     "Requests in flight per file, 1-16 (the offline engine always takes one). Default: "
     "config.json's synthesis.concurrency, else 4."},
    {"video", nullptr, "Also render <stem>_subtitled.mp4 with burned-in subtitles."},
    {"size", "WxH", "Video size in pixels. Default: 1080x1920."},
    {"bg-color", "#RRGGBB", "Video background colour. Default: #111111."},
    {"font-file", "FILE", "Subtitle font file (.ttf); its folder is given to the renderer."},
    {"font-size", "N", "Subtitle font size. Default: 48."},
    {"color", "#RRGGBB", "Subtitle colour. Default: #FFFFFF."},
    {"outline", "PX", "Outline width. Default: 3."},
    {"outline-color", "#RRGGBB", "Outline colour. Default: #000000."},
    {"margin-v", "PX", "Bottom margin. Default: 60."},
    {"align", "ALIGN",
     "Alignment: 底部居中 (2), 底部居左 (1), 底部居右 (3), 中部居中 (8), 顶部居中 (11); the text "
     "or its code. Default: 底部居中."},
    {"box", nullptr, "Background box behind the subtitles (default)."},
    {"no-box", nullptr, "Outlined subtitles without a box."},
    {"box-color", "#RRGGBB", "Box colour. Default: #000000."},
    {"box-alpha", "PERCENT", "Box transparency, 0 opaque to 100 invisible. Default: 40."},
    {"box-pad", "PX", "Space between the letters and the box edge. Default: 8."},
    {"max-lines", "N",
     "Subtitle lines shown at once, 1-4; a longer cue becomes several screens. Default: "
     "sub_max_lines in config.json, else 2."},
    {"subs", "LIST",
     "Subtitle files to write: a comma list of srt, vtt, ass, lrc and json (<stem>.srt, .vtt, "
     ".ass, .lrc, .words.json). Default: subtitle_formats in config.json, else srt."},
    {"srt-screens", nullptr,
     "Write the SRT with one cue per screen, as the video shows them, instead of one per "
     "sentence."},
    {"karaoke", nullptr, "Highlight each word as it is spoken, in the video and the ASS file."},
    {"highlight-color", "#RRGGBB",
     "Karaoke highlight colour. Default: sub_highlight_color in config.json, else #FFD700."},
    // The video's background, music, encoder and title card; defaults from config.json's
    // ui_state, as the window left them.
    {"bg-image", "FILE",
     "Video background picture. An empty FILE leaves the solid colour. Default: the background "
     "saved in config.json."},
    {"bg-video", "FILE", "Video background clip, looped and muted."},
    {"bg-folder", "DIR",
     "Video background: the pictures of DIR in name order, one per chapter, else one per group "
     "of screens."},
    {"bg-fit", "cover|blur",
     "How a picture or clip of another shape fills the frame: cover crops it to fill (default), "
     "blur shows it whole on a blurred, darkened copy of itself."},
    {"bgm", "FILE",
     "Background music under the narration, looped with 2 s fades, dipped while the voice "
     "speaks. An empty FILE turns it off."},
    {"bgm-db", "DB",
     "Music level between sentences against the narration, -60 to 20. Default: -20."},
    {"bgm-in-audio", nullptr,
     "Mix the music into the audio files too (背景音乐也混入音频文件; by default only the video "
     "has it). Also --bgm-in-mp3."},
    {"no-bgm-in-audio", nullptr, "Keep the audio files narration only. Also --no-bgm-in-mp3."},
    {"video-encoding", "fast|balanced|high",
     "Video encoder effort: fast, balanced (default; a still background renders many times "
     "faster than real time) or high (slower, for editing)."},
    {"title-card", "TEXT", "A title shown large over the background for the first 3 seconds."},
    {"open-after", nullptr, "Open the output folder when the run ends (the PNG after --preview)."},
    {"no-config", nullptr,
     "Ignore config.json: no saved service, voice, credentials, music, subtitle files or other "
     "settings of the window. Without it the program names the settings config.json gave."},
    {"verbose", nullptr, "Also print the diagnostic trace below each failure message."},
    {"wait-lock", nullptr,
     "When another run is writing to the output folder, wait for it to end instead of stopping "
     "at once."},
    {"no-cache", nullptr,
     "Request every clip from the service; neither read nor fill the clip cache."},
    {"clear-cache", nullptr,
     "Empty the clip cache (the clips kept so that nothing is paid for twice). Alone it exits; "
     "with INPUT the run follows on an empty cache."},
    {"pronunciations", "FILE",
     "Add the pronunciation rules of FILE (UTF-8, one written=spoken per line, # comments, "
     "/regex/=spoken) to those of config.json for this run. The services hear the rewritten "
     "text; subtitles keep the original."},
    {"chapter-pattern", "REGEX",
     "Own chapter rule: a regular expression; every line it matches is a heading. Replaces the "
     "built-in rules (第…章/节/卷/回/集/部/篇, 序章, 楔子, 番外, 后记..., Chapter N, Part N, "
     "Markdown # and ##). Default: chapter_pattern of config.json."},
    {"no-chapters", nullptr, "Look for no chapter headings: the whole text is one chapter."},
    {"chapter-pause-ms", "MS", "Pause after a chapter heading. Default: 1000."},
    {"title", "TEXT",
     "Book title for the tags. Default: a Title:/书名： line at the top, the EPUB's title, else "
     "the file name."},
    {"author", "TEXT",
     "Author for the tags. Default: an Author:/作者： line at the top or the EPUB's creator."},
    {"cover", "FILE",
     "Cover picture (JPEG; PNG and other images are converted). Default: cover.jpg or cover.png "
     "beside INPUT, else the EPUB's cover."},
    {"m4b", nullptr,
     "Also write the audiobook <stem>.m4b: AAC with chapter marks, title/author tags and cover."},
    {"m4b-bitrate", "KBPS", "AAC bit rate of the M4B: 64, 96 or 128. Default: 64."},
    {"split-chapters", nullptr,
     "Also write one tagged MP3 and SRT per chapter into <stem>_chapters/."},
    {"read-along", "sentence|word",
     "Also write the read-along book <stem>.readalong.epub (EPUB 3 with media overlays): the "
     "text highlighted as it is read, in readers such as Thorium, Apple Books and Kobo; from an "
     "EPUB, the book's own pages. Alone, --read-along highlights sentences; word highlights "
     "each word. Its audio is the chapter files' MP3. Default: output_read_along and "
     "read_along_unit of config.json."},
    {"loudness", "LUFS",
     "Bring every audio file to this integrated loudness: -18 audiobook, -16 podcast, -14 short "
     "video, -23 broadcast. Cue times do not change. Default: off."},
    {"true-peak", "DBTP", "Highest true peak allowed with --loudness. Default: -1.5."},
    {"head-silence-ms", "MS", "Silence (room tone) at the head of every audio file. Default: 0."},
    {"tail-silence-ms", "MS", "Silence (room tone) at the tail of every audio file. Default: 0."},
    {"roles", "FILE",
     "Voices per role: FILE (UTF-8) holds one 名字=backend:voice[:rate[:volume]] per line, # "
     "starting a comment; added to the roles of config.json for this run. A script line "
     "名字：台词 (or Name: text) is then spoken by that role's voice; the name is neither spoken "
     "nor shown. Roles without a voice use the run's voice."},
    {"only-configured-roles", nullptr,
     "Read 名字：台词 as a role line only for names in the role table (仅识别已配置角色). "
     "Default: role_options.only_configured of config.json."},
    {"dialogue-voice", "BACKEND:VOICE",
     "Speak quoted speech inside narration (“…”, 「…」, \"…\") with this voice, e.g. "
     "edge:zh-CN-YunxiNeural or baidu:3:+10% (引号对白用另一音色). Default: "
     "role_options of config.json."},
    {"speaker-names", nullptr,
     "Show the role's name as 名字： before its lines in the subtitles (字幕显示角色名)."},
    {"estimate", nullptr,
     "Print what the run would send and cost per service (requests, characters, yuan from the "
     "prices of config.json), leaving out what the clip cache holds; sends no request."},
    {"say", "TEXT",
     "Speak TEXT with the chosen service, voice, rate, volume and pronunciation rules into the "
     "MP3 file given by -o, instead of running."},
    {"preview", nullptr, "Render preview.png into the output folder instead of running."},
    {"list-voices", nullptr,
     "Print the voices of a service (list-voices [KEY], default the configured backend), one "
     "per line as code, a tab and the label; Volcengine favourites are marked ★."},
};

// Shared by help_text and parse_cli, so the help lists the same options the parser accepts. Each
// row of kOptions becomes one QCommandLineOption, with its aliases collected in `names` and, for a
// number, its range added to the help.
void add_options(QCommandLineParser& parser) {
  parser.setApplicationDescription(QStringLiteral(
      "Turns a TXT or EPUB file, or every one in a folder, into narration (<stem>.mp3) and "
      "subtitles (<stem>.srt), optionally with a subtitled video. Credentials and service "
      "settings come from config.json in the working directory.\n\n"
      "Exit status: 0 when every file succeeded, 1 when any failed, 2 for a usage error."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("INPUT"),
                               QStringLiteral("A TXT or EPUB file, or a folder of them."));
  for (const OptionInfo& option : kOptions) {
    QStringList names{QString::fromLatin1(option.name)};
    if (names.first() == u"output") names.prepend(QStringLiteral("o"));
    // The names these options had when only the MP3 took the music.
    if (names.first().endsWith(u"bgm-in-audio")) {
      // bgm-in-audio also answers to bgm-in-mp3, and no-bgm-in-audio to no-bgm-in-mp3. They are
      // aliases of one option, so isSet with the audio name sees both spellings.
      names.append(QString(names.first()).replace(QStringLiteral("audio"), QStringLiteral("mp3")));
    }
    QString help = QString::fromUtf8(option.help);
    // The accepted range of a number, as the window checks it, unless the text names it.
    for (const NumberSetting& setting : NUMBER_SETTINGS) {
      if (!setting.option || qstrcmp(setting.option, option.name) != 0) continue;
      const QString range = option_range_text(setting);
      // The search is for the very wording option_range_text gives; a range phrased differently in
      // the help would be followed by this one.
      if (!help.contains(range)) help += QStringLiteral(" Range: %1.").arg(range);
    }
    if (option.value) {
      parser.addOption(QCommandLineOption(names, help, QString::fromUtf8(option.value)));
    } else {
      parser.addOption(QCommandLineOption(names, help));
    }
  }
}

// Matches the display text or its numeric code and returns the display text, the form the snapshot
// keeps. "8" gives the entry whose alignment_code_for_display is 8. Blanks around the value are
// ignored; anything else gives nothing, which parse_cli reports as an error.
std::optional<QString> alignment_text(const QString& value) {
  const QString v = value.trimmed();
  for (const char* text : SUB_ALIGN_DISPLAY_LIST) {
    const QString name = QString::fromUtf8(text);
    if (v == name || v == QString::number(alignment_code_for_display(name))) return name;
  }
  return std::nullopt;
}

// The audiobook settings: config.json's, then the command line's. The reason a value cannot be
// used, or nothing.
std::optional<QString> read_audiobook_options(const QCommandLineParser& parser,
                                              const AudiobookCfg& cfg, RunSnapshot& s) {
  const auto is_set = [&](const char* name) { return parser.isSet(QString::fromLatin1(name)); };
  const auto value = [&](const char* name) { return parser.value(QString::fromLatin1(name)); };
  // These switches work in one direction: --no-chapters can turn detection off but not on, while
  // --m4b, --split-chapters and --read-along below can turn their output on but not off.
  s.chapters = cfg.chapters && !is_set("no-chapters");
  s.chapter_pattern = is_set("chapter-pattern") ? value("chapter-pattern") : cfg.chapter_pattern;
  // Whichever source supplied the pattern, it is checked, so a bad one saved in config.json stops
  // the parse as well, even with chapters turned off.
  if (const std::optional<QString> error = chapter_pattern_error(s.chapter_pattern)) return error;
  s.chapter_pause_ms = cfg.chapter_pause_ms;
  s.output_m4b = cfg.output_m4b || is_set("m4b");
  s.m4b_kbps = cfg.m4b_kbps;
  s.split_chapters = cfg.split_chapters || is_set("split-chapters");
  s.output_read_along = cfg.output_read_along || is_set("read-along");
  // The option must be one of the two words. A configured unit is not refused: whatever is not
  // word means sentences. Given alone, the option arrives here as sentence, because parse_cli has
  // rewritten it.
  const QString unit = is_set("read-along") ? value("read-along").trimmed() : cfg.read_along_unit;
  if (is_set("read-along") && unit != u"sentence" && unit != u"word") {
    return QStringLiteral("--read-along takes sentence or word, got: %1").arg(unit);
  }
  s.read_along_words = unit == u"word";
  s.loudness_lufs = cfg.loudness_lufs;
  s.true_peak_dbtp = cfg.true_peak_dbtp;
  s.head_silence_ms = cfg.head_silence_ms;
  s.tail_silence_ms = cfg.tail_silence_ms;
  // Without the option the snapshot's own value stays; an option given with an empty text stores
  // the empty text.
  if (is_set("title")) s.book_title = value("title").trimmed();
  if (is_set("author")) s.book_author = value("author").trimmed();
  if (is_set("cover")) s.cover_file = value("cover").trimmed();
  return std::nullopt;
}

// The numbers of the command line, each against its row of the table the window checks too.
// They come after config.json's values, which they replace.
std::optional<QString> read_number_options(const QCommandLineParser& parser, RunSnapshot& s) {
  for (const NumberSetting& setting : NUMBER_SETTINGS) {
    const QString option = QString::fromLatin1(setting.option ? setting.option : "");
    if (option.isEmpty() || !parser.isSet(option)) continue;
    const QString text = parser.value(option);
    // number_option_problem hands the number back through `value`, or returns a message when it
    // refuses the text. The first message ends the loop, so later options are not looked at.
    double value = 0;
    if (std::optional<QString> problem = number_option_problem(setting, text, value)) {
      return problem;
    }
    // Whole-number settings point to their snapshot member through `field`. The others are matched
    // by key: rate and volume keep their text, such as +10%, and the two loudness values keep
    // their fraction. A new row with an option but no field needs a branch here, or its value is
    // checked and then dropped.
    if (setting.field) {
      s.*setting.field = static_cast<int>(value);
    } else if (setting.key == std::string_view("rate")) {
      s.rate = text.trimmed();
    } else if (setting.key == std::string_view("volume")) {
      s.volume = text.trimmed();
    } else if (setting.key == std::string_view("loudness_lufs")) {
      s.loudness_lufs = value;
    } else if (setting.key == std::string_view("true_peak_dbtp")) {
      s.true_peak_dbtp = value;
    }
  }
  return std::nullopt;
}

// The role table and the role switches: config.json's, with the command line's added.
std::optional<QString> read_role_options(const QCommandLineParser& parser, const AppCfg& cfg,
                                         RunSnapshot& s) {
  const auto is_set = [&](const char* name) { return parser.isSet(QString::fromLatin1(name)); };
  // The configured roles are the base, and the file given with --roles is merged into them for
  // this run. A ConfigError becomes the returned message, so parse_cli reports it like any other
  // bad option.
  s.roles = cfg.roles;
  if (is_set("roles")) {
    try {
      s.roles = merged_roles(s.roles, read_role_file(parser.value(QStringLiteral("roles"))));
    } catch (const ConfigError& e) {
      return e.message();
    }
  }
  // Either source is enough to turn these two on; no option turns a configured one off.
  s.only_configured_roles = cfg.role_options.only_configured || is_set("only-configured-roles");
  s.speaker_names = cfg.role_options.speaker_names || is_set("speaker-names");
  s.quoted_dialogue = cfg.role_options.quoted_dialogue;
  s.dialogue_voice = cfg.role_options.dialogue_voice;
  if (is_set("dialogue-voice")) {
    // parse_voice_spec gives a voice or the reason there is none. Naming a voice also switches
    // quoted_dialogue on, whatever config.json says; without the option both configured values
    // stand.
    const VoiceSpec parsed = parse_voice_spec(parser.value(QStringLiteral("dialogue-voice")));
    if (!parsed.voice) return QStringLiteral("--dialogue-voice: %1").arg(parsed.problem);
    s.quoted_dialogue = true;
    s.dialogue_voice = *parsed.voice;
  }
  return std::nullopt;
}

}  // namespace

QString help_text() {
  QCommandLineParser parser;
  add_options(parser);
  return parser.helpText();
}

// Baidu has a fixed code, and Volcengine returns its configured voice even when that is empty. For
// aliyun, tencent and edge a configured voice wins, and an empty one gives way to the first entry
// of voice_options_for. Other keys, such as espeak, go straight to that list. When the list is
// empty, so is the result.
QString default_voice_for_backend(const AppCfg& cfg, const QString& key) {
  if (key == u"baidu") return QStringLiteral("0");  // no Baidu voice is remembered
  if (key == u"volcengine") return cfg.volcengine.voice_type.trimmed();
  QString configured;
  if (key == u"aliyun") configured = dashscope_voice_code(cfg.aliyun.speaker.trimmed());
  if (key == u"tencent") configured = cfg.tencent.voice_type.trimmed();
  if (key == u"edge") configured = cfg.edge.voice.trimmed();
  if (!configured.isEmpty()) return configured;
  const QList<VoiceOption> options = voice_options_for(key);
  return options.isEmpty() ? QString() : options.first().code;
}

// For aliyun, a voice given with --voice also replaces the configured speaker; other services keep
// their configuration. `cfg` is a copy, so the caller's stays as it was. backend_display may hold
// a bare key, as backend_display_from_option allows, hence the value_or.
AppCfg cfg_for_run(const CliOptions& options, AppCfg cfg) {
  const QString& display = options.snap.backend_display;
  if (options.voice_given && backend_key_for_display(display).value_or(display) == u"aliyun") {
    cfg.aliyun.speaker = options.snap.voice_value;
  }
  return cfg;
}

// Tries three readings in turn: a display name, returned as it is; a key in any letter case, so
// EDGE becomes edge and then its display name; and a key that has a backend class but no display
// name, returned as the key. Empty means unknown. Since the result can be a key, callers turn it
// back with backend_key_for_display and value_or.
QString backend_display_from_option(const QString& value) {
  const QString v = value.trimmed();
  if (backend_key_for_display(v)) return v;
  const QString key = v.toLower();
  if (auto display = backend_display_for_key(key)) return *display;
  if (!key.isEmpty() && !backend_class_for_key(key).isEmpty()) return key;
  return {};
}

// `given` starts with the program's name, as QCommandLineParser::parse expects. The options count
// only when ok is set: an early return sets it for a command that needs nothing more, or leaves an
// error text instead.
ParseResult parse_cli(const QStringList& given, const AppCfg& cfg) {
  QCommandLineParser parser;
  add_options(parser);
  ParseResult result;
  // --read-along takes its unit only when one follows: alone it highlights sentences.
  QStringList arguments = given;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString next = i + 1 < arguments.size() ? arguments[i + 1] : QString();
    // The option is declared with a value, so in `--read-along book.txt` the parser would take
    // book.txt as the unit. Rewritten to --read-along=sentence, it leaves book.txt as INPUT.
    // `--read-along word` is left alone, and so is the form with an equals sign, which does not
    // match this comparison.
    if (arguments[i] == u"--read-along" && next != u"sentence" && next != u"word") {
      arguments[i] = QStringLiteral("--read-along=sentence");
    }
  }
  if (!parser.parse(arguments)) {
    result.error = parser.errorText();
    return result;
  }
  CliOptions& o = result.options;
  // QCommandLineParser::parse, unlike process, neither prints nor exits, so help and version are
  // handled by hand. They come before the check for INPUT so that each works alone; when both are
  // given, help wins.
  if (parser.isSet(QStringLiteral("help"))) {
    o.command = Command::Help;
    result.ok = true;
    return result;
  }
  if (parser.isSet(QStringLiteral("version"))) {
    o.command = Command::Version;
    result.ok = true;
    return result;
  }

  const QStringList positional = parser.positionalArguments();
  if (parser.isSet(QStringLiteral("list-voices"))) {
    if (positional.size() > 1) {
      result.error = QStringLiteral("unexpected argument: %1").arg(positional.at(1));
      return result;
    }
    QString key = positional.isEmpty() ? cfg.ui_state.backend_display.trimmed()
                                       : positional.first().trimmed();
    const QString display = backend_display_from_option(key);
    // Brings a key or a display name to the key: the line above gives the display name, or the key
    // where there is none, and this one turns it back. "Edge" ends as edge, and an unknown name
    // ends empty.
    key = backend_key_for_display(display).value_or(display);
    // The fallback is for an empty or unknown saved service. An unknown service named as an
    // argument keeps its empty key and is reported below.
    if (key.isEmpty() && positional.isEmpty()) key = QStringLiteral("volcengine");
    if (!voice_list_keys().contains(key)) {
      result.error = QStringLiteral("no voice list for: %1 (use one of %2)")
                         .arg(positional.value(0), voice_list_keys().join(QStringLiteral(", ")));
      return result;
    }
    o.command = Command::ListVoices;
    o.list_voices_key = key;
    result.ok = true;
    return result;
  }
  // Without INPUT, clearing is the whole command. With one, the flag stays in the options and
  // parsing goes on.
  o.clear_cache = parser.isSet(QStringLiteral("clear-cache"));
  if (o.clear_cache && positional.isEmpty()) {
    o.command = Command::ClearCache;
    result.ok = true;
    return result;
  }
  const bool say = parser.isSet(QStringLiteral("say"));
  if (say) {
    if (!positional.isEmpty()) {
      result.error = QStringLiteral("unexpected argument: %1").arg(positional.first());
      return result;
    }
  } else if (positional.size() != 1) {
    // With two or more arguments the second is the one named, as the first could be the INPUT.
    result.error = positional.isEmpty()
                       ? QStringLiteral("missing INPUT (a TXT or EPUB file, or a folder of them)")
                       : QStringLiteral("unexpected argument: %1").arg(positional.at(1));
    return result;
  }

  RunSnapshot& s = o.snap;
  s.input_dir = say ? QString() : positional.first().trimmed();
  s.open_after = parser.isSet(QStringLiteral("open-after"));
  s.wait_for_lock = parser.isSet(QStringLiteral("wait-lock"));
  o.verbose = parser.isSet(QStringLiteral("verbose"));
  // The later line wins when several are given: --preview with --estimate estimates, and --say
  // overrides both. With none of them the command keeps the value CliOptions starts with.
  if (parser.isSet(QStringLiteral("preview"))) o.command = Command::Preview;
  if (parser.isSet(QStringLiteral("estimate"))) o.command = Command::Estimate;
  if (say) o.command = Command::Say;

  const auto value = [&](const char* name) { return parser.value(QString::fromLatin1(name)); };
  const auto is_set = [&](const char* name) { return parser.isSet(QString::fromLatin1(name)); };
  // Returns a copy of the result with the message and without ok. The snapshot is then filled only
  // as far as the parse had come, so callers should not use it.
  const auto fail = [&](const QString& message) {
    result.error = message;
    return result;
  };

  // The backend: the option, else the window's saved choice (an unknown one falls back to the
  // default service, as the window does).
  if (is_set("backend")) {
    s.backend_display = backend_display_from_option(value("backend"));
    if (s.backend_display.isEmpty()) {
      return fail(QStringLiteral("unknown backend: %1 (use one of %2)")
                      .arg(value("backend"), backend_display_list().join(QStringLiteral(", "))));
    }
  } else {
    const QString saved = cfg.ui_state.backend_display.trimmed();
    // The saved text is tested as a display name alone, without the key readings that
    // backend_display_from_option tries.
    s.backend_display = backend_key_for_display(saved) ? saved : default_backend_display();
  }
  const QString key = backend_key_for_display(s.backend_display).value_or(s.backend_display);
  o.voice_given = is_set("voice");
  // Needs the key settled above, because the default voice differs by service. voice_given is kept
  // so that cfg_for_run can tell a chosen voice from a default one.
  s.voice_value = o.voice_given ? value("voice").trimmed() : default_voice_for_backend(cfg, key);

  // Each pair ties an option to the snapshot member it fills. The texts are stored trimmed, and a
  // member whose option is absent keeps the value the snapshot starts with.
  for (const auto& [name, field] :
       {std::pair{"bg-color", &s.bg_color}, std::pair{"font-file", &s.fontfile},
        std::pair{"color", &s.sub_color}, std::pair{"outline-color", &s.sub_outline_color},
        std::pair{"box-color", &s.sub_box_color}}) {
    if (is_set(name)) *field = value(name).trimmed();
  }

  // Numbers config.json keeps; the options replace them below.
  s.concurrency = cfg.synthesis.concurrency;
  s.pause_ms = cfg.pauses.sentence_ms;
  s.clause_pause_ms = cfg.pauses.clause_ms;
  s.sub_max_lines = cfg.ui_state.sub_max_lines;

  // Subtitle files and karaoke: the options add to what config.json holds.
  s.subtitle_formats = parse_subtitle_formats(cfg.ui_state.subtitle_formats.join(u','))
                           .value_or(QStringList{QStringLiteral("srt")});
  // --subs replaces the whole list: with srt and vtt saved, --subs ass writes ass alone. A saved
  // list that does not parse has already fallen back to srt, whereas a bad list given here is an
  // error. The two switches after it can only be turned on.
  if (is_set("subs")) {
    const std::optional<QStringList> formats = parse_subtitle_formats(value("subs"));
    if (!formats) {
      return fail(QStringLiteral("--subs needs a comma list of srt, vtt, ass, lrc, json, got: %1")
                      .arg(value("subs")));
    }
    s.subtitle_formats = *formats;
  }
  s.srt_screens = cfg.ui_state.srt_screens || is_set("srt-screens");
  s.sub_karaoke = cfg.ui_state.sub_karaoke || is_set("karaoke");
  s.sub_highlight_color = cfg.ui_state.sub_highlight_color;
  if (is_set("highlight-color")) {
    // Six hex digits, with or without the #. The stored form has it, so FFD700 becomes #FFD700; a
    // short form such as #FD0 is refused.
    static const QRegularExpression color_re(QStringLiteral("^#?[0-9A-Fa-f]{6}$"));
    const QString color = value("highlight-color").trimmed();
    if (!color_re.match(color).hasMatch())
      return fail(QStringLiteral("--highlight-color needs #RRGGBB, got: %1").arg(color));
    s.sub_highlight_color = color.startsWith(u'#') ? color : u'#' + color;
  }
  // Background, music, encoder and title card: config.json's, then the options.
  video_settings_from_cfg(cfg.ui_state, s);
  const int backgrounds =
      int(is_set("bg-image")) + int(is_set("bg-video")) + int(is_set("bg-folder"));
  if (backgrounds > 1)
    return fail(QStringLiteral("--bg-image, --bg-video and --bg-folder exclude each other"));
  if (backgrounds == 1) {
    // All three are written although one was named: parser.value is empty for the others, which
    // clears a saved background of another kind. With a saved clip, --bg-image a.png leaves
    // bg_video empty, and --bg-image with an empty text clears all three.
    s.bg_image = value("bg-image").trimmed();
    s.bg_video = value("bg-video").trimmed();
    s.bg_folder = value("bg-folder").trimmed();
  }
  if (is_set("bg-fit")) {
    // Reading the key and writing it back means the snapshot gets a spelling the table knows; the
    // encoder setting below is handled the same way.
    const auto fit = background_fit_from_key(value("bg-fit"));
    if (!fit)
      return fail(QStringLiteral("--bg-fit needs cover or blur, got: %1").arg(value("bg-fit")));
    s.bg_fit = background_fit_key(*fit);
  }
  // Stored even when the text is empty, for that is how one run drops the saved music.
  if (is_set("bgm")) s.bgm = value("bgm").trimmed();
  // Tested before the two assignments, as otherwise the second would win without a word. With
  // neither switch the value set before this stays.
  if (is_set("bgm-in-audio") && is_set("no-bgm-in-audio"))
    return fail(QStringLiteral("--bgm-in-audio and --no-bgm-in-audio exclude each other"));
  if (is_set("bgm-in-audio")) s.bgm_in_mp3 = true;
  if (is_set("no-bgm-in-audio")) s.bgm_in_mp3 = false;
  if (is_set("video-encoding")) {
    const auto encoding = video_encoding_from_key(value("video-encoding"));
    if (!encoding)
      return fail(QStringLiteral("--video-encoding needs fast, balanced or high, got: %1")
                      .arg(value("video-encoding")));
    s.video_encoding = video_encoding_key(*encoding);
  }
  if (is_set("title-card")) s.title_card = value("title-card").trimmed();

  s.use_cache = !is_set("no-cache");
  s.cache_max_mb = cfg.synthesis.cache_max_mb;

  s.pronunciations = cfg.pronunciations;
  if (is_set("pronunciations")) {
    try {
      // The file's rules are placed behind the configured ones. A PronunciationError ends the
      // parse with its own message.
      s.pronunciations.append(read_pronunciation_file(value("pronunciations")));
    } catch (const PronunciationError& e) {
      return fail(e.message());
    }
  }

  if (const std::optional<QString> problem = read_audiobook_options(parser, cfg.audiobook, s)) {
    return fail(*problem);
  }
  if (const std::optional<QString> error = read_role_options(parser, cfg, s)) return fail(*error);
  // Must follow the copying of the configured numbers: run before read_audiobook_options, a given
  // --chapter-pause-ms would be overwritten by the pause from config.json.
  if (const std::optional<QString> problem = read_number_options(parser, s)) return fail(*problem);

  s.make_video = is_set("video");
  if (is_set("size")) {
    // Takes x, X or ×, with blanks allowed around the numbers: "1280 x 720" gives 1280 and 720.
    // Signs and fractions do not match, and then both sides below stay empty.
    static const QRegularExpression size_re(QStringLiteral("^\\s*(\\d+)\\s*[x×X]\\s*(\\d+)\\s*$"));
    const auto m = size_re.match(value("size"));
    const std::optional<int> w = m.hasMatch() ? read_int_text(m.captured(1)) : std::nullopt;
    const std::optional<int> h = m.hasMatch() ? read_int_text(m.captured(2)) : std::nullopt;
    if (!w || !h)
      return fail(QStringLiteral("--size needs WIDTHxHEIGHT, got: %1").arg(value("size")));
    // One row serves both sides, so the height is held to the range of video_w too.
    const NumberSetting& side = number_setting_row("video_w");
    const int width = w.value_or(0);
    const int height = h.value_or(0);
    if (!accepts(side, width) || !accepts(side, height)) {
      return fail(QStringLiteral("--size needs %1 for each side, got: %2")
                      .arg(option_range_text(side), value("size")));
    }
    s.video_w = width;
    s.video_h = height;
  }
  if (is_set("align")) {
    const std::optional<QString> text = alignment_text(value("align"));
    if (!text) return fail(QStringLiteral("unknown --align: %1").arg(value("align")));
    s.sub_align_display = *text;
  }
  if (is_set("box") && is_set("no-box"))
    return fail(QStringLiteral("--box and --no-box exclude each other"));
  // --box itself stores nothing; it names the default and is there to exclude --no-box.
  if (is_set("no-box")) s.sub_box_enabled = false;

  // With --say, -o names the MP3 file and goes to say_output, not to output_dir. The text is
  // tested trimmed but kept as typed.
  if (say) {
    o.say_text = value("say");
    o.say_output = value("output").trimmed();
    if (o.say_text.trimmed().isEmpty()) return fail(QStringLiteral("--say needs a text"));
    if (o.say_output.isEmpty()) return fail(QStringLiteral("--say needs -o FILE.mp3"));
  } else if (is_set("output")) {
    s.output_dir = value("output").trimmed();
    // A folder given as empty text is an error and does not fall back to the suggested one.
    if (s.output_dir.isEmpty()) return fail(QStringLiteral("--output is empty"));
  } else {
    // An empty suggestion is reported as a missing input. With -o no suggestion is needed, so
    // parse_cli then does not look at whether INPUT exists.
    s.output_dir = suggest_output_dir_from_input(s.input_dir);
    if (s.output_dir.isEmpty()) {
      return fail(QStringLiteral("input not found: %1 (give an existing file or folder, or -o)")
                      .arg(s.input_dir));
    }
  }
  result.ok = true;
  return result;
}

}  // namespace vq::cli
