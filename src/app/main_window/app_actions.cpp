// The small actions behind the window's own buttons: choosers, presets, preview, settings.
#include <QCheckBox>
#include <QColor>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

#include "dialogs/settings_dialog.h"
#include "jobs/audition_job.h"
#include "jobs/preview_job.h"
#include "main_window/app.h"
#include "main_window/app_tables.h"
#include "main_window/path_rows.h"
#include "main_window/video_panel.h"
#include "widgets/color_swatch.h"

namespace vq {

namespace {

// A chosen colour as the window writes colours: "#" and six upper-case hexadecimal digits.
QString color_text(const QColor& c) {
  return c.name(QColor::HexRgb).toUpper();
}

// Starts the colour dialog on the colour now in the field. Text that Qt can't read as a colour, an
// empty field included, starts it on white.
QColor chooser_start(const QString& text) {
  const QColor c = QColor::fromString(text.trimmed());
  return c.isValid() ? c : QColor(Qt::white);
}

// Where a folder chooser opens for `path`: the path when it is a folder, else the nearest
// folder above it that exists; empty (the chooser's own choice) when there is none.
QString chooser_start_dir(const QString& path) {
  const QString trimmed = path.trimmed();
  // A blank field must stop here, since the steps below need a path to take a folder from.
  if (trimmed.isEmpty()) return {};
  QFileInfo info(trimmed);
  // A folder opens as itself. Anything else starts from the folder that holds it, so
  // "/books/a.txt" leads to "/books" whether or not the file exists.
  if (info.isDir()) return info.absoluteFilePath();
  QDir dir = info.absoluteDir();
  while (!dir.exists()) {
    if (!dir.cdUp()) return {};
  }
  return dir.absolutePath();
}

// Where a file chooser opens for `path`: an existing file itself (selected), else as above.
QString chooser_start_path(const QString& path) {
  // The path is trimmed for the file test just as chooser_start_dir trims it, so stray blanks
  // around a file's path don't cost its preselection. A folder fails isFile() and takes the second
  // return.
  const QFileInfo info(path.trimmed());
  if (!path.trimmed().isEmpty() && info.isFile()) return info.absoluteFilePath();
  return chooser_start_dir(path);
}

}  // namespace

// A cancelled chooser returns an empty string, and then neither the input nor the output field
// changes. The other path choosers here treat an empty result the same way.
void App::pick_input_file() {
  const QString path = QFileDialog::getOpenFileName(
      this, QStringLiteral("选择 TXT 文件"), chooser_start_path(input_row_->input_entry->text()),
      QStringLiteral("TXT 或 EPUB (*.txt *.epub);;全部文件 (*.*)"));
  if (!path.isEmpty()) _apply_chosen_input(path);
}

void App::pick_input_folder() {
  const QString folder = QFileDialog::getExistingDirectory(
      this, QStringLiteral("选择TXT文件夹"), chooser_start_dir(input_row_->input_entry->text()));
  if (!folder.isEmpty()) _apply_chosen_input(folder);
}

// Replaces the output field even when it already holds a folder, unlike _handle_input_drop, which
// keeps one. With no suggestion the old output stays.
void App::_apply_chosen_input(const QString& path) {
  input_row_->input_entry->setText(path);
  const QString suggestion = suggest_output_dir_from_input(path);
  if (!suggestion.isEmpty()) output_row_->output_entry->setText(suggestion);
}

void App::pick_output() {
  // The output folder, else where the input is.
  QString start = output_row_->output_entry->text().trimmed();
  // The trim above makes an output of blanks count as empty, so the input's location is used. That
  // text goes on untrimmed because chooser_start_dir trims it.
  if (start.isEmpty()) start = input_row_->input_entry->text();
  const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("选择输出文件夹"),
                                                           chooser_start_dir(start));
  if (!folder.isEmpty()) output_row_->output_entry->setText(folder);
}

void App::pick_font() {
  const QString file = QFileDialog::getOpenFileName(
      this, QStringLiteral("选择字体文件"), chooser_start_path(video_->fontfile_entry->text()),
      QStringLiteral("TrueType Font (*.ttf);;全部文件 (*.*)"));
  if (!file.isEmpty()) video_->fontfile_entry->setText(file);
}

void App::pick_background() {
  using Kind = VideoPanel::BackgroundKind;
  // The kind is read once, before the dialog, and decides both which chooser opens and where the
  // result is stored. A kind without a branch below leaves the path empty, so nothing is set.
  const Kind kind = video_->background_kind();
  QString path;
  if (kind == Kind::Folder) {
    path = QFileDialog::getExistingDirectory(this, QStringLiteral("选择图片文件夹"));
  } else if (kind == Kind::Video) {
    path = QFileDialog::getOpenFileName(
        this, QStringLiteral("选择背景视频"), QString(),
        QStringLiteral("视频 (*.mp4 *.mov *.mkv *.webm *.avi *.m4v);;全部文件 (*.*)"));
  } else if (kind == Kind::Image) {
    path = QFileDialog::getOpenFileName(
        this, QStringLiteral("选择背景图片"), QString(),
        QStringLiteral("图片 (*.png *.jpg *.jpeg *.webp *.bmp *.gif);;全部文件 (*.*)"));
  }
  if (!path.isEmpty()) video_->set_background(kind, path);
}

void App::pick_music() {
  const QString file = QFileDialog::getOpenFileName(
      this, QStringLiteral("选择背景音乐"), QString(),
      QStringLiteral("音频 (*.mp3 *.m4a *.aac *.wav *.flac *.ogg *.opus);;全部文件 (*.*)"));
  if (!file.isEmpty()) video_->bgm_entry->setText(file);
}

void App::pick_color() {
  const QColor chosen = QColorDialog::getColor(chooser_start(video_->bg_entry->text()), this,
                                               QStringLiteral("选择背景色"));
  // Cancelling the dialog yields an invalid colour. Leaving here keeps the field and the swatch on
  // the old colour.
  if (!chosen.isValid()) return;
  video_->bg_entry->setText(color_text(chosen));
  // The swatch gets the same text as the field, so both show one colour after a choice.
  video_->color_preview->set_color(color_text(chosen));
}

void App::pick_hex(QLineEdit* color_field) {
  const QColor chosen =
      QColorDialog::getColor(chooser_start(color_field->text()), this, QStringLiteral("选择颜色"));
  if (chosen.isValid()) color_field->setText(color_text(chosen));
}

void App::on_preset_change() {
  const QString name = video_->preset_box->currentText();
  for (const VideoPreset& preset : VIDEO_PRESETS) {
    // The preset is found by its displayed name, and the first match fills both size fields. A
    // name that isn't in the table leaves the width and height as they are.
    if (QString::fromUtf16(preset.name) == name) {
      video_->video_w_entry->setText(QString::number(preset.width));
      video_->video_h_entry->setText(QString::number(preset.height));
      return;
    }
  }
}

void App::preview_frame() {
  if (preview_->running()) {
    log_line(QStringLiteral("预览仍在生成中，请稍候。"));
    return;
  }
  // The fields are checked before the snapshot so that the user gets a warning naming the bad
  // ones. An empty snapshot alone would end the action silently.
  if (!_check_number_fields()) return;
  const std::optional<RunSnapshot> snap = _snapshot_ui();
  if (!snap) return;
  PreviewRequest request;
  request.snap = *snap;
  // The output text travels beside the snapshot, exactly as it stands in the field.
  request.output_text = output_row_->output_entry->text();
  preview_->start(request);
}

// Follows the same order as preview_frame: refuse while one is going, check the numbers, then take
// the snapshot. The job is also given cfg, the configuration as it is at this moment.
void App::audition() {
  if (audition_->running()) {
    log_line(QStringLiteral("试听仍在进行中，请稍候。"));
    return;
  }
  if (!_check_number_fields()) return;
  const std::optional<RunSnapshot> snap = _snapshot_ui();
  if (!snap) return;
  audition_->start(*snap, cfg);
}

void App::open_settings() {
  if (is_running_) {
    warn(QStringLiteral("处理中不能修改设置，请先停止或等待完成。"));
    return;
  }
  // At most one settings window exists. settings_ is a QPointer, which turns null when the dialog
  // is destroyed, so a set pointer means the dialog can be brought to the front.
  if (settings_) {
    settings_->raise();
    settings_->activateWindow();
    return;
  }
  settings_ = new SettingsDialog(this, cfg);
  // Without this attribute closing would only hide the dialog: destroyed would not fire, settings_
  // would stay set, and the next call would raise a hidden window instead of making a new one.
  settings_->setAttribute(Qt::WA_DeleteOnClose);
  // Default voices changed in the settings show as soon as the window is gone.
  connect(settings_, &QObject::destroyed, this,
          [this] { guarded([this] { _set_voice_options_for_backend(current_backend_key()); }); });
  // show() returns at once, so the refresh of the voice boxes has to hang on the destroyed signal
  // above and can't simply follow this call.
  settings_->show();
}

}  // namespace vq
