#include "batch/batch_runner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <chrono>
#include <exception>
#include <typeinfo>

#include "audio/audio_clip.h"
#include "audio/launcher.h"
#include "audio/narration_writer.h"
#include "batch/progress_estimate.h"
#include "batch/run_notes.h"
#include "batch/say.h"
#include "common/files.h"
#include "text/pronunciation.h"
#include "text/segmentation.h"
#include "text/srt.h"
#include "tts/clip_cache.h"
#include "tts/factory.h"
#include "tts/synthesis.h"
#include "video/timed_cue.h"
#include "video/video_renderer.h"

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#include <cstdlib>
#endif

namespace vq {

namespace {

const QString kStopReason = QStringLiteral("用户请求停止");

QString type_name(const std::type_info& type) {
#if __has_include(<cxxabi.h>)
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  if (status == 0 && demangled) {
    QString name = QString::fromUtf8(demangled);
    std::free(demangled);
    return name;
  }
#endif
  return QString::fromUtf8(type.name());
}

// What a caught failure tells the log: its message, its kind, and where it arose.
struct Failure {
  QString message;
  QString kind;

  // The message, or the name of the kind when the message is empty.
  QString reason() const {
    if (!message.isEmpty()) return message;
    const qsizetype colons = kind.lastIndexOf(QStringLiteral("::"));
    return colons < 0 ? kind : kind.mid(colons + 2);
  }

  QString trace(const QString& where) const {
    QString text = QStringLiteral("追踪：%1\n  位置：%2").arg(kind, where);
    if (!message.isEmpty()) text += QStringLiteral("\n  信息：") + message;
    while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
    return text;
  }
};

// Call only inside a catch block.
Failure current_failure() {
  try {
    throw;
  } catch (const Error& e) {
    return {e.message(), type_name(typeid(e))};
  } catch (const std::exception& e) {
    return {QString::fromUtf8(e.what()), type_name(typeid(e))};
  } catch (...) {
    return {QString(), QStringLiteral("未知异常")};
  }
}

// The whole name without its final ".txt" in any letter case; inner full stops stay.
QString output_stem(const QString& txt) {
  const QString name = QFileInfo(txt).fileName();
  return name.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive)
             ? name.chopped(4)
             : QFileInfo(txt).completeBaseName();
}

// An SRT file written whole under a temporary name beside its target, renamed over the target by
// put_in_place(); removed when dropped before that.
class StagedSrt {
 public:
  StagedSrt(const QString& target, const QByteArray& bytes)
      : target_(target), temp_(sibling_temp_path(target)) {
    if (const std::optional<QString> why = write_new_file(temp_, bytes)) {
      throw Error(srt_write_error(target_, *why));
    }
  }
  ~StagedSrt() {
    if (!placed_) QFile::remove(temp_);
  }
  StagedSrt(const StagedSrt&) = delete;
  StagedSrt& operator=(const StagedSrt&) = delete;

  void put_in_place() const {
    if (!replace_file(temp_, target_)) {
      throw Error(srt_write_error(target_, QStringLiteral("无法重命名临时文件")));
    }
    placed_ = true;
  }

 private:
  QString target_;
  QString temp_;
  mutable bool placed_ = false;
};

// Posts the sentence count of the file in work, at most once per interval but always its
// last sentence, so that a fast file does not flood the window.
class SentenceProgress {
 public:
  SentenceProgress(UiQueue& queue, int interval_ms) : queue_(queue), interval_ms_(interval_ms) {
    clock_.start();
  }

  // Posts {done, total, remaining ms or -1}, at most once per interval but always at the end.
  void update(qsizetype done, qsizetype total) {
    const bool last = done == total;
    const int64_t now = clock_.elapsed();
    if (!last && posted_ && now - last_post_ms_ < interval_ms_) return;
    posted_ = true;
    last_post_ms_ = now;
    estimate_.record(now, done);
    const std::optional<int64_t> remaining = estimate_.remaining_ms(total);
    _enqueue_ui(queue_, ui_action::SENTENCE_PROGRESS,
                {static_cast<int>(done), static_cast<int>(total),
                 static_cast<qlonglong>(remaining.value_or(-1))});
  }

 private:
  UiQueue& queue_;
  int interval_ms_;
  QElapsedTimer clock_;
  ProgressEstimate estimate_;
  bool posted_ = false;
  int64_t last_post_ms_ = 0;
};

}  // namespace

BatchRunner::BatchRunner(std::shared_ptr<UiQueue> queue)
    : backend_maker(
          [](const QString& key, const BackendArgs& args) { return create_backend(key, args); }),
      video_maker([](const QString& audio_mp3, const QString&, const std::vector<TimedCue>& cues,
                     const QString& out_mp4, const QSize& size, const QString& bg_color,
                     const QString& fontfile, const SubtitleStyle& style) {
        mux_audio_subtitles_to_video(audio_mp3, cues, out_mp4, size, bg_color, fontfile, style);
      }),
      sleeper([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }),
      ffmpeg_present([] { return ffmpeg_exists(); }),
      queue_(queue ? std::move(queue) : std::make_shared<UiQueue>()) {}

BatchRunner::~BatchRunner() {
  // The worker holds a reference to the runner while it runs, so it is either over or this
  // destructor runs on the worker itself as it lets go.
  if (worker_.joinable()) {
    if (worker_.get_id() == std::this_thread::get_id()) {
      worker_.detach();
    } else {
      worker_.join();
    }
  }
}

bool BatchRunner::start(RunSnapshot snap, AppCfg cfg) {
  std::lock_guard lock(state_mutex_);
  if (alive_) return false;
  if (worker_.joinable()) worker_.join();  // the previous run is over; its thread is ending
  alive_ = true;
  stop_requested.store(false);
  abandon_requested.store(false);
  post(ui_action::RUNNING, {true});
  try {
    worker_ = std::thread([self = shared_from_this(), snap = std::move(snap),
                           cfg = std::move(cfg)] { self->_run(snap, cfg); });
  } catch (...) {
    alive_ = false;
    post(ui_action::RUNNING, {false});
    throw;
  }
  return true;
}

void BatchRunner::abandon() {
  stop_requested.store(true);
  abandon_requested.store(true);
  end_child_processes();
}

bool BatchRunner::worker_alive() const {
  std::lock_guard lock(state_mutex_);
  return alive_;
}

bool BatchRunner::wait(int timeout_ms) {
  std::unique_lock lock(state_mutex_);
  if (timeout_ms < 0) {
    finished_.wait(lock, [this] { return !alive_; });
  } else if (!finished_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [this] { return !alive_; })) {
    return false;
  }
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
  return true;
}

void BatchRunner::log(const QString& text) {
  log_line(*queue_, text);
}

void BatchRunner::post(const QString& action, QVariantList args) {
  _enqueue_ui(*queue_, action, std::move(args));
}

RunSummary BatchRunner::last_summary() const {
  std::lock_guard lock(state_mutex_);
  return summary_;
}

void BatchRunner::_run(const RunSnapshot& snap, const AppCfg& cfg) {
  RunSummary summary;
  try {
    run_steps(snap, cfg, summary);
  } catch (...) {
    summary.completed = false;
    const Failure f = current_failure();
    log(QStringLiteral("运行异常：") + f.reason());
    log(f.trace(QStringLiteral("_run")));
  }
  {
    std::lock_guard lock(state_mutex_);
    alive_ = false;
    summary_ = summary;
  }
  post(ui_action::RUNNING, {false});
  finished_.notify_all();
}

void BatchRunner::run_steps(const RunSnapshot& snap, const AppCfg& cfg, RunSummary& summary) {
  QElapsedTimer run_time;
  run_time.start();
  const QString out = snap.output_dir;
  if (!QDir().mkpath(out)) {
    throw Error(QStringLiteral("无法创建输出文件夹：%1").arg(QDir::toNativeSeparators(out)));
  }

  const TxtInputs inputs = resolve_txt_inputs(snap.input_dir);
  if (inputs.files.isEmpty()) {
    const bool other_file = inputs.source && QFileInfo(*inputs.source).isFile();
    log(other_file ? QStringLiteral("输入文件不是 TXT，无法处理。")
                   : QStringLiteral("未找到 TXT 文件"));
    return;
  }
  const qsizetype n = inputs.files.size();
  summary.files = static_cast<int>(n);
  post(ui_action::PROGRESS_MAX, {static_cast<int>(n)});

  // Segmentation needs at least one character per piece; a value typed below that would fail
  // every attempt of every file the same way.
  if (snap.max_chars < 1) {
    log(QStringLiteral("每段最大字数无效：%1（至少为 1）").arg(snap.max_chars));
    return;
  }

  const std::optional<BackendChoice> choice = backend_choice_for_run(snap, cfg);
  if (!choice) {
    log(QStringLiteral("未知后端：") + snap.backend_display);
    return;
  }
  const QString& key = choice->key;
  const BackendArgs& args = choice->args;
  const QString& voice = choice->voice;

  // A rule that cannot be used would change what every file sounds like: no file is spoken.
  PronunciationRules rules;
  try {
    rules = PronunciationRules(snap.pronunciations);
  } catch (const PronunciationError& e) {
    log(e.message());
    return;
  }

  // Whatever would fail every file anyway is found before the first paid request.
  if (const std::optional<QString> problem = _preflight(snap)) {
    log(*problem);
    return;
  }
  const QStringList orphans = remove_orphaned_temporaries(out);
  if (!orphans.isEmpty()) {
    log(QStringLiteral("已清理中断的运行留下的临时文件 %1 个").arg(orphans.size()));
  }

  // One backend per request in flight: a backend serves one thread at a time.
  std::vector<std::unique_ptr<BaseTTS>> backends;
  try {
    const int slots = concurrency_for_service(key, snap.concurrency);
    for (int slot = 0; slot < slots; ++slot) {
      backends.push_back(backend_maker(key, args));
      if (!backends.back()) throw TtsError(QStringLiteral("后端 %1 不可用").arg(key));
    }
  } catch (...) {
    const Failure f = current_failure();
    log(QStringLiteral("创建后端失败：") + f.reason());
    log(f.trace(QStringLiteral("create_backend(%1)").arg(key)));
    return;
  }
  log(QStringLiteral("使用后端：%1  音色：%2  语速：%3  音量：%4")
          .arg(snap.backend_display, voice, snap.rate, snap.volume));
  for (const QString& note : unreadable_value_notes(snap, key)) log(note);

  const SubtitleStyle style = _collect_style_from_snapshot(snap);
  const std::shared_ptr<ClipCache> cache = clip_cache_for(snap);
  std::vector<BaseTTS*> slots;
  for (const auto& backend : backends) slots.push_back(backend.get());

  QList<std::pair<QString, QString>> failures;
  for (qsizetype i = 1; i <= n; ++i) {
    if (stop_requested.load()) {
      log(QStringLiteral("处理已停止。"));
      break;
    }
    const QString& txt = inputs.files.at(i - 1);
    const QString name = QFileInfo(txt).fileName();
    log(QStringLiteral("[%1/%2] 处理：%3").arg(i).arg(n).arg(name));
    const FileOutcome outcome =
        _process_one_file(txt, out, slots, snap, style, cache.get(), &rules);
    ++summary.processed;
    if (!outcome.ok) {
      ++summary.failed;
      failures.append({name, outcome.reason});
      log(QStringLiteral("  ✗ 最终失败：") + outcome.reason);
    }
    post(ui_action::PROGRESS, {static_cast<int>(i)});
  }

  if (!failures.isEmpty()) {
    write_fail_list(out, failures);
    log(QStringLiteral("失败清单已保存：fail_list.txt"));
  } else {
    // A list left by an earlier run would name files that this run has just made.
    QFile::remove(QDir(out).filePath(QStringLiteral("fail_list.txt")));
  }
  log(stop_requested.load() ? QStringLiteral("已按请求停止。") : QStringLiteral("完成！"));
  const qint64 seconds = run_time.elapsed() / 1000;
  log(QStringLiteral("成功 %1 个，失败 %2 个，用时 %3:%4")
          .arg(summary.processed - summary.failed)
          .arg(summary.failed)
          .arg(seconds / 60)
          .arg(seconds % 60, 2, 10, QLatin1Char('0')));
  summary.completed = true;
  if (snap.open_after) post(ui_action::OPEN_DIR, {out});
}

std::optional<QString> BatchRunner::_preflight(const RunSnapshot& snap) const {
  const QString out = QDir::toNativeSeparators(snap.output_dir);
  {
    QTemporaryFile probe(QDir(snap.output_dir).filePath(QStringLiteral(".voxquill-probe-XXXXXX")));
    if (!probe.open() || probe.write("0", 1) != 1 || !probe.flush()) {
      return QStringLiteral("输出文件夹无法写入：%1（%2）").arg(out, probe.errorString());
    }
    probe.close();
    if (!probe.remove()) {
      return QStringLiteral("输出文件夹无法写入：%1（%2）").arg(out, probe.errorString());
    }
  }
  if (snap.make_video) {
    bool present = false;
    try {
      present = ffmpeg_present();
    } catch (const Error& e) {
      return QStringLiteral("无法启动 ffmpeg，不能生成视频：%1").arg(e.message());
    }
    if (!present) return QStringLiteral("未找到 ffmpeg，不能生成视频：请安装 ffmpeg 或关闭视频");
  }
  if (snap.make_video && !snap.fontfile.isEmpty()) {
    const QFileInfo info(snap.fontfile);
    QFile font(snap.fontfile);
    QString why;
    if (!info.exists()) {
      why = QStringLiteral("文件不存在");
    } else if (!info.isFile()) {
      why = QStringLiteral("不是文件");
    } else if (!font.open(QIODevice::ReadOnly)) {
      why = font.errorString();
    }
    if (!why.isEmpty()) {
      return QStringLiteral("无法读取字体文件：%1（%2）")
          .arg(QDir::toNativeSeparators(snap.fontfile), why);
    }
  }
  return std::nullopt;
}

void BatchRunner::write_fail_list(const QString& out,
                                  const QList<std::pair<QString, QString>>& failures) {
  QStringList lines{QStringLiteral("以下文件处理失败："), QString()};
  int number = 0;
  for (const auto& [name, reason] : failures) {
    lines.append(QStringLiteral("%1. %2").arg(++number).arg(name));
    lines.append(QStringLiteral("   原因：") + reason);
    lines.append(QString());
  }
  const QString path = QDir(out).filePath(QStringLiteral("fail_list.txt"));
  const QByteArray bytes = "\xEF\xBB\xBF" + lines.join(platform_line_end()).toUtf8();
  if (const std::optional<QString> why = save_file(path, bytes)) {
    throw Error(
        QStringLiteral("无法写入失败清单 %1：%2").arg(QDir::toNativeSeparators(path), *why));
  }
}

FileOutcome BatchRunner::_process_one_file(const QString& txt, const QString& out,
                                           const std::vector<BaseTTS*>& backends,
                                           const RunSnapshot& snap, const SubtitleStyle& style,
                                           ClipCache* cache, const PronunciationRules* rules) {
  const long long attempts = std::max(1LL, static_cast<long long>(snap.retry_count) + 1);
  const QString stem = output_stem(txt);
  const QDir out_dir(out);
  const QString mp3_name = stem + QStringLiteral(".mp3");
  const QString srt_name = stem + QStringLiteral(".srt");
  const QString mp4_name = stem + QStringLiteral("_subtitled.mp4");
  const QString mp3 = out_dir.filePath(mp3_name);
  const QString srt = out_dir.filePath(srt_name);
  const QString mp4 = out_dir.filePath(mp4_name);

  bool rewrites_logged = false;  // once per file, not once per attempt
  for (long long attempt = 1; attempt <= attempts; ++attempt) {
    if (stop_requested.load()) return {false, kStopReason};

    QString where;
    try {
      where = QStringLiteral("sentences_from_txt");
      const QStringList sentences = sentences_from_txt(txt, snap.max_chars);
      if (sentences.isEmpty()) {
        log(QStringLiteral("  空文本，跳过"));
        return {true, {}};
      }
      // The narration is encoded as its clips arrive; it takes the target's name only once
      // it is whole.
      // The services hear the rewritten text; the cues keep what is written.
      QStringList spoken;
      if (rules && !rules->empty()) {
        spoken.reserve(sentences.size());
        qsizetype rewritten = 0;
        for (const QString& sentence : sentences) {
          spoken.append(rules->apply(sentence));
          if (spoken.constLast() != sentence) ++rewritten;
        }
        if (!rewrites_logged) {
          log(QStringLiteral("  · 读音修正 %1/%2 句").arg(rewritten).arg(sentences.size()));
          rewrites_logged = true;
        }
      }
      where = QStringLiteral("export_mp3");
      NarrationWriter narration(mp3, QStringLiteral("192k"));
      where = QStringLiteral("synthesize_with_srt");
      NarrationOptions options;
      options.pause_ms = snap.pause_ms;
      if (!spoken.isEmpty()) options.spoken = &spoken;
      options.want_cue_pauses = snap.make_video;
      options.cache = cache;
      options.clock = engine_clock;
      options.log = [this](const QString& line) { log(line); };
      SentenceProgress progress(*queue_, sentence_progress_interval_ms);
      options.progress = [this, &progress](qsizetype done, qsizetype total) {
        progress.update(done, total);
        if (abandon_requested.load()) throw Error(kStopReason);
      };
      NarrationResult result = synthesize_narration(
          backends, sentences, [&narration](const AudioClip& clip) { narration.append(clip); },
          options);
      const QList<SrtEntry>& entries = result.entries;
      std::vector<std::vector<SilentSpan>>& cue_pauses = result.cue_pauses;
      if (cache && result.sentences_from_cache > 0) {
        log(QStringLiteral("  · 缓存命中 %1/%2 句")
                .arg(result.sentences_from_cache)
                .arg(sentences.size()));
      }
      where = QStringLiteral("export_mp3");
      narration.complete();
      where = QStringLiteral("build_srt");
      const StagedSrt srt_staged(srt, srt_bytes(entries));
      // The earlier outputs of this stem go before the new ones take their names: a run cut
      // short between the renames leaves an incomplete new set, never new audio beside old
      // subtitles or an old video.
      where = QStringLiteral("remove_old_outputs");
      for (const QString& old : {mp4, srt, mp3}) {
        if (QFileInfo::exists(old) && !QFile::remove(old)) {
          throw Error(
              QStringLiteral("无法替换旧的输出文件：%1").arg(QDir::toNativeSeparators(old)));
        }
      }
      where = QStringLiteral("export_mp3");
      narration.finish();
      where = QStringLiteral("build_srt");
      srt_staged.put_in_place();
      log(QStringLiteral("  ✓ 输出：%1，%2").arg(mp3_name, srt_name));

      if (snap.make_video) {
        if (abandon_requested.load()) throw Error(kStopReason);
        where = QStringLiteral("mux_audio_subtitles_to_video");
        std::vector<TimedCue> cues;
        cues.reserve(cue_pauses.size());
        for (qsizetype c = 0; c < entries.size(); ++c) {
          const SrtEntry& e = entries.at(c);
          cues.push_back({e.start_ms, e.end_ms, e.text, std::move(cue_pauses.at(c))});
        }
        try {
          video_maker(mp3, srt, cues, mp4, QSize(snap.video_w, snap.video_h), snap.bg_color,
                      snap.fontfile, style);
        } catch (...) {
          const Failure f = current_failure();
          log(QStringLiteral("  ✗ 生成视频失败：") + f.reason());
          log(f.trace(where));
          throw;
        }
        log(QStringLiteral("  ✓ 输出：") + mp4_name);
      }
      return {true, {}};
    } catch (...) {
      const Failure f = current_failure();
      const QString reason = f.reason();
      log(QStringLiteral("  ✗ 第 %1/%2 次失败：%3").arg(attempt).arg(attempts).arg(reason));
      log(f.trace(
          QStringLiteral("%1（%2，第 %3 次）").arg(where, QFileInfo(txt).fileName()).arg(attempt)));
      if (attempt < attempts && !stop_requested.load()) {
        const int wait_ms = std::max(0, snap.retry_wait_ms);
        if (wait_ms > 0) {
          log(QStringLiteral("  · 等待 %1 ms 后重试").arg(wait_ms));
          sleeper(wait_ms);
        }
        log(QStringLiteral("  · 开始重试"));
        continue;
      }
      return {false, reason};
    }
  }
  return {false, kStopReason};  // not reached: the last attempt always returns
}

}  // namespace vq
