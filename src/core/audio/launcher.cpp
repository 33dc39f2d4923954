/*
 * Runs child processes synchronously while letting other threads stop them. run_process() resolves
 * the program, starts it and waits in short slices, and between slices it collects output and
 * checks the generation and the timeout. end_child_processes() only raises the generation; each
 * waiting call notices the change, kills its own child and throws.
 */
#include "audio/launcher.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <atomic>

namespace vq {

namespace {

// Each end_child_processes() call opens a new generation; a wait that sees another generation
// than the one its child started in ends that child.
std::atomic<unsigned> g_generation{0};
std::atomic<int> g_running{0};
constexpr int kWaitSliceMs = 50;

struct RunningChild {
  RunningChild() { ++g_running; }
  ~RunningChild() { --g_running; }
};

// A name containing a slash or backslash is taken as a path and never searched for in PATH. An
// empty result means not found.
QString resolve_program(const QString& program) {
  if (program.contains(u'/') || program.contains(u'\\')) {
    const QFileInfo info(program);
    return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
  }
  return QStandardPaths::findExecutable(program);
}

}  // namespace

ProcessResult run_process(const QString& program, const QStringList& arguments, int timeout_ms) {
  return run_process(program, arguments, OutputLineHandler(), timeout_ms);
}

ProcessResult run_process(const QString& program, const QStringList& arguments,
                          const OutputLineHandler& on_line, int timeout_ms) {
  const QString resolved = resolve_program(program);
  if (resolved.isEmpty()) {
    throw ProgramNotFound(QStringLiteral("未找到程序 %1，请确认已安装并在 PATH 中。").arg(program));
  }
  const RunningChild counted;
  // Read before the start, so a request to end that arrives while the child is starting is still
  // noticed in the loop.
  const unsigned generation = g_generation.load();
  QProcess process;
  prepare_child_process(process);
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(resolved, arguments, QIODevice::ReadOnly);
  if (!process.waitForStarted(-1)) {
    throw ProcessError(QStringLiteral("无法启动 %1：%2").arg(program, process.errorString()));
  }
  const qint64 pid = process.processId();
  _remember_child(pid);
  struct Forget {
    qint64 pid;
    ~Forget() { _forget_child(pid); }
  } forget{pid};
  const auto end_child = [&process] {
    process.kill();
    // Waiting after the kill makes sure the child is gone before its id is forgotten.
    process.waitForFinished(-1);
  };
  // The error output is taken as it comes too: a child that fills the pipe would stall.
  QByteArray std_err;
  QByteArray pending;  // standard output after its last whole line
  // Hands over whole lines and keeps the remainder: from "one\r\ntw" the handler gets "one", and
  // "tw" waits for more output. Without a handler, standard output stays in QProcess until the
  // end.
  const auto take_output = [&] {
    std_err += process.readAllStandardError();
    if (!on_line) return;
    pending += process.readAllStandardOutput();
    qsizetype start = 0;
    for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', start)) {
      QByteArray line = pending.mid(start, end - start);
      if (line.endsWith('\r')) line.chop(1);
      start = end + 1;
      try {
        on_line(line);
      } catch (...) {
        end_child();
        throw;
      }
    }
    pending.remove(0, start);
  };
  // Waited for in short slices, so that end_child_processes() is seen while the child runs.
  QElapsedTimer waited;
  waited.start();
  while (!process.waitForFinished(kWaitSliceMs)) {
    // waitForFinished() also returns false for a process that has already ended, so without this
    // check the loop could go on forever.
    if (process.state() == QProcess::NotRunning) break;
    take_output();
    if (g_generation.load() != generation) {
      end_child();
      throw ProcessError(QStringLiteral("%1 已被中止").arg(program));
    }
    if (timeout_ms > 0 && waited.elapsed() >= timeout_ms) {
      end_child();
      throw ProcessError(QStringLiteral("%1 运行超时").arg(program));
    }
  }
  take_output();
  // The last line may come without a line end.
  if (on_line && !pending.isEmpty()) on_line(pending);
  ProcessResult result;
  result.crashed = process.exitStatus() == QProcess::CrashExit;
  result.exit_code = process.exitCode();
  if (!on_line) result.std_out = process.readAllStandardOutput();
  result.std_err = std_err;
  return result;
}

void end_child_processes() {
  // Waits compare for inequality only, so wrapping around does no harm.
  ++g_generation;
}

int running_child_processes() {
  return g_running.load();
}

bool ffmpeg_exists() {
  try {
    run_process(QStringLiteral("ffmpeg"), {QStringLiteral("-version")});
    return true;
  } catch (const ProgramNotFound&) {
    return false;
  }
}

// Carriage returns split lines too, so progress output rewritten in place counts as separate
// lines. Of ten lines with a limit of 8, the first two are dropped.
QString tail_lines(const QByteArray& output, int max_lines) {
  QStringList lines;
  for (const QString& line :
       QString::fromUtf8(output).split(QRegularExpression(QStringLiteral("[\r\n]+")))) {
    if (!line.trimmed().isEmpty()) lines.append(line.trimmed());
  }
  if (lines.size() > max_lines) lines = lines.mid(lines.size() - max_lines);
  return lines.join(u'\n');
}

}  // namespace vq
