#pragma once

#include <QGroupBox>
#include <QString>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace vq {

class ColorSwatch;
class LooseSpinBox;
struct RunSnapshot;
struct UiStateCfg;

// The labelled frame "视频导出（可选）": video on/off, picture size, background colour and font;
// the background (a colour, a picture, a folder of pictures or a clip) with its fill, the
// music and its level, the title card and the encoder choice.
class VideoPanel : public QGroupBox {
  Q_OBJECT

 public:
  // The background kinds, in the order of their box.
  enum class BackgroundKind { Color, Image, Folder, Video };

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

  QComboBox* bg_kind_box;       // 纯色, 背景图片, 图片文件夹, 背景视频
  QLineEdit* bg_path_entry;     // the path of the kind chosen
  QPushButton* bg_path_button;  // chooses a file or folder of that kind
  QComboBox* bg_fit_box;        // 填充方式
  QLineEdit* bgm_entry;         // 背景音乐
  QPushButton* bgm_button;
  LooseSpinBox* bgm_db_spin;    // 音乐音量(dB)
  QCheckBox* bgm_in_mp3_check;  // 音频也混入音乐
  QLineEdit* title_card_entry;  // 片头标题
  QComboBox* encoding_box;      // 视频编码

  BackgroundKind background_kind() const;
  // The path each kind keeps; the field shows the one of the chosen kind.
  QString background_path(BackgroundKind kind) const;
  void set_background(BackgroundKind kind, const QString& path);

  // The background, music, title card and encoder choice into `snap` (all but the music level,
  // which is a number field) and from and to config.json's interface state.
  void fill_snapshot(RunSnapshot& snap) const;
  void load(const UiStateCfg& cfg);
  void save(UiStateCfg& cfg) const;

 private:
  void show_kind(int index);
  void refresh_path_field();

  QString paths_[4];  // by kind; the colour keeps none
  int shown_kind_ = 0;
};

}  // namespace vq
