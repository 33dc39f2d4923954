#include <QProcess>

#include "audio/launcher.h"

namespace vq {

// Child processes on these systems start without a console of their own; nothing to adjust.
void install_hidden_console_rule() {}
void prepare_child_process(QProcess&) {}

}  // namespace vq
