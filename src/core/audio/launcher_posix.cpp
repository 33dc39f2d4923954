#include <signal.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <QProcess>
#include <atomic>

#include "audio/launcher.h"

namespace vq {

namespace {

// Lock-free slots, readable from a signal handler; a child beyond them is only ended the
// ordinary way.
constexpr int kSlots = 32;
std::atomic<pid_t> g_children[kSlots];
static_assert(std::atomic<pid_t>::is_always_lock_free, "read from a signal handler");

}  // namespace

void _remember_child(qint64 pid) {
  for (auto& slot : g_children) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, static_cast<pid_t>(pid))) return;
  }
}

void _forget_child(qint64 pid) {
  for (auto& slot : g_children) {
    pid_t mine = static_cast<pid_t>(pid);
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}

void kill_child_processes_now() {
  for (const auto& slot : g_children) {
    const pid_t pid = slot.load();
    if (pid > 0) ::kill(pid, SIGKILL);
  }
}

// Child processes on these systems start without a console of their own; nothing to adjust.
void install_hidden_console_rule() {}

void prepare_child_process(QProcess& process) {
  // A process group of its own: the terminal's Ctrl-C goes to the foreground group, which then
  // holds only this program. On Linux the child is also killed when this program ends in any
  // way, SIGKILL included, so that no ffmpeg writes on for nobody. Runs in the child between
  // fork and exec.
  const pid_t parent = ::getpid();
  process.setChildProcessModifier([parent] {
    ::setpgid(0, 0);
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent ended before the line above
#else
    (void)parent;
#endif
  });
}

}  // namespace vq
