#pragma once

#include <QFrame>

namespace vq {

// A small field of one colour beside a colour text.
class ColorSwatch : public QFrame {
  Q_OBJECT

 public:
  ColorSwatch(int width_chars, QWidget* parent = nullptr);

  // Paints the swatch in `color` ("#RRGGBB" or any name Qt knows); false and unchanged when the
  // text names no colour.
  bool set_color(const QString& color);
  QColor color() const;

  QSize sizeHint() const override;

 private:
  int width_chars_;
};

}  // namespace vq
