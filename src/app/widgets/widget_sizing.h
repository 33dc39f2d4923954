#pragma once

#include <QList>
#include <QRect>
#include <QSize>

class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace vq {

// Widths given in characters become multiples of the font's average character width.
int chars_px(const QWidget* widget, int chars);

// A field exactly `chars` characters wide (plus its frame).
void set_width_chars(QLineEdit* edit, int chars);
// A box whose width follows `chars`, not its longest entry.
void set_width_chars(QComboBox* box, int chars);
// A label at least `chars` characters wide; a longer text widens it instead of being cut.
void set_min_width_chars(QLabel* label, int chars);

// Gives the labels of one column the width of the widest, so the fields after them line up.
void align_label_widths(const QList<QLabel*>& labels);

// The first size of a window that would like `wanted`: no larger than the screen's available
// area less `frame` (title bar and borders, not yet known before the window is shown), and no
// smaller than `minimum`.
QSize first_window_size(const QSize& wanted, const QSize& minimum, const QRect& available,
                        const QSize& frame);

}  // namespace vq
