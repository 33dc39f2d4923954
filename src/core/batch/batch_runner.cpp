/*
 * Runs a batch of text files on one worker thread and reports to the UI through a queue. start()
 * launches the thread, _run() wraps run_steps() so that an exception still ends in a summary, and
 * run_steps() makes its checks, takes the folder lock, creates the backends and then hands the
 * files one by one to a FilePipeline. The mutex guards `alive_` and `summary_`, which other
 * threads read; stopping goes through two flags that the worker looks at as it goes.
 */
#include "batch/batch_runner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <chrono>

#include "audio/launcher.h"
#include "batch/failure.h"
#include "batch/file_pipeline.h"
#include "batch/role_backends.h"
#include "batch/run_notes.h"
#include "batch/say.h"
#include "batch/video_settings.h"
#include "common/files.h"
#include "common/folder_lock.h"
#include "common/user_file.h"
#include "publish/subtitle_files.h"
#include "text/pronunciation.h"
#include "text/srt.h"
#include "tts/clip_cache.h"
#include "tts/factory.h"
#include "tts/synthesis.h"
#include "video/video_renderer.h"

namespace vq {

namespace {
// How often a run waiting for the output folder looks again.
constexpr int kLockPollMs = 250;
}  // namespace

// Backend creation, rendering, sleeping and the ffmpeg check are held as callables, and the run
// goes through these members instead of calling the functions directly. A null queue is replaced
// by a new one, so `queue_` can be dereferenced everywhere.
BatchRunner::BatchRunner(std::shared_ptr<UiQueue> queue)
    : backend_maker(
          [](const QString& key, const BackendArgs& args) { return create_backend(key, args); }),
      video_maker([](const VideoJob& job) { render_video(job); }),
      sleeper([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }),
      ffmpeg_present([] { return ffmpeg_exists(); }),
      queue_(queue ? std::move(queue) : std::make_shared<UiQueue>()) {}

BatchRunner::~BatchRunner() {
  // The worker holds a reference to the runner while it runs, so it is either over or this
  // destructor runs on the worker itself as it lets go.
  if (worker_.joinable()) {
    if (worker_.get_id() == std::this_thread::get_id()) {
      // A thread cannot join itself, and destroying a std::thread that is still joinable ends the
      // program, so detaching is what remains here.
      worker_.detach();
    } else {
      worker_.join();
    }
  }
}

// Returns false, changing nothing, while a run is alive. The runner must be owned by a shared_ptr,
// because shared_from_this() throws otherwise; that exception, like a failure to create the
// thread, resets `alive_` and goes on to the caller.
bool BatchRunner::start(RunSnapshot snap, AppCfg cfg) {
  std::lock_guard lock(state_mutex_);
  if (alive_) return false;
  // Joining with the mutex held does not deadlock: the worker clears `alive_` in its last locked
  // block and needs the mutex no more after it.
  if (worker_.joinable()) worker_.join();  // the previous run is over; its thread is ending
  alive_ = true;
  stop_requested.store(false);
  abandon_requested.store(false);
  // Posted before the thread exists, so that it comes ahead of whatever the worker posts.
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

// Both flags are set before the child processes are ended, so worker code that moves on because a
// child is gone already finds them set.
void BatchRunner::abandon() {
  stop_requested.store(true);
  abandon_requested.store(true);
  end_child_processes();
}

bool BatchRunner::worker_alive() const {
  std::lock_guard lock(state_mutex_);
  return alive_;
}

// A negative timeout waits without limit; otherwise false means that the run was still alive when
// the time was up. Joining after the wait means that the worker's closing posts have been made
// too. The lock is held across the join, so a second waiter finds the thread no longer joinable
// and skips it.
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

// While a run is under way this is still the summary of the one before, since _run() stores the
// new one at its end.
RunSummary BatchRunner::last_summary() const {
  std::lock_guard lock(state_mutex_);
  return summary_;
}

void BatchRunner::_run(const RunSnapshot& snap, const AppCfg& cfg) {
  QElapsedTimer run_time;
  run_time.start();
  // Filled in by reference and declared outside the try, so the counts reached before an exception
  // still show in the summary line.
  RunSummary summary;
  try {
    run_steps(snap, cfg, summary);
  } catch (...) {
    summary.completed = false;
    const Failure f = current_failure();
    log(QStringLiteral("运行异常：") + f.reason());
    log(f.trace(QStringLiteral("_run")));
  }
  // Every run ends with its count, however it ends.
  post(ui_action::SUMMARY, {run_summary_line(summary, run_time.elapsed()), summary.completed});
  // A program that is closing must not leave a file manager behind.
  if (summary.completed && snap.open_after && !abandon_requested.load()) {
    post(ui_action::OPEN_DIR, {snap.output_dir});
  }
  {
    // Both change under one lock: whoever sees `alive_` false also gets the summary of the run
    // that just ended.
    std::lock_guard lock(state_mutex_);
    alive_ = false;
    summary_ = summary;
  }
  post(ui_action::RUNNING, {false});
  finished_.notify_all();
}

// An early return has logged its reason and leaves `completed` unset; a thrown error is logged by
// _run(). Checks that need no backend come first, so a bad setting is reported before a backend is
// created.
void BatchRunner::run_steps(const RunSnapshot& snap, const AppCfg& cfg, RunSummary& summary) {
  const QString out = snap.output_dir;
  if (!QDir().mkpath(out)) {
    throw Error(QStringLiteral("无法创建输出文件夹：%1").arg(QDir::toNativeSeparators(out)));
  }
  TxtInputs inputs = resolve_txt_inputs(snap.input_dir);
  skip_own_outputs(inputs, out);
  if (inputs.files.isEmpty()) {
    if (inputs.source && !QFileInfo::exists(*inputs.source)) {
      log(QStringLiteral("输入不存在：%1").arg(QDir::toNativeSeparators(*inputs.source)));
      return;
    }
    // A named pipe or a device is named with what it is.
    if (inputs.source && !QFileInfo(*inputs.source).isDir()) {
      if (const std::optional<QString> why = user_file_problem(*inputs.source)) {
        log(QStringLiteral("无法读取输入 %1：%2")
                .arg(QDir::toNativeSeparators(*inputs.source), *why));
        return;
      }
    }
    const bool other_file = inputs.source && QFileInfo(*inputs.source).isFile();
    log(other_file ? QStringLiteral("输入文件不是 TXT，无法处理。")
                   : QStringLiteral("未找到 TXT 文件"));
    return;
  }
  const qsizetype n = inputs.files.size();
  summary.files = static_cast<int>(n);
  post(ui_action::PROGRESS_MAX, {static_cast<int>(n)});
  // Two inputs of one stem (book.txt and book.epub) would write the same outputs.
  const QStringList stems = output_stems(inputs.files);
  for (qsizetype i = 0; i < n; ++i) {
    const QString& file = inputs.files.at(i);
    // A stem differs from the plain one just where a clash was resolved, so only renamed outputs
    // are announced.
    if (stems.at(i) == output_stem(file)) continue;
    log(QStringLiteral("%1 与另一个输入同名，它的输出命名为“%2”（%2.mp3 等），以免互相覆盖")
            .arg(QFileInfo(file).fileName(), stems.at(i)));
  }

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
  // One run at a time writes here, from its first change to the folder to its end.
  OutputFolderLock lock(out);
  if (!take_folder_lock(lock, snap)) return;
  // This must stay after the lock: without it, a temporary file found here could belong to another
  // run that is still writing it.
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
      // A null backend is turned into an exception so that the catch below reports both kinds of
      // failure.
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
  const std::shared_ptr<ClipCache> cache = clip_cache_for(clip_cache_settings(snap));
  // These are borrowed pointers: `backends` owns the objects and must neither shrink nor go away
  // while files are processed.
  std::vector<BaseTTS*> slots;
  for (const auto& backend : backends) slots.push_back(backend.get());
  // Roles and quoted speech bring voices of their own, checked before the first request.
  RoleBackends roles;
  if (run_reads_roles(snap) &&
      !prepare_role_backends(roles, snap, cfg, inputs.files, slots, backend_maker,
                             [this](const QString& line) { log(line); })) {
    return;
  }

  QList<std::pair<QString, QString>> failures;
  bool service_stopped = false;
  // `i` counts from 1 for the log and the progress bar, hence the i - 1 in lookups. A stop seen
  // here leaves the remaining files out of the failure list.
  for (qsizetype i = 1; i <= n; ++i) {
    if (stop_requested.load()) break;
    const QString& txt = inputs.files.at(i - 1);
    const QString name = QFileInfo(txt).fileName();
    log(QStringLiteral("[%1/%2] 处理：%3").arg(i).arg(n).arg(name));
    const FileOutcome outcome = _process_one_file(txt, out, slots, snap, style, cache.get(), &rules,
                                                  roles.voices ? &roles : nullptr, stems.at(i - 1));
    ++summary.processed;
    if (!outcome.ok) {
      ++summary.failed;
      failures.append({name, outcome.reason});
      log(QStringLiteral("  ✗ 最终失败：") + outcome.reason);
    }
    post(ui_action::PROGRESS, {static_cast<int>(i)});
    // A quota that does not clear would cost every further file its own wait and failure.
    if (outcome.ends_run) {
      service_stopped = true;
      // With 5 files and the quota gone at i = 3, j takes 3 and 4, the zero-based places of the
      // fourth and fifth files, and n - i reports 2. They join the failure list but not
      // `processed` or `failed`, so the summary does not count them as failures.
      for (qsizetype j = i; j < n; ++j) {
        failures.append(
            {QFileInfo(inputs.files.at(j)).fileName(),
             QStringLiteral("未处理：语音服务的额度已用完或一直限流（%1）").arg(outcome.reason)});
      }
      const QString rest =
          i < n ? QStringLiteral("（其余 %1 个文件未处理，已列入失败清单）").arg(n - i) : QString();
      log(QStringLiteral(
              "语音服务的额度已用完或一直限流，本次运行到此结束%1：请稍后再试，或调低并发"
              "请求数。")
              .arg(rest));
      break;
    }
  }

  if (!failures.isEmpty()) {
    // Throws when the list cannot be saved; the run then ends in the catch of _run() and
    // `completed` stays unset.
    write_fail_list(out, failures);
    log(QStringLiteral("失败清单已保存：fail_list.txt"));
  } else {
    // A list left by an earlier run would name files that this run has just made.
    QFile::remove(QDir(out).filePath(QStringLiteral("fail_list.txt")));
  }
  if (stop_requested.load()) {
    log(QStringLiteral("已按请求停止。"));
  } else if (!service_stopped) {
    log(QStringLiteral("完成！"));
  }
  // Means that the run got to its end, not that its files succeeded: a stop or a spent quota also
  // arrives here, and _run() may then still open the output folder.
  summary.completed = true;
}

// Processed files include the failed ones, hence the subtraction. Part seconds are dropped and
// minutes are not split into hours: 125,900 ms reads 2:05 and 3,725,000 ms reads 62:05.
QString run_summary_line(const RunSummary& summary, int64_t elapsed_ms) {
  const int64_t seconds = elapsed_ms / 1000;
  return QStringLiteral("成功 %1 个，失败 %2 个，未处理 %3 个，用时 %4:%5")
      .arg(summary.processed - summary.failed)
      .arg(summary.failed)
      .arg(summary.unprocessed())
      .arg(seconds / 60)
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Applies just to a folder as input; a fail_list.txt named directly as the input is kept.
// Canonical paths see through links and differing spellings of one folder, and are empty for a
// folder that does not exist, which the check for an empty path keeps from matching.
void BatchRunner::skip_own_outputs(TxtInputs& inputs, const QString& out) {
  if (!inputs.source || !QFileInfo(*inputs.source).isDir()) return;
  const QString folder = QFileInfo(*inputs.source).canonicalFilePath();
  if (folder.isEmpty() || folder != QFileInfo(out).canonicalFilePath()) return;
  const qsizetype before = inputs.files.size();
  inputs.files.removeIf([](const QString& file) {
    return QFileInfo(file).fileName().compare(QStringLiteral("fail_list.txt"),
                                              Qt::CaseInsensitive) == 0;
  });
  if (inputs.files.size() < before) {
    log(QStringLiteral("输出文件夹就是输入文件夹：跳过本程序写下的 fail_list.txt"));
  }
}

// A failed try_lock() has two meanings: with an error text the lock cannot be taken at all, and
// without one another run holds it. Only the second is worth waiting for, so the error is looked
// at again after each attempt.
bool BatchRunner::take_folder_lock(OutputFolderLock& lock, const RunSnapshot& snap) {
  if (lock.try_lock()) return true;
  const QString folder = QDir::toNativeSeparators(snap.output_dir);
  if (!lock.error().isEmpty()) {
    log(QStringLiteral("无法锁定输出文件夹 %1：%2").arg(folder, lock.error()));
    return false;
  }
  const qint64 holder = lock.holder();
  const QString who = holder > 0 ? QStringLiteral("另一个运行（进程 %1）").arg(holder)
                                 : QStringLiteral("另一个运行");
  if (!snap.wait_for_lock) {
    log(QStringLiteral("输出文件夹 %1 正被%2写入：请等它结束，或换一个输出文件夹（命令行可加 "
                       "--wait-lock 排队等待）。")
            .arg(folder, who));
    return false;
  }
  log(QStringLiteral("输出文件夹 %1 正被%2写入，等待它结束……").arg(folder, who));
  while (!lock.try_lock()) {
    if (!lock.error().isEmpty()) {
      log(QStringLiteral("无法锁定输出文件夹 %1：%2").arg(folder, lock.error()));
      return false;
    }
    // Checked on each round, so a stop takes effect after at most one poll interval of waiting.
    if (stop_requested.load()) {
      log(QStringLiteral("处理已停止。"));
      return false;
    }
    sleeper(kLockPollMs);
  }
  return true;
}

// Returns the first problem as a message for the log, or nothing when the run may go on.
std::optional<QString> BatchRunner::_preflight(const RunSnapshot& snap) const {
  const QString out = QDir::toNativeSeparators(snap.output_dir);
  {
    // Creating a file can succeed on a full disk, so a byte is written, and flushed because QFile
    // buffers writes. The removal is checked as well, since a folder may allow new files but
    // refuse to delete them.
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
  } else if (music_in_mp3(snap)) {
    bool present = false;
    // A failure to start ffmpeg counts as its absence here: `present` stays false and the message
    // below covers both.
    try {
      present = ffmpeg_present();
    } catch (const Error&) {
    }
    if (!present) return QStringLiteral("未找到 ffmpeg，不能把背景音乐混入 MP3：请安装 ffmpeg");
  }
  // Pictures, clips and music are tried once here: a file that does not decode would fail
  // every video after its narration has been paid for.
  try {
    if (std::optional<QString> problem = video_settings_problem(snap)) return problem;
  } catch (const Error& e) {
    return QStringLiteral("无法检查背景或音乐文件：%1").arg(e.message());
  }
  // The font lays out the video and the subtitle files that share its screens.
  SubtitleFileOptions files;
  files.formats = snap.subtitle_formats;
  files.srt_screens = snap.srt_screens;
  // An unused font is not checked, and an empty path is no error. The tests run from missing to
  // not a file to unreadable, so that the message names the most basic cause.
  if ((snap.make_video || subtitle_files_need_layout(files)) && !snap.fontfile.isEmpty()) {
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
    // The name goes in last, so a "%1" inside a file name is not taken for a placeholder; the
    // reason below is joined with + and is not scanned either.
    lines.append(QStringLiteral("%1. %2").arg(++number).arg(name));
    lines.append(QStringLiteral("   原因：") + reason);
    lines.append(QString());
  }
  const QString path = QDir(out).filePath(QStringLiteral("fail_list.txt"));
  // The leading bytes are the UTF-8 byte order mark, by which Windows editors recognise the
  // encoding of the Chinese text.
  const QByteArray bytes = "\xEF\xBB\xBF" + lines.join(platform_line_end()).toUtf8();
  if (const std::optional<QString> why = save_file(path, bytes)) {
    throw Error(
        QStringLiteral("无法写入失败清单 %1：%2").arg(QDir::toNativeSeparators(path), *why));
  }
}

FileOutcome BatchRunner::_process_one_file(const QString& txt, const QString& out,
                                           const std::vector<BaseTTS*>& backends,
                                           const RunSnapshot& snap, const SubtitleStyle& style,
                                           ClipCache* cache, const PronunciationRules* rules,
                                           const RoleBackends* roles, const QString& stem) {
  // The values are matched by position, so their order has to follow RunContext. `roles` is null
  // when the run has no extra voices.
  const RunContext run{snap,        backends, cache,          rules,
                       style,       *queue_,  stop_requested, abandon_requested,
                       video_maker, sleeper,  engine_clock,   sentence_progress_interval_ms,
                       roles};
  return FilePipeline(run).process(txt, out, stem);
}

}  // namespace vq
