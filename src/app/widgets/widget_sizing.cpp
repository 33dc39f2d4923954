/*
 * Turns widths given in characters into pixel widths for fields, boxes and labels, and picks a
 * window's first size.
 */
#include "widgets/widget_sizing.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>

namespace vq {

int chars_px(const QWidget* widget, int chars) {
  return widget->fontMetrics().averageCharWidth() * chars;
}

void set_width_chars(QLineEdit* edit, int chars) {
  QStyleOptionFrame opt;
  opt.initFrom(edit);
  // The style works out the frame around the content from this option, so it is filled in before
  // the size is asked for.
  opt.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit);
  const QSize content(chars_px(edit, chars) + 4, edit->fontMetrics().height());
  const QSize full = edit->style()->sizeFromContents(QStyle::CT_LineEdit, &opt, content, edit);
  edit->setFixedWidth(full.width());
}

void set_width_chars(QComboBox* box, int chars) {
  box->setMinimumContentsLength(chars);
  box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
}

void set_min_width_chars(QLabel* label, int chars) {
  label->setMinimumWidth(std::max(chars_px(label, chars), label->sizeHint().width()));
}

void align_label_widths(const QList<QLabel*>& labels) {
  int widest = 0;
  for (const QLabel* label : labels) {
    // Counting the minimum too keeps a width that set_min_width_chars gave earlier.
    widest = std::max({widest, label->minimumWidth(), label->sizeHint().width()});
  }
  for (QLabel* label : labels) label->setMinimumWidth(widest);
}

QSize first_window_size(const QSize& wanted, const QSize& minimum, const QRect& available,
                        const QSize& frame) {
  const QSize room = (available.size() - frame).expandedTo(QSize(0, 0));
  // The minimum is applied last and so wins over a small screen. Wanted 1200x900 with a minimum of
  // 800x600 gives 1200x680 in a room of 1280x680, and 800x600 in a room of 700x500.
  return wanted.boundedTo(room).expandedTo(minimum);
}

}  // namespace vq
