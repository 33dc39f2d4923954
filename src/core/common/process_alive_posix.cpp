#include <cerrno>
#include <csignal>

#include "common/files.h"

namespace vq {

bool process_is_running(qint64 pid) {
  if (pid <= 0) return false;
  // Signal 0 checks for existence only; EPERM means it exists under another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace vq
