// What the window remembers between starts beyond the service and voice: the input and output
// paths and the video page. A remembered path that is gone is shown all the same, marked, so
// the user sees what was there and why it will not be found.
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPalette>

#include "common/value_reading.h"
#include "main_window/app.h"
#include "main_window/path_rows.h"
#include "main_window/video_panel.h"
#include "widgets/color_swatch.h"

namespace vq {

namespace {

const char* const kMissing = "vq_missing_path";

void set_missing_mark(QLineEdit* edit, bool marked, const QString& why = {}) {
  if (edit->property(kMissing).toBool() == marked) return;
  edit->setProperty(kMissing, marked);
  edit->setToolTip(marked ? why : QString());
  if (!marked) {
    edit->setPalette(QPalette());
    return;
  }
  QPalette palette = edit->palette();
  palette.setColor(QPalette::Base, QColor(0xFF, 0xF0, 0xC8));
  palette.setColor(QPalette::Text, Qt::black);
  edit->setPalette(palette);
  QObject::connect(
      edit, &QLineEdit::textChanged, edit, [edit] { set_missing_mark(edit, false); },
      Qt::SingleShotConnection);
}

void show_path(QLineEdit* edit, const QString& path, const QString& why_missing) {
  edit->setText(path);
  if (!path.trimmed().isEmpty() && !QFileInfo::exists(path.trimmed())) {
    set_missing_mark(edit, true, why_missing);
  }
}

}  // namespace

bool is_marked_missing(const QLineEdit* edit) {
  return edit->property(kMissing).toBool();
}

void App::_restore_remembered_values() {
  const UiStateCfg& ui = cfg.ui_state;
  show_path(input_row_->input_entry, ui.input_dir, QStringLiteral("上次选择的输入已不存在"));
  show_path(output_row_->output_entry, ui.output_dir,
            QStringLiteral("上次的输出文件夹已不存在，开始处理时会重新创建"));
  video_->make_video_check->setChecked(ui.make_video);
  if (const int preset = video_->preset_box->findText(ui.video_preset); preset >= 0) {
    video_->preset_box->setCurrentIndex(preset);
  }
  video_->video_w_entry->setText(QString::number(ui.video_w));
  video_->video_h_entry->setText(QString::number(ui.video_h));
  video_->bg_entry->setText(ui.bg_color);
  video_->color_preview->set_color(ui.bg_color);
  show_path(video_->fontfile_entry, ui.fontfile, QStringLiteral("上次选择的字体文件已不存在"));
}

void App::_remember_window_values() {
  UiStateCfg& ui = cfg.ui_state;
  ui.input_dir = input_row_->input_entry->text().trimmed();
  ui.output_dir = output_row_->output_entry->text().trimmed();
  ui.make_video = video_->make_video_check->isChecked();
  ui.video_preset = video_->preset_box->currentText();
  // A size the check at Start would refuse is not kept.
  const auto keep = [](const QLineEdit* edit, const char* key, int& target) {
    const std::optional<int> n = read_int_text(edit->text());
    if (n && in_range(*number_setting(QLatin1String(key)), *n)) target = *n;
  };
  keep(video_->video_w_entry, "video_w", ui.video_w);
  keep(video_->video_h_entry, "video_h", ui.video_h);
  ui.bg_color = video_->bg_entry->text().trimmed();
  ui.fontfile = video_->fontfile_entry->text().trimmed();
}

}  // namespace vq
