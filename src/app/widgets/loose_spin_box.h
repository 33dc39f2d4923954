#pragma once

#include <QAbstractSpinBox>
#include <optional>

namespace vq {

// A spin box whose range and step bound only the arrows and the arrow keys: any typed text is
// kept as it stands (a value outside the range, a fraction, even no number at all) and read
// when the value is needed, so the caller decides what an unreadable text means.
class LooseSpinBox : public QAbstractSpinBox {
  Q_OBJECT

 public:
  LooseSpinBox(int from, int to, int step, int width_chars, int initial, QWidget* parent = nullptr);

  // The text read as a whole number (fractions cut toward zero); empty when it is no number.
  std::optional<int> value() const;
  void set_value(int v);

  // The text field inside, for tools that type into the box.
  using QAbstractSpinBox::lineEdit;

  int from() const { return from_; }
  int to() const { return to_; }
  int step() const { return step_; }
  void set_range(int from, int to) {
    from_ = from;
    to_ = to;
  }

  void stepBy(int steps) override;
  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  StepEnabled stepEnabled() const override;

 private:
  int from_;
  int to_;
  int step_;
  int width_chars_;
};

}  // namespace vq
