#pragma once

#include <QGroupBox>
#include <QList>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace vq {

class LooseSpinBox;
struct RunSnapshot;
struct UiStateCfg;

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

  QCheckBox* karaoke_check;
  QLineEdit* sub_highlight_color_entry;
  QPushButton* sub_highlight_color_button;
  QList<QCheckBox*> format_checks;  // one per subtitle format, in SUBTITLE_FORMATS order
  QCheckBox* srt_screens_check;

  // The subtitle files and karaoke settings: shown from config.json, kept there, and copied
  // into a run's snapshot.
  void show_subtitle_options(const UiStateCfg& state);
  void keep_subtitle_options(UiStateCfg& state) const;
  void read_subtitle_options(RunSnapshot& snap) const;

 private:
  QStringList checked_formats() const;
};

}  // namespace vq
