/*
 * A spin box that leaves typed text alone and applies its range and step when stepping. The text
 * is the one store of the value: value() reads it afresh and set_value() writes it.
 */
#include "widgets/loose_spin_box.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <algorithm>

#include "common/value_reading.h"
#include "widgets/widget_sizing.h"

namespace vq {

LooseSpinBox::LooseSpinBox(int from, int to, int step, int width_chars, int initial,
                           QWidget* parent)
    : QAbstractSpinBox(parent), from_(from), to_(to), step_(step), width_chars_(width_chars) {
  set_value(initial);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

std::optional<int> LooseSpinBox::value() const {
  return read_int_text(text());
}

void LooseSpinBox::set_value(int v) {
  lineEdit()->setText(QString::number(v));
}

void LooseSpinBox::stepBy(int steps) {
  // Unreadable text steps from the lower end: with 16 to 120 by 2, "abc" stepped up gives 18. The
  // sum is made in long long, so a large typed number does not overflow before the clamp; 500
  // stepped down gives 120.
  const long long current = value().value_or(from_);
  const long long next =
      std::clamp<long long>(current + static_cast<long long>(steps) * step_, from_, to_);
  set_value(static_cast<int>(next));
  selectAll();
}

// Accepts every text, or the base class would hold back keystrokes.
QValidator::State LooseSpinBox::validate(QString&, int&) const {
  return QValidator::Acceptable;
}

void LooseSpinBox::fixup(QString&) const {}

QAbstractSpinBox::StepEnabled LooseSpinBox::stepEnabled() const {
  if (isReadOnly()) return StepNone;
  const auto v = value();
  // Both arrows work on unreadable text, since stepBy then starts from from_. A value above the
  // range offers down alone, one below it up alone.
  if (!v) return StepUpEnabled | StepDownEnabled;
  StepEnabled e = StepNone;
  if (*v < to_) e |= StepUpEnabled;
  if (*v > from_) e |= StepDownEnabled;
  return e;
}

QSize LooseSpinBox::sizeHint() const {
  ensurePolished();
  QStyleOptionSpinBox opt;
  initStyleOption(&opt);
  const QSize content(chars_px(this, width_chars_) + 4, lineEdit()->sizeHint().height());
  return style()->sizeFromContents(QStyle::CT_SpinBox, &opt, content, this);
}

QSize LooseSpinBox::minimumSizeHint() const {
  return sizeHint();
}

}  // namespace vq
