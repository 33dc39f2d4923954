/*
 * Turns typed text into an int, first as an exact integer and, failing that, as a decimal number
 * cut toward zero.
 */
#include "common/value_reading.h"

#include <cmath>
#include <limits>

namespace vq {

std::optional<int> read_int_text(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  bool ok = false;
  const qlonglong whole = t.toLongLong(&ok);
  if (ok) {
    if (whole < std::numeric_limits<int>::min() || whole > std::numeric_limits<int>::max()) {
      return std::nullopt;
    }
    return static_cast<int>(whole);
  }
  const double d = t.toDouble(&ok);
  if (!ok || !std::isfinite(d)) return std::nullopt;
  const double cut = std::trunc(d);
  // The range is tested after the cut, so "2147483647.9" still gives 2147483647.
  if (cut < std::numeric_limits<int>::min() || cut > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(cut);
}

}  // namespace vq
