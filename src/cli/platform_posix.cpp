/*
 * Signal handlers record Ctrl-C and requests to end in two atomics, which ordinary code polls
 * through interrupt_count() and termination_exit_code(). The first signals only change those
 * values; once they repeat past the limit, the handler kills the children and leaves by _exit,
 * which runs no destructors. The other functions ask the terminal for its state or start the
 * desktop's opener.
 */
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QProcess>
#include <algorithm>
#include <atomic>

#include "audio/launcher.h"
#include "platform.h"

namespace vq::cli {

namespace {

std::atomic<int> g_interrupts{0};
std::atomic<int> g_termination{0};  // the signal that asked the program to end
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

extern "C" void on_interrupt(int) {
  // fetch_add returns the count before this press, so 2 here means the third press.
  if (g_interrupts.fetch_add(1) >= 2) {
    vq::kill_child_processes_now();  // they run in groups of their own and would outlive us
    _exit(130);
  }
}

extern "C" void on_termination(int signal) {
  int none = 0;
  if (!g_termination.compare_exchange_strong(none, signal)) {
    vq::kill_child_processes_now();
    _exit(128 + g_termination.load());
  }
}

}  // namespace

bool stdout_is_terminal() {
  return isatty(STDOUT_FILENO) == 1;
}

int terminal_columns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void prepare_console() {}

void install_interrupt_handler() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  action.sa_handler = on_termination;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

int interrupt_count() {
  return g_termination.load() != 0 ? std::max(2, g_interrupts.load()) : g_interrupts.load();
}

int termination_exit_code() {
  const int signal = g_termination.load();
  // SIGTERM is 15, so it gives 143.
  return signal != 0 ? 128 + signal : 0;
}

void cleanup_done() {}

void open_with_default_handler(const QString& path) {
#ifdef Q_OS_MACOS
  QProcess::startDetached(QStringLiteral("open"), {path});
#else
  QProcess::startDetached(QStringLiteral("xdg-open"), {path});
#endif
}

}  // namespace vq::cli
