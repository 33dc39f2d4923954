#pragma once

#include <QString>

namespace vq {

// What a caught failure tells the log: its message, its kind, and where it arose.
struct Failure {
  QString message;
  QString kind;

  // The message, or the name of the kind when the message is empty.
  QString reason() const;
  // "追踪：<kind>\n  位置：<where>[\n  信息：<message>]"
  QString trace(const QString& where) const;
};

// The failure being handled. Call only inside a catch block.
Failure current_failure();

// Whether a log line is a trace (see Failure::trace): diagnostics that front ends show on
// request.
bool is_trace_line(const QString& line);

}  // namespace vq
