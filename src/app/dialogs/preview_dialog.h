#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>
#include <functional>

class QLabel;
class QPushButton;
class QUrl;

namespace vq {

// "预览第一帧": the rendered first frame inside the program, scaled to fit the dialog, with a
// button that opens the file with the desktop's viewer. Not modal; a later preview replaces
// the picture.
class PreviewDialog : public QDialog {
  Q_OBJECT

 public:
  explicit PreviewDialog(QWidget* parent = nullptr);

  // Shows `png` (the size it suits on this screen the first time) and brings the dialog to
  // the front. False when the file cannot be read as a picture.
  bool show_png(const QString& png);
  const QString& file() const { return file_; }
  // The picture as shown now, scaled.
  QSize shown_size() const;

  QLabel* picture_label;
  QLabel* file_label;
  QPushButton* open_button;
  QPushButton* close_button;
  // Opens a file with the desktop's handler; the window's own seam.
  std::function<void(const QUrl&)> open_url;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rescale();

  QString file_;
  QPixmap picture_;
  bool sized_ = false;
};

}  // namespace vq
