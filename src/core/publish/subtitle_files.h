#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "text/srt.h"
#include "tts/timed_script.h"
#include "video/subtitle_layout.h"
#include "video/video_renderer.h"

namespace vq {

class OutputSet;

// The subtitle formats in the order they are offered, and the file each one writes beside
// the narration: <stem>.srt, .vtt, .ass, .lrc, .words.json.
inline constexpr const char* SUBTITLE_FORMATS[] = {"srt", "vtt", "ass", "lrc", "json"};
QString subtitle_file_suffix(const QString& format);

// The formats named in a comma list such as "srt,vtt" (case and blanks ignored), in the
// table's order without repeats. Nothing when a name is not a format (`unknown` then holds it)
// or the list names none.
std::optional<QStringList> parse_subtitle_formats(const QString& list, QString* unknown = nullptr);

// WebVTT with one cue per screen.
QByteArray vtt_bytes(const std::vector<SubtitleScreen>& screens);

// Enhanced LRC: a line per screen at its start, each word tagged with the time it is spoken
// ("<mm:ss.xx>"), and an empty line where the screen is taken down before a long silence.
QByteArray lrc_bytes(const std::vector<SubtitleScreen>& screens, const std::vector<TimedCue>& cues,
                     const ScriptMeta& meta);

// Every sentence with its time, where its word times come from, and its words:
// {"sentences":[{"text","start_ms","end_ms","timing","words":[{"text","start_ms","end_ms"}]}]}.
QByteArray words_json_bytes(const std::vector<TimedCue>& cues);

// One SRT cue per screen, its lines as laid out.
QList<SrtEntry> screen_srt_entries(const std::vector<SubtitleScreen>& screens);

// What a run asks of its subtitle files, and how the screens they share are laid out.
struct SubtitleFileOptions {
  QStringList formats{QStringLiteral("srt")};
  bool srt_screens = false;
  QSize size = QSize(1080, 1920);
  QString fontfile;
  SubtitleStyle style;
};

// Whether the files asked for need the screens of a layout (and the quiet stretches of the
// clips that time them).
bool subtitle_files_need_layout(const SubtitleFileOptions& options);

// Stages the files of `options.formats` for the narration `timed` under `base` (the output
// path without its extension) and retires the other formats' files of the stem, so that no
// file of an earlier run is left beside the new ones. The ASS file is the very script the
// video burns in. Throws Error (a file cannot be written) or RenderError (the style).
void stage_subtitle_files(OutputSet& files, const QString& base, const TimedScript& timed,
                          const SubtitleFileOptions& options);

}  // namespace vq
