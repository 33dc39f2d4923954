#pragma once

#include <QString>
#include <optional>

namespace vq {

// A whole number read from a widget's text: blanks around it are allowed, a fractional part is
// cut toward zero ("12.7" gives 12, "-3.9" gives -3). Text that is no number, the empty text
// included, or a number beyond the int range gives no value.
std::optional<int> read_int_text(const QString& text);

}  // namespace vq
