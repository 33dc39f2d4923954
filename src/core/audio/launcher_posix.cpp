#include <unistd.h>

#include <QProcess>

#include "audio/launcher.h"

namespace vq {

// Child processes on these systems start without a console of their own; nothing to adjust.
void install_hidden_console_rule() {}

void prepare_child_process(QProcess& process) {
  // A process group of its own: the terminal's Ctrl-C goes to the foreground group, which then
  // holds only this program. Runs in the child between fork and exec.
  process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

}  // namespace vq
