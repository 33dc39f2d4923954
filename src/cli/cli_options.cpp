#include "cli_options.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <optional>

#include "batch/batch_runner.h"
#include "batch/number_settings.h"
#include "common/value_reading.h"
#include "config/voice_options.h"
#include "tts/factory.h"

namespace vq::cli {

namespace {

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
    {"pause-ms", "MS", "Pause after each sentence. Default: 200."},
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
    {"open-after", nullptr, "Open the output folder when the run ends (the PNG after --preview)."},
    {"verbose", nullptr, "Also print the diagnostic trace below each failure message."},
    {"no-cache", nullptr,
     "Request every clip from the service; neither read nor fill the clip cache."},
    {"clear-cache", nullptr,
     "Empty the clip cache (the clips kept so that nothing is paid for twice). Alone it exits; "
     "with INPUT the run follows on an empty cache."},
    {"pronunciations", "FILE",
     "Add the pronunciation rules of FILE (UTF-8, one written=spoken per line, # comments, "
     "/regex/=spoken) to those of config.json for this run. The services hear the rewritten "
     "text; subtitles keep the original."},
    {"say", "TEXT",
     "Speak TEXT with the chosen service, voice, rate, volume and pronunciation rules into the "
     "MP3 file given by -o, instead of running."},
    {"preview", nullptr, "Render preview.png into the output folder instead of running."},
    {"list-voices", nullptr,
     "Print the voices of a service (list-voices [KEY], default the configured backend), one "
     "per line as code, a tab and the label; Volcengine favourites are marked ★."},
};

void add_options(QCommandLineParser& parser) {
  parser.setApplicationDescription(QStringLiteral(
      "Turns a TXT file, or every TXT file in a folder, into narration (<stem>.mp3) and "
      "subtitles (<stem>.srt), optionally with a subtitled video. Credentials and service "
      "settings come from config.json in the working directory.\n\n"
      "Exit status: 0 when every file succeeded, 1 when any failed, 2 for a usage error."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("INPUT"),
                               QStringLiteral("A TXT file or a folder of TXT files."));
  for (const OptionInfo& option : kOptions) {
    QStringList names{QString::fromLatin1(option.name)};
    if (names.first() == u"output") names.prepend(QStringLiteral("o"));
    QString help = QString::fromUtf8(option.help);
    // The accepted range of a number, as the window checks it, unless the text names it.
    for (const NumberSetting& setting : NUMBER_SETTINGS) {
      if (!setting.option || qstrcmp(setting.option, option.name) != 0) continue;
      const QString range = QStringLiteral("%1-%2").arg(setting.from).arg(setting.to);
      if (!help.contains(range)) help += QStringLiteral(" Range: %1.").arg(range);
    }
    if (option.value) {
      parser.addOption(QCommandLineOption(names, help, QString::fromUtf8(option.value)));
    } else {
      parser.addOption(QCommandLineOption(names, help));
    }
  }
}

std::optional<QString> alignment_text(const QString& value) {
  const QString v = value.trimmed();
  for (const char* text : SUB_ALIGN_DISPLAY_LIST) {
    const QString name = QString::fromUtf8(text);
    if (v == name || v == QString::number(alignment_code_for_display(name))) return name;
  }
  return std::nullopt;
}

}  // namespace

QString help_text() {
  QCommandLineParser parser;
  add_options(parser);
  return parser.helpText();
}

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

AppCfg cfg_for_run(const CliOptions& options, AppCfg cfg) {
  const QString& display = options.snap.backend_display;
  if (options.voice_given && backend_key_for_display(display).value_or(display) == u"aliyun") {
    cfg.aliyun.speaker = options.snap.voice_value;
  }
  return cfg;
}

QString backend_display_from_option(const QString& value) {
  const QString v = value.trimmed();
  if (backend_key_for_display(v)) return v;
  const QString key = v.toLower();
  if (auto display = backend_display_for_key(key)) return *display;
  if (!key.isEmpty() && !backend_class_for_key(key).isEmpty()) return key;
  return {};
}

ParseResult parse_cli(const QStringList& arguments, const AppCfg& cfg) {
  QCommandLineParser parser;
  add_options(parser);
  ParseResult result;
  if (!parser.parse(arguments)) {
    result.error = parser.errorText();
    return result;
  }
  CliOptions& o = result.options;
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
    key = backend_key_for_display(display).value_or(display);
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
    result.error = positional.isEmpty()
                       ? QStringLiteral("missing INPUT (a TXT file or a folder of TXT files)")
                       : QStringLiteral("unexpected argument: %1").arg(positional.at(1));
    return result;
  }

  RunSnapshot& s = o.snap;
  s.input_dir = say ? QString() : positional.first().trimmed();
  s.open_after = parser.isSet(QStringLiteral("open-after"));
  o.verbose = parser.isSet(QStringLiteral("verbose"));
  if (parser.isSet(QStringLiteral("preview"))) o.command = Command::Preview;
  if (say) o.command = Command::Say;

  const auto value = [&](const char* name) { return parser.value(QString::fromLatin1(name)); };
  const auto is_set = [&](const char* name) { return parser.isSet(QString::fromLatin1(name)); };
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
    s.backend_display = backend_key_for_display(saved) ? saved : default_backend_display();
  }
  const QString key = backend_key_for_display(s.backend_display).value_or(s.backend_display);
  o.voice_given = is_set("voice");
  s.voice_value = o.voice_given ? value("voice").trimmed() : default_voice_for_backend(cfg, key);

  for (const auto& [name, field] :
       {std::pair{"rate", &s.rate}, std::pair{"volume", &s.volume},
        std::pair{"bg-color", &s.bg_color}, std::pair{"font-file", &s.fontfile},
        std::pair{"color", &s.sub_color}, std::pair{"outline-color", &s.sub_outline_color},
        std::pair{"box-color", &s.sub_box_color}}) {
    if (is_set(name)) *field = value(name).trimmed();
  }

  // Whole numbers: the window's ranges, from the table both front ends check against.
  s.concurrency = cfg.synthesis.concurrency;
  s.sub_max_lines = cfg.ui_state.sub_max_lines;
  for (const NumberSetting& setting : NUMBER_SETTINGS) {
    if (!setting.option || !is_set(setting.option)) continue;
    if (auto problem = number_option_problem(setting, value(setting.option), s.*setting.field))
      return fail(*problem);
  }

  s.use_cache = !is_set("no-cache");
  s.cache_max_mb = cfg.synthesis.cache_max_mb;

  s.pronunciations = cfg.pronunciations;
  if (is_set("pronunciations")) {
    try {
      s.pronunciations.append(read_pronunciation_file(value("pronunciations")));
    } catch (const PronunciationError& e) {
      return fail(e.message());
    }
  }

  s.make_video = is_set("video");
  if (is_set("size")) {
    static const QRegularExpression size_re(QStringLiteral("^\\s*(\\d+)\\s*[x×X]\\s*(\\d+)\\s*$"));
    const auto m = size_re.match(value("size"));
    const std::optional<int> w = m.hasMatch() ? read_int_text(m.captured(1)) : std::nullopt;
    const std::optional<int> h = m.hasMatch() ? read_int_text(m.captured(2)) : std::nullopt;
    if (!w || !h)
      return fail(QStringLiteral("--size needs WIDTHxHEIGHT, got: %1").arg(value("size")));
    const NumberSetting& side = *number_setting(QStringLiteral("video_w"));
    const int width = w.value_or(0);
    const int height = h.value_or(0);
    if (!in_range(side, width) || !in_range(side, height)) {
      return fail(QStringLiteral("--size needs %1-%2 for each side, got: %3")
                      .arg(side.from)
                      .arg(side.to)
                      .arg(value("size")));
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
  if (is_set("no-box")) s.sub_box_enabled = false;

  if (say) {
    o.say_text = value("say");
    o.say_output = value("output").trimmed();
    if (o.say_text.trimmed().isEmpty()) return fail(QStringLiteral("--say needs a text"));
    if (o.say_output.isEmpty()) return fail(QStringLiteral("--say needs -o FILE.mp3"));
  } else if (is_set("output")) {
    s.output_dir = value("output").trimmed();
    if (s.output_dir.isEmpty()) return fail(QStringLiteral("--output is empty"));
  } else {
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
