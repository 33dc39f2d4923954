// voxquill-cli: the batch runner on the command line. It meets the runner the way the window
// does, through a run snapshot and the message queue.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <memory>

#include "audio/launcher.h"
#include "batch/batch_runner.h"
#include "batch/estimate.h"
#include "batch/preview_frame.h"
#include "batch/say.h"
#include "cli_options.h"
#include "config/voice_options.h"
#include "console_view.h"
#include "platform.h"
#include "tts/clip_cache.h"
#include "video/video_renderer.h"

namespace vq::cli {
namespace {

void print(FILE* out, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out);
  std::fflush(out);
}

// The window's hint, for the work that needs the ffmpeg program.
void warn_without_ffmpeg(ConsoleView& view) {
  // An Error from the check is swallowed, because a missing hint must not stop the work that
  // follows.
  try {
    if (!ffmpeg_exists()) {
      view.line(QStringLiteral(
          "提示：未检测到 ffmpeg（mp3导出与视频合成都建议安装 ffmpeg；视频硬字幕需 libass）"));
    }
  } catch (const Error&) {
  }
}

int run_preview(const RunSnapshot& snap) {
  // With terminal false, draw_bar() returns at once, so the view prints plain lines and the column
  // count of 0 is not used.
  ConsoleView view(stdout, false, 0);
  warn_without_ffmpeg(view);
  // mkpath() also succeeds when the folder already exists.
  if (!QDir().mkpath(snap.output_dir)) {
    view.line(QStringLiteral("预览失败：无法创建输出文件夹 %1")
                  .arg(QDir::toNativeSeparators(snap.output_dir)));
    return 1;
  }
  const QString target = QDir(snap.output_dir).filePath(QStringLiteral("preview.png"));
  try {
    const PreviewFrame frame = preview_frame(snap);
    render_video_frame(frame.job, target, frame.at_ms);
  } catch (const Error& e) {
    view.line(QStringLiteral("预览失败：") + e.message());
    return 1;
  }
  view.line(QStringLiteral("预览已生成：") + QDir::toNativeSeparators(target));
  if (snap.open_after) open_with_default_handler(target);
  return 0;
}

// Empties the clip cache the runs use and says how much it freed.
void clear_cache() {
  const int64_t freed_bytes = clear_default_clip_cache();
  print(stdout,
        QStringLiteral("已清除缓存（%1）：%2\n")
            .arg(cache_size_text(freed_bytes), QDir::toNativeSeparators(ClipCache::default_dir())));
}

// One text into one MP3 file, as the window's "试听" speaks it.
int run_say(const CliOptions& options, const AppCfg& cfg) {
  const QString target = QDir::toNativeSeparators(options.say_output);
  try {
    // For a bare file name such as a.mp3, absolutePath() gives the current folder, so mkpath()
    // still gets a full path.
    const QFileInfo info(options.say_output);
    if (!QDir().mkpath(info.absolutePath())) {
      // Thrown inside the try so that a folder failure prints the same kind of message and returns
      // the same 1 as failed speech.
      throw Error(
          QStringLiteral("无法创建文件夹 %1").arg(QDir::toNativeSeparators(info.absolutePath())));
    }
    const SayResult result = say_to_mp3(options.say_text, options.snap, cfg, options.say_output);
    print(stdout, QStringLiteral("已生成：%1%2\n")
                      .arg(target, result.from_cache ? QStringLiteral("（取自缓存）") : QString()));
    return 0;
  } catch (const Error& e) {
    print(stderr, QStringLiteral("生成失败：%1\n").arg(e.message()));
  } catch (const std::exception& e) {
    print(stderr, QStringLiteral("生成失败：%1\n").arg(QString::fromUtf8(e.what())));
  }
  return 1;
}

// What the run would send and cost, without a request.
int run_estimate(const RunSnapshot& snap, const AppCfg& cfg) {
  const RunEstimate estimate = estimate_run(snap, cfg);
  for (const QString& line : estimate_lines(estimate)) print(stdout, line + u'\n');
  // An estimate that covers no files returns 1, so a script can tell it from a usable one.
  return estimate.files > 0 ? 0 : 1;
}

// Starts the runner, then stays in one loop that watches the interrupt count, shows queued
// messages and opens a folder when a message asks for it. The first interrupt requests a stop and
// the second abandons the current file. The loop ends at the RUNNING message that carries false,
// not at the interrupt itself, so messages queued before that one are still shown.
int run_batch(const RunSnapshot& snap, const AppCfg& cfg, bool verbose) {
  const bool terminal = stdout_is_terminal();
  ConsoleView view(stdout, terminal, terminal ? terminal_columns() : 0, verbose);
  if (snap.make_video) warn_without_ffmpeg(view);

  auto queue = std::make_shared<UiQueue>();
  auto runner = std::make_shared<BatchRunner>(queue);
  // Installed before the start, so an interrupt that arrives while the runner is starting is
  // already counted.
  install_interrupt_handler();
  runner->start(snap, cfg);

  bool stop_sent = false;
  bool abandoned = false;
  for (;;) {
    // The flag makes this a single request. If the count has already reached 2, this block and the
    // abandon block below both run in the same pass.
    if (!stop_sent && interrupt_count() > 0) {
      runner->request_stop();
      if (termination_exit_code() == 0) {
        log_line(*queue, QStringLiteral("已请求停止：当前文件处理完后会自动停下。"));
      }
      stop_sent = true;
    }
    // The second Ctrl-C: the current file is given up, its child processes are ended and its
    // temporary files removed before the program ends.
    if (!abandoned && interrupt_count() > 1) {
      log_line(*queue, termination_exit_code() != 0
                           ? QStringLiteral("收到结束请求：正在停止处理并清理临时文件……")
                           : QStringLiteral("正在停止处理并清理临时文件……"));
      runner->abandon();
      abandoned = true;
    }
    if (abandoned) end_child_processes();  // also one started after the first call
    const std::optional<UiMessage> message = queue->take(100);
    // An empty result sends the loop round again, so interrupts are noticed even while the runner
    // is silent.
    if (!message) continue;
    view.apply(*message);
    if (message->action == ui_action::OPEN_DIR) {
      open_with_default_handler(message->arg(0).toString());
    }
    if (message->action == ui_action::RUNNING && !message->arg(0).toBool()) break;
  }
  // The summary is read below only after this wait, when the runner has finished with it.
  runner->wait();
  view.finish();
  // A termination code wins over everything else. Next comes 130 for an abandoned run, the shell
  // convention of 128 plus SIGINT's 2, and only then does the summary choose between 0 and 1.
  if (const int code = termination_exit_code()) return code;
  if (abandoned) return 130;
  return runner->last_summary().all_succeeded() ? 0 : 1;
}

}  // namespace
}  // namespace vq::cli

int main(int argc, char** argv) {
  using namespace vq;
  install_hidden_console_rule();
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("voxquill-cli"));
  QCoreApplication::setApplicationVersion(QStringLiteral(VOXQUILL_VERSION));
  cli::prepare_console();

  QString cfg_warning;
  // Loaded before the command line is parsed, because parse_cli() takes the default backend and
  // voice from it. A warning goes to stderr and the program carries on, which keeps stdout free
  // for output that scripts read.
  const AppCfg cfg = AppCfg::load(&cfg_warning);
  if (!cfg_warning.isEmpty())
    cli::print(stderr, QStringLiteral("voxquill-cli: %1\n").arg(cfg_warning));
  const cli::ParseResult parsed = cli::parse_cli(QCoreApplication::arguments(), cfg);
  if (!parsed.ok) {
    cli::print(stderr,
               QStringLiteral("voxquill-cli: %1\nTry 'voxquill-cli --help'.\n").arg(parsed.error));
    return 2;
  }
  switch (parsed.options.command) {
    case cli::Command::Help:
      cli::print(stdout, cli::help_text());
      return 0;
    case cli::Command::Version:
      cli::print(stdout, QStringLiteral("voxquill-cli %1\n").arg(QStringLiteral(VOXQUILL_VERSION)));
      return 0;
    case cli::Command::ClearCache:
      cli::clear_cache();
      return 0;
    case cli::Command::Say:
      if (parsed.options.clear_cache) cli::clear_cache();
      return cli::run_say(parsed.options, cfg);
    case cli::Command::Preview:
      if (parsed.options.clear_cache) cli::clear_cache();
      return cli::run_preview(parsed.options.snap);
    case cli::Command::Estimate:
      if (parsed.options.clear_cache) cli::clear_cache();
      // Uses the same adjusted configuration as a real run, so a voice given on the command line
      // counts in the estimate too.
      return cli::run_estimate(parsed.options.snap, cli::cfg_for_run(parsed.options, cfg));
    case cli::Command::ListVoices: {
      // Held in a named list so that begin() and end() below belong to the same container.
      const QStringList favorites = cfg.volcengine.favorite_voice_types;
      const auto lines = voice_listing_lines(parsed.options.list_voices_key,
                                             QSet<QString>(favorites.begin(), favorites.end()));
      for (const QString& line : lines.value_or(QStringList())) cli::print(stdout, line + u'\n');
      return 0;
    }
    // The one case that leaves the switch; the other commands return from inside it.
    case cli::Command::Run:
      break;
  }
  if (parsed.options.clear_cache) cli::clear_cache();
  const int status = cli::run_batch(parsed.options.snap, cli::cfg_for_run(parsed.options, cfg),
                                    parsed.options.verbose);
  // Reached only after a batch run, when run_batch() has waited for the runner and the exit status
  // is already settled.
  cli::cleanup_done();
  return status;
}
