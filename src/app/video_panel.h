#pragma once

#include <QGroupBox>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace vq {

class ColorSwatch;

// The labelled frame "视频导出（可选）": video on/off, picture size, background and font.
class VideoPanel : public QGroupBox {
  Q_OBJECT

 public:
  explicit VideoPanel(QWidget* parent = nullptr);

  QCheckBox* make_video_check;
  QComboBox* preset_box;
  QLineEdit* video_w_entry;
  QLineEdit* video_h_entry;
  QLineEdit* bg_entry;
  QPushButton* bg_color_button;
  ColorSwatch* color_preview;
  QLineEdit* fontfile_entry;
  QPushButton* font_button;
};

}  // namespace vq
