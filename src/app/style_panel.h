#pragma once

#include <QGroupBox>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace vq {

class LooseSpinBox;

// The labelled frame "字幕样式": how the burned-in subtitles look, and the preview button.
class StylePanel : public QGroupBox {
  Q_OBJECT

 public:
  explicit StylePanel(QWidget* parent = nullptr);

  LooseSpinBox* fontsize_spin;
  QLineEdit* sub_color_entry;
  QPushButton* sub_color_button;
  LooseSpinBox* outline_spin;
  QLineEdit* sub_outline_color_entry;
  QPushButton* sub_outline_color_button;
  LooseSpinBox* max_lines_spin;

  QCheckBox* box_enabled_check;
  QLineEdit* sub_box_color_entry;
  QPushButton* sub_box_color_button;
  LooseSpinBox* box_alpha_spin;
  LooseSpinBox* box_pad_spin;
  LooseSpinBox* margin_v_spin;
  QComboBox* align_cb;
  QPushButton* preview_button;
};

}  // namespace vq
