#include <windows.h>
#include <QProcess>
#include <atomic>

#include "audio/launcher.h"

namespace vq {

namespace {
std::atomic<bool> g_rule_installed{false};

// Every child joins one job that ends its processes when its last handle closes: when this
// program ends in any way, killed included, no ffmpeg writes on for nobody. The handle is never
// closed while the program runs.
HANDLE children_job() {
  static const HANDLE job = [] {
    HANDLE made = CreateJobObjectW(nullptr, nullptr);
    if (!made) return HANDLE(nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits,
                                 sizeof(limits))) {
      CloseHandle(made);
      return HANDLE(nullptr);
    }
    return made;
  }();
  return job;
}
}  // namespace

void _remember_child(qint64 pid) {
  const HANDLE job = children_job();
  if (!job) return;
  HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (!child) return;
  AssignProcessToJobObject(job, child);
  CloseHandle(child);
}
void _forget_child(qint64) {}
void kill_child_processes_now() {
  // Safe from the console handler's thread: one call, no allocation.
  if (const HANDLE job = children_job()) TerminateJobObject(job, 130);
}

void install_hidden_console_rule() {
  g_rule_installed.store(true);
  children_job();  // made once, before any thread could race for it
}

void prepare_child_process(QProcess& process) {
  // Keep the caller's start-up information and flags; only hide the window and suppress the
  // console, so no black window flashes up while the desktop application works. A child
  // without a console is also detached from ours: a Ctrl-C in the terminal never reaches it,
  // and the program alone decides when it stops.
  process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
    args->flags |= CREATE_NO_WINDOW;
    if (!(args->startupInfo->dwFlags & STARTF_USESHOWWINDOW)) {
      args->startupInfo->wShowWindow = SW_HIDE;
    }
    args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
  });
}

}  // namespace vq
