#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

#include "common/error.h"

class QProcess;

namespace vq {

class ProcessError : public Error {
 public:
  using Error::Error;
};

// Every child process goes through here: program plus argument list, never a shell. On Windows
// the child is created without a console window (CREATE_NO_WINDOW, STARTF_USESHOWWINDOW with
// SW_HIDE), keeping whatever start-up flags a caller set. On POSIX systems it starts in a
// process group of its own, so a Ctrl-C in the terminal reaches only this program, which then
// decides when its children stop.
void install_hidden_console_rule();  // once at start-up; later calls do nothing
void prepare_child_process(QProcess& process);

struct ProcessResult {
  int exit_code = 0;
  bool crashed = false;
  QByteArray std_out;
  QByteArray std_err;
};

// Starts `program` with `arguments`, waits for it to end (no time limit unless `timeout_ms`
// > 0) and returns its exit status and output. Throws ProcessError when it cannot be started;
// `not_found` tells whether that was because the program is not on the search path.
ProcessResult run_process(const QString& program, const QStringList& arguments,
                          int timeout_ms = -1);

// Receives each whole line a child writes to its standard output while it runs, without the
// line end.
using OutputLineHandler = std::function<void(const QByteArray& line)>;

// run_process, handing every line of the standard output to `on_line` as it arrives, on the
// caller's thread (a program that reports its progress). The result's std_out stays empty. An
// exception thrown by `on_line` ends the child and passes on.
ProcessResult run_process(const QString& program, const QStringList& arguments,
                          const OutputLineHandler& on_line, int timeout_ms = -1);

class ProgramNotFound : public ProcessError {
 public:
  using ProcessError::ProcessError;
};

// Ends every child process that a run_process call is waiting for at this moment, from any
// thread: each is killed and its call throws ProcessError. Calls started later are not touched.
void end_child_processes();

// How many run_process calls are waiting for a child right now.
int running_child_processes();

// Kills the children that run_process is waiting for, at once and without waiting; safe inside
// a signal handler, for a program about to end there. Children also die with the program
// itself, however it ends (a parent-death signal on Linux, a job on Windows).
void kill_child_processes_now();

// The bookkeeping behind it, kept by run_process: a started child's process id, and its end.
void _remember_child(qint64 pid);
void _forget_child(qint64 pid);

// The presence probe: starts "ffmpeg -version" and waits. True when it started (whatever its
// exit status); false when ffmpeg is not on the search path; any other start failure throws.
bool ffmpeg_exists();

// The last `max_lines` non-empty lines of a program's error output, for failure messages.
QString tail_lines(const QByteArray& output, int max_lines = 8);

}  // namespace vq
