#include <windows.h>
#include <QProcess>
#include <atomic>

#include "audio/launcher.h"

namespace vq {

namespace {
std::atomic<bool> g_rule_installed{false};
}

void _remember_child(qint64) {}
void _forget_child(qint64) {}
void kill_child_processes_now() {}

void install_hidden_console_rule() {
  g_rule_installed.store(true);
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
