/*
 * Shows one colour as a framed patch of fixed size. The widget's palette is where the colour is
 * kept: set_color writes it there and color() reads it back.
 */
#include "widgets/color_swatch.h"

#include <QColor>
#include <QPalette>

#include "widgets/widget_sizing.h"

namespace vq {

ColorSwatch::ColorSwatch(int width_chars, QWidget* parent)
    : QFrame(parent), width_chars_(width_chars) {
  setFrameShape(QFrame::Box);
  // Without this the palette's Window colour would not be painted.
  setAutoFillBackground(true);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

bool ColorSwatch::set_color(const QString& color) {
  const QColor c = QColor::fromString(color.trimmed());
  if (!c.isValid()) return false;
  QPalette p = palette();
  p.setColor(QPalette::Window, c);
  setPalette(p);
  return true;
}

QColor ColorSwatch::color() const {
  return palette().color(QPalette::Window);
}

QSize ColorSwatch::sizeHint() const {
  return {chars_px(this, width_chars_) + 2 * frameWidth(), fontMetrics().height() + 6};
}

}  // namespace vq
