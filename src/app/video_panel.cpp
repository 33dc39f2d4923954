/*
 * Builds the video export frame: one row for the switch, the picture size and the background
 * colour, a second for the subtitle font. The constructor sets up widgets and starting values and
 * exposes the controls as public pointers. No signal is connected here, so what a preset or a
 * button does is decided by the code that holds the panel.
 */
#include "video_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app_tables.h"
#include "color_swatch.h"
#include "widget_sizing.h"

namespace vq {

namespace {

// A width of 0 leaves the field free to grow, as the font path does.
QLineEdit* field(QWidget* parent, const QString& name, const QString& text, int width_chars) {
  auto* edit = new QLineEdit(text, parent);
  edit->setObjectName(name);
  if (width_chars > 0) set_width_chars(edit, width_chars);
  return edit;
}

}  // namespace

VideoPanel::VideoPanel(QWidget* parent) : QGroupBox(QStringLiteral("视频导出（可选）"), parent) {
  auto* rows = new QVBoxLayout(this);

  auto* first = new QHBoxLayout;
  make_video_check = new QCheckBox(QStringLiteral("同时生成带字幕的视频(MP4)"), this);
  make_video_check->setObjectName(QStringLiteral("make_video"));
  first->addWidget(make_video_check);
  first->addWidget(new QLabel(QStringLiteral("预设分辨率："), this));
  preset_box = new QComboBox(this);
  preset_box->setObjectName(QStringLiteral("preset_box"));
  for (const VideoPreset& preset : VIDEO_PRESETS) {
    preset_box->addItem(QString::fromUtf16(preset.name));
  }
  // The width follows this count, so a long preset name does not widen the row.
  set_width_chars(preset_box, 22);
  first->addWidget(preset_box);
  first->addWidget(new QLabel(QStringLiteral("自定义分辨率："), this));
  video_w_entry = field(this, QStringLiteral("video_w"), QStringLiteral("1080"), 6);
  first->addWidget(video_w_entry);
  first->addWidget(new QLabel(QStringLiteral("x"), this));
  video_h_entry = field(this, QStringLiteral("video_h"), QStringLiteral("1920"), 6);
  first->addWidget(video_h_entry);
  first->addWidget(new QLabel(QStringLiteral("背景色："), this));
  bg_entry = field(this, QStringLiteral("bg_entry"), QStringLiteral("#111111"), 10);
  first->addWidget(bg_entry);
  bg_color_button = new QPushButton(QStringLiteral("选颜色"), this);
  first->addWidget(bg_color_button);
  color_preview = new ColorSwatch(3, this);
  color_preview->setObjectName(QStringLiteral("color_preview"));
  // bg_entry must already hold its text, as the swatch starts from it; a later edit needs another
  // set_color call.
  color_preview->set_color(bg_entry->text());
  first->addWidget(color_preview);
  first->addStretch(1);
  rows->addLayout(first);

  auto* second = new QHBoxLayout;
  second->addWidget(new QLabel(QStringLiteral("字幕字体(.ttf，可选)："), this));
  fontfile_entry = field(this, QStringLiteral("fontfile"), QString(), 0);
  // At least 40 average characters wide; the stretch of 1 then gives it the spare room of the row.
  fontfile_entry->setMinimumWidth(chars_px(fontfile_entry, 40));
  second->addWidget(fontfile_entry, 1);
  font_button = new QPushButton(QStringLiteral("选择"), this);
  second->addWidget(font_button);
  rows->addLayout(second);
}

}  // namespace vq
