#pragma once

#include <QString>
#include <stdexcept>

namespace vq {

// A failure that carries a human-readable message (mostly Chinese) for the log. Each layer may
// derive its own type; callers that only report catch Error.
class Error : public std::runtime_error {
 public:
  explicit Error(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const noexcept { return message_; }

 private:
  QString message_;
};

}  // namespace vq
