#include "batch/batch_runner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <chrono>
#include <exception>
#include <typeinfo>

#include "audio/audio_clip.h"
#include "audio/launcher.h"
#include "audio/narration_writer.h"
#include "batch/run_notes.h"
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

// A factory key is also taken where a display name is expected, so front ends can reach a
// service that the window's table does not list.
std::optional<QString> backend_key_for_run(const QString& backend_display) {
  if (auto key = backend_key_for_display(backend_display)) return key;
  if (!backend_display.isEmpty() && backend_display == backend_display.toLower() &&
      !backend_class_for_key(backend_display).isEmpty()) {
    return backend_display;
  }
  return std::nullopt;
}

// Posts the sentence count of the file in work, at most once per interval but always its
// last sentence, so that a fast file does not flood the window.
class SentenceProgress {
 public:
  SentenceProgress(UiQueue& queue, int interval_ms) : queue_(queue), interval_ms_(interval_ms) {}

  void update(qsizetype done, qsizetype total) {
    const bool last = done == total;
    if (!last && timer_.isValid() && timer_.elapsed() < interval_ms_) return;
    timer_.start();
    _enqueue_ui(queue_, ui_action::SENTENCE_PROGRESS,
                {static_cast<int>(done), static_cast<int>(total)});
  }

 private:
  UiQueue& queue_;
  int interval_ms_;
  QElapsedTimer timer_;
};

}  // namespace

BatchRunner::BatchRunner(std::shared_ptr<UiQueue> queue)
    : backend_maker(
          [](const QString& key, const BackendArgs& args) { return create_backend(key, args); }),
      video_maker([](const QString& audio_mp3, const QString& srt_file,
                     const std::vector<TimedCue>&, const QString& out_mp4, const QSize& size,
                     const QString& bg_color, const QString& fontfile, const SubtitleStyle& style) {
        mux_audio_subtitles_to_video(audio_mp3, srt_file, out_mp4, size, bg_color, fontfile, style);
      }),
      sleeper([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }),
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

  const std::optional<QString> key = backend_key_for_run(snap.backend_display);
  if (!key) {
    log(QStringLiteral("未知后端：") + snap.backend_display);
    return;
  }

  BackendArgs args = cfg.kwargs_for_backend(*key);
  const QString voice = snap.voice_value.isEmpty() ? snap.voice_display : snap.voice_value;
  args.insert(QStringLiteral("voice"), voice);
  args.insert(QStringLiteral("rate"), snap.rate);
  args.insert(QStringLiteral("volume"), snap.volume);

  // One backend per request in flight: a backend serves one thread at a time.
  std::vector<std::unique_ptr<BaseTTS>> backends;
  try {
    const int slots = concurrency_for_service(*key, snap.concurrency);
    for (int slot = 0; slot < slots; ++slot) {
      backends.push_back(backend_maker(*key, args));
      if (!backends.back()) throw TtsError(QStringLiteral("后端 %1 不可用").arg(*key));
    }
  } catch (...) {
    const Failure f = current_failure();
    log(QStringLiteral("创建后端失败：") + f.reason());
    log(f.trace(QStringLiteral("create_backend(%1)").arg(*key)));
    return;
  }
  log(QStringLiteral("使用后端：%1  音色：%2  语速：%3  音量：%4")
          .arg(snap.backend_display, voice, snap.rate, snap.volume));
  for (const QString& note : unreadable_value_notes(snap, *key)) log(note);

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
    const FileOutcome outcome = _process_one_file(txt, out, slots, snap, style, cache.get());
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
  QSaveFile file(path);
  const QByteArray bytes = "\xEF\xBB\xBF" + lines.join(platform_line_end()).toUtf8();
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    throw Error(QStringLiteral("无法写入失败清单 %1：%2")
                    .arg(QDir::toNativeSeparators(path), file.errorString()));
  }
}

FileOutcome BatchRunner::_process_one_file(const QString& txt, const QString& out,
                                           const std::vector<BaseTTS*>& backends,
                                           const RunSnapshot& snap, const SubtitleStyle& style,
                                           ClipCache* cache) {
  const long long attempts = std::max(1LL, static_cast<long long>(snap.retry_count) + 1);
  const QString stem = output_stem(txt);
  const QDir out_dir(out);
  const QString mp3_name = stem + QStringLiteral(".mp3");
  const QString srt_name = stem + QStringLiteral(".srt");
  const QString mp4_name = stem + QStringLiteral("_subtitled.mp4");
  const QString mp3 = out_dir.filePath(mp3_name);
  const QString srt = out_dir.filePath(srt_name);
  const QString mp4 = out_dir.filePath(mp4_name);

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
      where = QStringLiteral("export_mp3");
      NarrationWriter narration(mp3, QStringLiteral("192k"));
      where = QStringLiteral("synthesize_with_srt");
      NarrationOptions options;
      options.pause_ms = snap.pause_ms;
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
      narration.finish();
      where = QStringLiteral("build_srt");
      build_srt(entries, srt);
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
