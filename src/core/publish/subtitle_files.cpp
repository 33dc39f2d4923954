/*
 * Turns a timed narration into the bytes of subtitle files and hands them to an output set. The
 * staging function at the end lays the cues out into screens once, if a chosen format needs them,
 * and shares that list between the VTT, LRC, ASS and screen-wise SRT files, so that they break the
 * text alike. JSON and plain SRT come from the cues themselves. The LRC writer needs both, since
 * the line ranges of a screen index into the text of its cue.
 */
#include "publish/subtitle_files.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "publish/output_set.h"
#include "tts/synthesis.h"
#include "video/subtitle_timing.h"

namespace vq {

namespace {

const QString kWhat = QStringLiteral("字幕文件");
// A silence this long between two screens clears the lyric line.
constexpr int64_t kLrcClearAfterMs = 1000;

QString vtt_time(int64_t ms) {
  // Negative times become zero. Hours are not wrapped: 3725042 ms gives 01:02:05.042.
  ms = std::max<int64_t>(0, ms);
  return QStringLiteral("%1:%2:%3.%4")
      .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
      .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
      .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
      .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// "mm:ss.xx", the minutes growing past two digits for a long narration.
QString lrc_time(int64_t ms) {
  // Rounds to hundredths before splitting, so that a carry reaches the seconds and minutes: 59996
  // ms becomes 6000 hundredths and prints 01:00.00.
  const int64_t cs = (std::max<int64_t>(0, ms) + 5) / 10;
  return QStringLiteral("%1:%2.%3")
      .arg(cs / 6000, 2, 10, QLatin1Char('0'))
      .arg(cs / 100 % 60, 2, 10, QLatin1Char('0'))
      .arg(cs % 100, 2, 10, QLatin1Char('0'));
}

QString vtt_escaped(const QString& line) {
  QString out = line;
  // The ampersand must go first; later it would escape the ampersands that the other two
  // replacements bring in.
  out.replace(u'&', QStringLiteral("&amp;"));
  out.replace(u'<', QStringLiteral("&lt;"));
  out.replace(u'>', QStringLiteral("&gt;"));
  return out;
}

// Square brackets and angle brackets would read as tags; a line break would end the line.
QString lrc_text(QStringView text) {
  QString out;
  for (const QChar c : text) {
    if (c == u'[' || c == u'<') {
      out += u'(';
    } else if (c == u']' || c == u'>') {
      out += u')';
    } else if (c.isSpace()) {
      // Looks only at the output of this call, so a blank at the start of a piece is kept and
      // words cut apart by time tags stay apart.
      if (!out.endsWith(u' ')) out += u' ';
    } else {
      out += c;
    }
  }
  return out;
}

QString timing_name(TimingSource source) {
  return source == TimingSource::Service ? QStringLiteral("service") : QStringLiteral("estimated");
}

std::string utf8(const QString& s) {
  return s.toStdString();
}

}  // namespace

QString subtitle_file_suffix(const QString& format) {
  return format == u"json" ? QStringLiteral(".words.json") : u'.' + format;
}

std::optional<QStringList> parse_subtitle_formats(const QString& list, QString* unknown) {
  QStringList wanted;
  for (const QString& item : list.split(u',', Qt::SkipEmptyParts)) {
    const QString name = item.trimmed().toLower();
    if (name.isEmpty()) continue;
    bool known = false;
    for (const char* format : SUBTITLE_FORMATS) known |= name == QLatin1String(format);
    if (!known) {
      if (unknown) *unknown = item.trimmed();
      return std::nullopt;
    }
    wanted << name;
  }
  QStringList ordered;
  for (const char* format : SUBTITLE_FORMATS) {
    // Walking the table rather than the list gives the fixed order and drops repeats:
    // "vtt,SRT,vtt" yields srt, vtt.
    if (wanted.contains(QLatin1String(format))) ordered << QString::fromLatin1(format);
  }
  if (ordered.isEmpty()) {
    // An empty `unknown` tells the caller that the list named nothing, as opposed to naming
    // something that is not a format.
    if (unknown) unknown->clear();
    return std::nullopt;
  }
  return ordered;
}

QByteArray vtt_bytes(const std::vector<SubtitleScreen>& screens) {
  const QString end = platform_line_end();
  QString out = u"WEBVTT" + end + end;
  for (const SubtitleScreen& screen : screens) {
    // An end before the start is raised to the start, so no cue runs backwards.
    out += vtt_time(screen.start_ms) + u" --> " +
           vtt_time(std::max(screen.start_ms, screen.end_ms)) + end;
    for (const QString& line : screen.lines) out += vtt_escaped(line) + end;
    // The blank line closes the cue; without it the next time line would be read as more text.
    out += end;
  }
  return out.toUtf8();
}

QByteArray lrc_bytes(const std::vector<SubtitleScreen>& screens, const std::vector<TimedCue>& cues,
                     const ScriptMeta& meta) {
  const QString end = platform_line_end();
  QString out;
  if (!meta.title.isEmpty()) out += u"[ti:" + lrc_text(meta.title) + u']' + end;
  if (!meta.author.isEmpty()) out += u"[ar:" + lrc_text(meta.author) + u']' + end;
  for (size_t s = 0; s < screens.size(); ++s) {
    const SubtitleScreen& screen = screens[s];
    // Without line ranges or a valid cue index the words cannot be placed in a text, so the screen
    // gets a plain line with no word tags.
    if (screen.line_ranges.empty() || screen.cue < 0 || size_t(screen.cue) >= cues.size()) {
      out += u'[' + lrc_time(screen.start_ms) + u']' + lrc_text(screen.lines.join(u' ')) + end;
    } else {
      const QString& text = cues[size_t(screen.cue)].text;
      const qsizetype from = screen.line_ranges.front().begin;
      const qsizetype to = screen.line_ranges.back().end;
      QString line = u'[' + lrc_time(screen.start_ms) + u']';
      qsizetype at = from;
      for (const WordTiming& w : screen.words) {
        // A word that began before this screen is tagged at the screen's first character. Words
        // that start before the last tag, or at or past the end, are passed over, which keeps the
        // slice lengths from going negative. For "abcd" with words at 0 and 2, the pieces are an
        // empty one, "ab" and the tail "cd", each tag standing right before its word.
        const qsizetype begin = std::max(w.begin, from);
        if (begin < at || begin >= to) continue;
        line += lrc_text(QStringView(text).sliced(at, begin - at));
        line += u'<' + lrc_time(w.start_ms) + u'>';
        at = begin;
      }
      line += lrc_text(QStringView(text).sliced(at, to - at));
      out += line + end;
    }
    const bool last = s + 1 == screens.size();
    // The last screen is cleared whatever follows. Otherwise the gap decides: an end at 5000 and a
    // next start at 6000 make exactly 1000 ms, which counts.
    if (last || screens[s + 1].start_ms - screen.end_ms >= kLrcClearAfterMs)
      out += u'[' + lrc_time(screen.end_ms) + u']' + end;
  }
  return out.toUtf8();
}

QByteArray words_json_bytes(const std::vector<TimedCue>& cues) {
  using json = nlohmann::ordered_json;
  QByteArray out = "{\"sentences\":[";
  for (size_t c = 0; c < cues.size(); ++c) {
    const TimedCue& cue = cues[c];
    json words = json::array();
    for (const WordTiming& w : cue_words(cue)) {
      words.push_back({{"text", utf8(w.text)}, {"start_ms", w.start_ms}, {"end_ms", w.end_ms}});
    }
    const json sentence = {{"text", utf8(cue.text)},
                           {"start_ms", cue.start_ms},
                           {"end_ms", std::max(cue.start_ms, cue.end_ms)},
                           {"timing", utf8(timing_name(cue.timing))},
                           {"words", words}};
    // One sentence a line: readable, and still one JSON document.
    out += c == 0 ? "\n" : ",\n";
    // The indent of -1 keeps the sentence on one line, and the replace handler substitutes bad
    // UTF-8 where dump would otherwise throw.
    out += QByteArray::fromStdString(sentence.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  out += cues.empty() ? "]}\n" : "\n]}\n";
  return out;
}

QList<SrtEntry> screen_srt_entries(const std::vector<SubtitleScreen>& screens) {
  QList<SrtEntry> entries;
  for (const SubtitleScreen& screen : screens) {
    // The size before the append gives the number, so entries count from 1.
    entries.append({int(entries.size()) + 1, screen.start_ms, screen.end_ms,
                    screen.lines.join(platform_line_end())});
  }
  return entries;
}

bool subtitle_files_need_layout(const SubtitleFileOptions& options) {
  return options.formats.contains(QStringLiteral("vtt")) ||
         options.formats.contains(QStringLiteral("ass")) ||
         options.formats.contains(QStringLiteral("lrc")) ||
         (options.srt_screens && options.formats.contains(QStringLiteral("srt")));
}

void stage_subtitle_files(OutputSet& files, const QString& base, const TimedScript& timed,
                          const SubtitleFileOptions& options) {
  std::vector<SubtitleScreen> screens;
  QString script;
  // Screens stay empty when no format needs them. A new format that reads them must also be named
  // in subtitle_files_need_layout, or it would be written without any text.
  if (subtitle_files_need_layout(options)) {
    const SubtitleLayout layout(options.size, options.fontfile, options.style);
    screens = layout.screens(timed.cues);
    if (options.formats.contains(QStringLiteral("ass"))) script = layout.ass_script(screens);
  }
  // Runs over the whole table, since formats not chosen have to be retired. A format added to the
  // table needs a branch here too: without one, choosing it would neither stage nor retire its
  // file.
  for (const char* name : SUBTITLE_FORMATS) {
    const QString format = QString::fromLatin1(name);
    const QString path = base + subtitle_file_suffix(format);
    if (!options.formats.contains(format)) {
      files.retire(path);
    } else if (format == u"srt") {
      files.stage_bytes(
          path, kWhat,
          srt_bytes(options.srt_screens ? screen_srt_entries(screens) : srt_entries(timed.cues)));
    } else if (format == u"vtt") {
      files.stage_bytes(path, kWhat, vtt_bytes(screens));
    } else if (format == u"ass") {
      files.stage_bytes(path, kWhat, script.toUtf8());
    } else if (format == u"lrc") {
      files.stage_bytes(path, kWhat, lrc_bytes(screens, timed.cues, timed.meta));
    } else if (format == u"json") {
      files.stage_bytes(path, kWhat, words_json_bytes(timed.cues));
    }
  }
}

}  // namespace vq
