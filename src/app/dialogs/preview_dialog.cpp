/*
 * Shows one PNG scaled to fit a resizable window. show_png() decodes the file and keeps the
 * picture at full size; rescale() makes the visible copy from that original at every resize, so
 * repeated resizing does not add up to a blurred image. The same dialog can be given further
 * pictures: the first one sets the window size, later ones keep whatever size it has by then.
 */
#include "dialogs/preview_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace vq {

PreviewDialog::PreviewDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("preview_dialog"));
  setWindowTitle(QStringLiteral("预览第一帧"));
  setModal(false);
  auto* rows = new QVBoxLayout(this);
  picture_label = new QLabel(this);
  picture_label->setObjectName(QStringLiteral("preview_picture"));
  picture_label->setAlignment(Qt::AlignCenter);
  picture_label->setMinimumSize(160, 160);
  // The picture follows the dialog's size instead of dictating it.
  picture_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  picture_label->setStyleSheet(QStringLiteral("background: #202020;"));
  rows->addWidget(picture_label, 1);
  file_label = new QLabel(this);
  file_label->setObjectName(QStringLiteral("preview_file"));
  file_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  file_label->setStyleSheet(QStringLiteral("color: #555555;"));
  rows->addWidget(file_label);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  open_button = new QPushButton(QStringLiteral("打开文件"), this);
  open_button->setObjectName(QStringLiteral("preview_open"));
  close_button = new QPushButton(QStringLiteral("关闭"), this);
  buttons->addWidget(open_button);
  buttons->addWidget(close_button);
  rows->addLayout(buttons);

  connect(open_button, &QPushButton::clicked, this, [this] {
    // Does nothing until a callback has been set and a picture has loaded. The path is made
    // absolute so that the URL does not depend on the working directory.
    if (open_url && !file_.isEmpty())
      open_url(QUrl::fromLocalFile(QFileInfo(file_).absoluteFilePath()));
  });
  connect(close_button, &QPushButton::clicked, this, &QDialog::close);
}

// Decodes before touching any member, so an unreadable file returns false and leaves the previous
// picture, path and window as they were.
bool PreviewDialog::show_png(const QString& png) {
  QImageReader reader(png);
  const QImage image = reader.read();
  if (image.isNull()) return false;
  file_ = png;
  picture_ = QPixmap::fromImage(image);
  file_label->setText(QDir::toNativeSeparators(QFileInfo(png).absoluteFilePath()));
  if (!sized_) {
    // Room for the whole frame within most of the screen, portrait or landscape.
    const QScreen* on = parentWidget() ? parentWidget()->screen() : screen();
    const QRect available = on ? on->availableGeometry() : QRect(0, 0, 1366, 728);
    // On the 1366x728 fallback the room is 819x546. A 1920x1080 frame then scales to 819x460 and
    // the window becomes 843 wide; a 1080x1920 frame scales to 307x546 and gives 331, just above
    // the 320 minimum.
    const QSize room(available.width() * 3 / 5, available.height() * 3 / 4);
    const QSize frame = picture_.size().scaled(room, Qt::KeepAspectRatio);
    const int below = file_label->sizeHint().height() + open_button->sizeHint().height() + 40;
    resize(std::max(frame.width() + 24, 320), frame.height() + below);
    sized_ = true;
  }
  // Called directly because a later picture leaves the window size alone, so no resize event would
  // come to replace the old one.
  rescale();
  show();
  raise();
  activateWindow();
  return true;
}

// The size of the scaled copy, not of the file's picture; it is empty before the first picture.
QSize PreviewDialog::shown_size() const {
  return picture_label->pixmap().size();
}

void PreviewDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  rescale();
}

void PreviewDialog::rescale() {
  // Resize events can arrive before any picture has loaded.
  if (picture_.isNull()) return;
  picture_label->setPixmap(
      picture_.scaled(picture_label->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

}  // namespace vq
