#include "batch/file_pipeline.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <optional>

#include "audio/loudness.h"
#include "audio/music_mix.h"
#include "batch/failure.h"
#include "batch/file_progress.h"
#include "batch/progress_estimate.h"
#include "batch/role_backends.h"
#include "batch/run_voices.h"
#include "batch/video_settings.h"
#include "common/files.h"
#include "publish/cover_art.h"
#include "publish/narration_outputs.h"
#include "publish/output_set.h"
#include "publish/read_along.h"
#include "publish/speaker_names.h"
#include "publish/subtitle_files.h"
#include "text/epub.h"
#include "text/pronunciation.h"
#include "text/script.h"
#include "text/srt.h"
#include "tts/synthesis.h"
#include "tts/timed_script.h"

namespace vq {

namespace {

const QString kStopReason = QStringLiteral("用户请求停止");

// The start of `stem` in at most `bytes` UTF-8 bytes, cut between characters.
QString stem_start(const QString& stem, qsizetype bytes) {
  if (stem.toUtf8().size() <= bytes) return stem;
  QString kept;
  for (const QChar c : stem) {
    if ((kept + c).toUtf8().size() > bytes) break;
    kept += c;
  }
  if (!kept.isEmpty() && kept.back().isHighSurrogate()) kept.chop(1);
  return kept;
}

// Posts the sentence count of the file in work, at most once per interval but always its
// last sentence, so that a fast file does not flood the window.
class SentenceProgress {
 public:
  SentenceProgress(UiQueue& queue, int interval_ms, const FileProgress& file)
      : queue_(queue), interval_ms_(interval_ms), file_(file) {
    clock_.start();
  }

  // Posts {done, total, remaining ms or -1, chapter, chapters, share of the file}, at most
  // once per interval but always at the end. The time left and the share count the video that
  // follows, if any.
  void update(qsizetype done, qsizetype total, int chapter, int chapters, int64_t narration_ms) {
    const bool last = done == total;
    const int64_t now = clock_.elapsed();
    if (!last && posted_ && now - last_post_ms_ < interval_ms_) return;
    posted_ = true;
    last_post_ms_ = now;
    estimate_.record(now, done);
    const FileProgress::Point point =
        file_.synthesis(now, done, total, narration_ms, estimate_.remaining_ms(total));
    _enqueue_ui(queue_, ui_action::SENTENCE_PROGRESS,
                {static_cast<int>(done), static_cast<int>(total),
                 static_cast<qlonglong>(point.remaining_ms.value_or(-1)), chapter, chapters,
                 point.fraction});
  }

  int64_t elapsed_ms() const { return clock_.elapsed(); }

 private:
  UiQueue& queue_;
  int interval_ms_;
  const FileProgress& file_;
  QElapsedTimer clock_;
  ProgressEstimate estimate_;
  bool posted_ = false;
  int64_t last_post_ms_ = 0;
};

// Posts the render's progress {percent, remaining ms, share of the file}, at most once per
// interval but always when a new whole percent is reached at the end.
class VideoProgressPoster {
 public:
  VideoProgressPoster(UiQueue& queue, int interval_ms) : queue_(queue), interval_ms_(interval_ms) {
    clock_.start();
  }

  void update(double done, const FileProgress::Point& point) {
    const int percent = std::clamp(static_cast<int>(done * 100), 0, 100);
    const int64_t now = clock_.elapsed();
    if (percent == last_percent_ && percent < 100) return;
    if (percent < 100 && posted_ && now - last_post_ms_ < interval_ms_) return;
    posted_ = true;
    last_post_ms_ = now;
    last_percent_ = percent;
    _enqueue_ui(queue_, ui_action::VIDEO_PROGRESS,
                {percent, static_cast<qlonglong>(point.remaining_ms.value_or(-1)), point.fraction});
  }

 private:
  UiQueue& queue_;
  int interval_ms_;
  QElapsedTimer clock_;
  bool posted_ = false;
  int64_t last_post_ms_ = 0;
  int last_percent_ = -1;
};

// The chapters of `script` placed where their first cues start.
std::vector<TimedChapter> timed_chapters(const Script& script, const std::vector<TimedCue>& cues) {
  std::vector<TimedChapter> chapters;
  for (const ScriptChapter& chapter : script.chapters) {
    const auto first = static_cast<size_t>(chapter.first_cue);
    const int64_t start = first < cues.size() ? cues[first].start_ms : 0;
    chapters.push_back({chapter.title, chapter.first_cue, start});
  }
  return chapters;
}

// Whether the failure being handled is the input's own (corrupt, protected, over a limit): a
// further attempt would read the same and fail the same. Call only inside a catch block.
bool input_refused() {
  try {
    throw;
  } catch (const InputRefusedError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Whether the failure being handled says the service will not serve for a while: a quota
// used up, or throttling that outlasted the wait. Call only inside a catch block.
bool service_stopped_serving() {
  try {
    throw;
  } catch (const QuotaExhaustedError&) {
    return true;
  } catch (const ThrottledError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The subtitle files a run writes and the layout their screens share with the video.
SubtitleFileOptions subtitle_file_options(const RunSnapshot& snap, const SubtitleStyle& style) {
  return {snap.subtitle_formats, snap.srt_screens, QSize(snap.video_w, snap.video_h), snap.fontfile,
          style};
}

// The book's own settings win over what its file says; the title names the first chapter too
// when that chapter is the text before any heading.
void apply_book_settings(const RunSnapshot& snap, Script& script) {
  const QString title = snap.book_title.trimmed();
  if (!title.isEmpty()) {
    for (ScriptChapter& chapter : script.chapters) {
      if (chapter.first_cue == 0 && chapter.title == script.meta.title &&
          !script.cues.front().heading) {
        chapter.title = title;
      }
    }
    script.meta.title = title;
  }
  if (!snap.book_author.trimmed().isEmpty()) script.meta.author = snap.book_author.trimmed();
}

// What audio files a file becomes, with the book's tags and cover where they are wanted.
NarrationPlan narration_plan(const RunSnapshot& snap, const QString& input,
                             const FileOutputs& outputs, const Script& script, UiQueue& queue) {
  NarrationPlan plan;
  plan.mp3 = outputs.mp3;
  if (snap.output_m4b) plan.m4b = outputs.m4b;
  plan.m4b_kbps = snap.m4b_kbps;
  // The read-along EPUB carries the chapter files' audio, so they are made for it too.
  if (snap.split_chapters || snap.output_read_along) plan.chapters_dir = outputs.chapters;
  plan.keep_chapter_files = snap.split_chapters;
  for (const ScriptChapter& chapter : script.chapters) plan.chapter_titles.append(chapter.title);
  plan.loudness = loudness_target(snap);
  plan.head_ms = std::max(0, snap.head_silence_ms);
  plan.tail_ms = std::max(0, snap.tail_silence_ms);
  if (plan.m4b.isEmpty() && plan.chapters_dir.isEmpty()) return plan;
  AudioTags& tags = plan.book_tags;
  tags.fields = {{QStringLiteral("title"), script.meta.title},
                 {QStringLiteral("album"), script.meta.title},
                 {QStringLiteral("genre"), QStringLiteral("Audiobook")},
                 {QStringLiteral("date"), QString::number(QDate::currentDate().year())}};
  if (!script.meta.author.isEmpty()) {
    tags.fields.emplace_back(QStringLiteral("artist"), script.meta.author);
  }
  QStringList notes;
  if (const std::optional<CoverArt> cover =
          find_cover(snap.cover_file, input, script.meta.cover, notes)) {
    tags.jpeg_cover = cover->jpeg;
    tags.cover_size = cover->size;
  }
  for (const QString& note : notes) log_line(queue, QStringLiteral("  · ") + note);
  return plan;
}

// The book's cover (chosen, the EPUB's, or one beside the input) as a file the title card can
// show above the title; empty when the book has none. Which cover it is, or what is wrong with
// it, is told once: by the audio outputs that carry it, else here.
QString title_cover(const RunSnapshot& snap, const QString& input, const Script& script,
                    const QTemporaryDir& dir, UiQueue& queue) {
  QStringList notes;
  const std::optional<CoverArt> cover =
      find_cover(snap.cover_file, input, script.meta.cover, notes);
  if (!snap.output_m4b && !snap.split_chapters) {
    for (const QString& note : notes) log_line(queue, QStringLiteral("  · ") + note);
  }
  if (!cover || !dir.isValid()) return {};
  const QString path = dir.filePath(QStringLiteral("cover.jpg"));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(cover->jpeg) != cover->jpeg.size()) return {};
  return path;
}

// The read-along EPUB joins the other outputs; a book that cannot carry one is said in one line
// and its old read-along goes with the other old outputs.
void stage_read_along(OutputSet& files, const QString& target, const ReadAlongJob& job,
                      UiQueue& queue) {
  const QString path = files.reserve(target, QStringLiteral("有声电子书"));
  QStringList notes;
  try {
    notes = write_read_along(job, path);
  } catch (const ReadAlongRefused& refused) {
    log_line(queue, QStringLiteral("  · 未生成有声电子书：") + refused.message());
    files.unstage(target);
    files.retire(target);
    return;
  }
  for (const QString& note : notes) log_line(queue, QStringLiteral("  · ") + note);
}

QString loudness_figure(double value) {
  return std::isfinite(value) ? QString::number(value, 'f', 1) : QStringLiteral("-inf");
}

}  // namespace

QString output_stem(const QString& input) {
  const QString name = QFileInfo(input).fileName();
  const QString stem = name.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive)
                           ? name.chopped(4)
                           : QFileInfo(input).completeBaseName();
  return stem_start(stem, MAX_STEM_BYTES);
}

QStringList output_stems(const QStringList& inputs) {
  QStringList stems(inputs.size());
  QSet<QString> taken;  // folded: some file systems do not tell letter cases apart
  // TXT files first: a book narrated from its TXT before keeps its names when an EPUB of it
  // joins the folder.
  for (const bool txt : {true, false}) {
    for (qsizetype i = 0; i < inputs.size(); ++i) {
      const QString suffix = QFileInfo(inputs.at(i)).suffix().toLower();
      if ((suffix == u"txt") != txt) continue;
      const QString stem = output_stem(inputs.at(i));
      QString unique = stem;
      if (taken.contains(unique.toLower())) unique = QStringLiteral("%1 (%2)").arg(stem, suffix);
      for (int n = 2; taken.contains(unique.toLower()); ++n) {
        unique = QStringLiteral("%1 (%2)").arg(stem).arg(n);
      }
      taken.insert(unique.toLower());
      stems[i] = unique;
    }
  }
  return stems;
}

FileOutputs file_outputs(const QString& input, const QString& out_dir,
                         const QString& stem_or_empty) {
  const QString stem = stem_or_empty.isEmpty() ? output_stem(input) : stem_or_empty;
  const QDir dir(out_dir);
  return {stem,
          dir.filePath(stem + QStringLiteral(".mp3")),
          dir.filePath(stem + QStringLiteral(".srt")),
          dir.filePath(stem + QStringLiteral("_subtitled.mp4")),
          dir.filePath(stem + QStringLiteral(".m4b")),
          dir.filePath(stem + QStringLiteral("_chapters")),
          dir.filePath(stem + QStringLiteral(".readalong.epub"))};
}

void FilePipeline::log(const QString& text) const {
  log_line(run_.queue, text);
}

FileOutcome FilePipeline::process(const QString& input, const QString& out_dir,
                                  const QString& stem) {
  const RunSnapshot& snap = run_.snap;
  const long long attempts = std::max(1LL, static_cast<long long>(snap.retry_count) + 1);
  const FileOutputs outputs = file_outputs(input, out_dir, stem);
  for (long long attempt_no = 1; attempt_no <= attempts; ++attempt_no) {
    if (run_.stop_requested.load()) return {false, kStopReason};
    QString where;
    try {
      attempt(input, outputs, where);
      return {true, {}};
    } catch (...) {
      const Failure f = current_failure();
      const bool stopped_serving = service_stopped_serving();
      const bool refused = input_refused();
      const QString reason = f.reason();
      log(QStringLiteral("  ✗ 第 %1/%2 次失败：%3").arg(attempt_no).arg(attempts).arg(reason));
      log(f.trace(QStringLiteral("%1（%2，第 %3 次）")
                      .arg(where, QFileInfo(input).fileName())
                      .arg(attempt_no)));
      if (stopped_serving) return {false, reason, true};
      if (refused) return {false, reason};
      if (attempt_no < attempts && !run_.stop_requested.load()) {
        const int wait_ms = std::max(0, snap.retry_wait_ms);
        if (wait_ms > 0) {
          log(QStringLiteral("  · 等待 %1 ms 后重试").arg(wait_ms));
          run_.sleeper(wait_ms);
        }
        log(QStringLiteral("  · 开始重试"));
        continue;
      }
      return {false, reason};
    }
  }
  return {false, kStopReason};  // not reached: the last attempt always returns
}

void FilePipeline::attempt(const QString& input, const FileOutputs& outputs, QString& where) {
  const RunSnapshot& snap = run_.snap;

  // Text → script.
  where = QStringLiteral("sentences_from_txt");
  Script script = read_script(input, script_options_for_run(snap));
  if (!notes_logged_) {
    for (const QString& note : script.notes) log(QStringLiteral("  · ") + note);
    notes_logged_ = true;
  }
  if (script.cues.empty()) {
    log(QStringLiteral("  空文本，跳过"));
    return;
  }
  apply_book_settings(snap, script);
  QStringList written;
  written.reserve(static_cast<qsizetype>(script.cues.size()));
  for (const ScriptCue& cue : script.cues) written.append(cue.text);

  // The services hear the rewritten text; the cues keep what is written.
  QStringList spoken;
  if (run_.rules && !run_.rules->empty()) {
    spoken.reserve(written.size());
    qsizetype rewritten = 0;
    for (const QString& sentence : written) {
      spoken.append(run_.rules->apply(sentence));
      if (spoken.constLast() != sentence) ++rewritten;
    }
    if (!rewrites_logged_) {
      log(QStringLiteral("  · 读音修正 %1/%2 句").arg(rewritten).arg(written.size()));
      rewrites_logged_ = true;
    }
  }

  // Synthesis → narration. The audio files are encoded as the clips arrive (or spooled to be
  // measured first); each takes its target's name only once it is whole. Music asked for in
  // the MP3 is mixed into it once the narration is in place.
  where = QStringLiteral("export_mp3");
  NarrationOutputs narration(narration_plan(snap, input, outputs, script, run_.queue));
  where = QStringLiteral("synthesize_with_srt");
  PauseSettings pause_settings;
  pause_settings.sentence_ms = snap.pause_ms;
  pause_settings.clause_ms = snap.clause_pause_ms;
  pause_settings.heading_ms = snap.chapter_pause_ms;
  const std::vector<int> pauses = pauses_after(script, pause_settings);
  const int head_ms = std::max(0, snap.head_silence_ms);
  const int tail_ms = std::max(0, snap.tail_silence_ms);
  NarrationOptions options;
  options.pauses_after_ms = &pauses;
  options.lead_ms = script.lead_pause_ms + head_ms;
  if (!spoken.isEmpty()) options.spoken = &spoken;
  const SubtitleFileOptions subtitle_options = subtitle_file_options(snap, run_.style);
  options.want_cue_pauses = snap.make_video || subtitle_files_need_layout(subtitle_options);
  std::vector<int> voice_of;
  if (run_.roles) {
    voice_of = run_.roles->voice_of(script);
    options.voices = &run_.roles->slots;
    options.voice_of = &voice_of;
  }
  options.cache = run_.cache;
  options.clock = run_.clock;
  options.log = [this](const QString& line) { log(line); };
  options.throttled = [this](bool waiting) {
    _enqueue_ui(run_.queue, ui_action::THROTTLED, {waiting});
  };
  std::optional<double> video_speed;
  VideoJob job;
  std::optional<QTemporaryDir> cover_dir;  // the book's cover for the title card, while it renders
  if (snap.make_video) {
    apply_video_settings(snap, job);
    video_speed = expected_video_speed(!job.bg_video.isEmpty(), job.encoding);
    if (!job.title_card.isEmpty()) {
      job.cover_image =
          title_cover(snap, input, script, cover_dir.emplace(scratch_dir_template()), run_.queue);
    }
  }
  const FileProgress file_progress(video_speed);
  SentenceProgress progress(run_.queue, run_.sentence_progress_interval_ms, file_progress);
  const auto chapters = static_cast<int>(script.chapters.size());
  int64_t narrated_ms = 0;
  options.progress = [this, &progress, &script, &narration, &narrated_ms, chapters](
                         qsizetype done, qsizetype total) {
    const auto last = static_cast<size_t>(std::max<qsizetype>(0, done - 1));
    progress.update(done, total, script.cues[last].chapter + 1, chapters, narrated_ms);
    // The next clip is cue `done`: where it opens a chapter, a chapter file begins.
    if (done < total) {
      const ScriptCue& next = script.cues[static_cast<size_t>(done)];
      if (next.chapter > script.cues[last].chapter) narration.chapter_starts(next.chapter);
    }
    if (run_.abandon_requested.load()) throw Error(kStopReason);
  };
  NarrationResult result = synthesize_narration(
      run_.backends, written,
      [&narration, &narrated_ms](const AudioClip& clip) {
        narration.append(clip);
        narrated_ms += clip.length_ms();
      },
      options);
  if (run_.cache && result.sentences_from_cache > 0) {
    log(QStringLiteral("  · 缓存命中 %1/%2 句")
            .arg(result.sentences_from_cache)
            .arg(written.size()));
  }
  if (!timings_logged_) {
    log(QStringLiteral("  · 字幕时间：%1/%2 句来自服务")
            .arg(result.sentences_timed_by_service)
            .arg(written.size()));
    timings_logged_ = true;
  }
  TimedScript timed;
  timed.meta = script.meta;
  timed.length_ms = result.length_ms + tail_ms;
  timed.cues = std::move(result.cues);
  for (size_t c = 0; c < timed.cues.size(); ++c) {
    const ScriptCue& cue = script.cues[c];
    timed.cues[c].chapter = cue.chapter;
    timed.cues[c].heading = cue.heading;
    timed.cues[c].role = cue.role;
  }
  timed.chapters = timed_chapters(script, timed.cues);
  // The read-along finds the cues in the book's text, which has no speaker names.
  std::optional<TimedScript> unnamed;
  if (snap.speaker_names && snap.output_read_along) unnamed = timed;
  if (snap.speaker_names) show_speaker_names(timed.cues);

  // Outputs, put in place together.
  where = QStringLiteral("export_mp3");
  if (const std::optional<LoudnessReading> loudness = narration.finish(timed)) {
    log(QStringLiteral("  · 响度 %1 LUFS，峰值 %2 dBTP")
            .arg(loudness_figure(loudness->integrated_lufs),
                 loudness_figure(loudness->true_peak_dbtp)));
  }
  OutputSet files;
  narration.stage(files, outputs.m4b, outputs.chapters);
  where = QStringLiteral("build_srt");
  stage_subtitle_files(files, outputs.srt.chopped(4), timed, subtitle_options);
  if (snap.output_read_along) {
    where = QStringLiteral("build_read_along");
    ReadAlongJob read_along{input,
                            unnamed ? &*unnamed : &timed,
                            narration.chapter_audio(timed),
                            snap.read_along_words,
                            {}};
    if (!is_epub_path(input)) {
      QStringList unused;
      if (const std::optional<CoverArt> cover =
              find_cover(snap.cover_file, input, script.meta.cover, unused)) {
        read_along.cover_jpeg = cover->jpeg;
      }
    }
    stage_read_along(files, outputs.read_along, read_along, run_.queue);
  } else {
    files.retire(outputs.read_along);
  }
  bool music_mixed = false;
  const auto put_in_place = [&] {
    where = QStringLiteral("put_outputs_in_place");
    files.commit();
    log(QStringLiteral("  ✓ 输出：%1").arg(files.staged_names().join(QStringLiteral("，"))));
    if (music_mixed) {
      log(QStringLiteral("  · 背景音乐已混入 ") + QFileInfo(outputs.mp3).fileName());
    }
  };

  // The music goes into the finished MP3 as a whole, measured with it against any loudness
  // target; the mixed MP3 takes the narration's place in the set.
  const std::optional<LoudnessTarget> target = loudness_target(snap);
  if (music_in_mp3(snap)) {
    where = QStringLiteral("mix_music_into_mp3");
    const MusicBed bed = music_bed(snap);
    const QString narration_only = files.staged_path(outputs.mp3);
    const MusicMixPlan mix =
        plan_music_mix(narration_only, bed, timed.length_ms,
                       target ? std::optional<double>(target->lufs) : std::nullopt);
    write_mp3_with_music(narration_only, bed, mix,
                         files.reserve(outputs.mp3, QStringLiteral("MP3 文件")));
    music_mixed = true;
    // Said where it matters: the book's other audio files are the narration alone so far.
    if (snap.output_m4b || snap.split_chapters) {
      log(QStringLiteral("  · 注意：M4B 和按章节分的文件不含背景音乐"));
    }
    // The video takes the sound as the MP3 has it.
    job.music = MusicBed{};
  }

  if (!snap.make_video) {
    files.retire(outputs.mp4);  // an earlier video would not match the new narration
    put_in_place();
    return;
  }
  if (run_.abandon_requested.load()) throw Error(kStopReason);
  // The video joins the set: an earlier one stays, with its narration, until the new one is
  // whole.
  where = QStringLiteral("mux_audio_subtitles_to_video");
  job.audio_mp3 = files.staged_path(outputs.mp3);
  job.cues = std::move(timed.cues);
  job.out_mp4 = files.reserve(outputs.mp4, QStringLiteral("视频文件"));
  job.size = QSize(snap.video_w, snap.video_h);
  job.bg_color = snap.bg_color;
  job.fontfile = snap.fontfile;
  job.style = run_.style;
  const int64_t synthesis_ms = progress.elapsed_ms();
  if (target) job.loudness_target_lufs = target->lufs;
  const int64_t narration_ms = timed.length_ms;
  QElapsedTimer render_clock;
  render_clock.start();
  VideoProgressPoster video_progress(run_.queue, run_.sentence_progress_interval_ms);
  job.progress = [&](double done) {
    video_progress.update(
        done, file_progress.video(synthesis_ms, render_clock.elapsed(), done, narration_ms));
  };
  log(QStringLiteral("  · 正在生成视频…"));
  video_progress.update(0, file_progress.video(synthesis_ms, 0, 0, narration_ms));
  try {
    run_.video_maker(job);
  } catch (...) {
    const Failure f = current_failure();
    log(QStringLiteral("  ✗ 生成视频失败：") + f.reason());
    log(f.trace(where));
    // Without a video the narration and its subtitles still go in place, unless an earlier
    // video would be left beside them (or lost): then the earlier outputs all stay.
    if (!run_.abandon_requested.load()) {
      if (OutputSet::exists(outputs.mp4)) {
        log(QStringLiteral("  · 保留上次的全部输出（含视频），未替换"));
      } else {
        files.unstage(outputs.mp4);
        put_in_place();
      }
    }
    throw;
  }
  put_in_place();
  log(QStringLiteral("  · 视频用时 ") + format_remaining(render_clock.elapsed()));
}

}  // namespace vq
