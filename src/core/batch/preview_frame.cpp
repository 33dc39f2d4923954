#include "batch/preview_frame.h"

#include <algorithm>

#include "batch/batch_runner.h"
#include "batch/run_voices.h"
#include "batch/video_settings.h"
#include "text/script.h"
#include "video/subtitle_timing.h"

namespace vq {

namespace {

// About the pace of the services' voices in Chinese; only how long the first screen lasts
// depends on it.
constexpr int64_t kMsPerCharacter = 250;
constexpr int64_t kShortestCueMs = 2000;

QString first_cue_text(const RunSnapshot& snap) {
  try {
    const TxtInputs inputs = resolve_txt_inputs(snap.input_dir);
    if (inputs.files.isEmpty()) return {};
    const Script script = read_script(inputs.files.first(), script_options_for_run(snap));
    if (!script.cues.empty()) return script.cues.front().text;
  } catch (const std::exception&) {
  }
  return {};
}

}  // namespace

PreviewFrame preview_frame(const RunSnapshot& snap) {
  QString text = first_cue_text(snap);
  if (text.trimmed().isEmpty()) text = QStringLiteral("预览字幕示例");
  const int64_t length = std::max<int64_t>(kShortestCueMs, kMsPerCharacter * text.toUcs4().size());
  PreviewFrame frame;
  VideoJob& job = frame.job;
  // As if the voice began a second before the first frame, so that a karaoke highlight shows
  // part of the way through its first words.
  TimedCue cue{0, length, text, {}};
  cue.words = _estimate_words(TimedCue{-1000, length - 1000, text, {}});
  for (WordTiming& w : cue.words) {
    w.start_ms = std::max<int64_t>(0, w.start_ms);
    w.end_ms = std::max<int64_t>(0, w.end_ms);
  }
  job.cues = {cue};
  job.size = QSize(snap.video_w, snap.video_h);
  job.bg_color = snap.bg_color;
  job.fontfile = snap.fontfile;
  job.style = _collect_style_from_snapshot(snap);
  apply_video_settings(snap, job);
  job.music = MusicBed{};
  if (!job.title_card.isEmpty()) frame.at_ms = 1000;
  return frame;
}

}  // namespace vq
