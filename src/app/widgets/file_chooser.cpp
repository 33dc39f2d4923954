#include "widgets/file_chooser.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>

namespace vq {

namespace {

// The type column in Chinese: Qt's own translations leave "Folder" in English.
class ChineseTypes : public QFileIconProvider {
 public:
  QString type(const QFileInfo& info) const override {
    if (info.isDir()) return QStringLiteral("文件夹");
    const QString suffix = info.suffix().toUpper();
    return suffix.isEmpty() ? QStringLiteral("文件") : QStringLiteral("%1 文件").arg(suffix);
  }
};

QString run(QFileDialog& dialog) {
  static ChineseTypes types;
  dialog.setIconProvider(&types);
  // Qt's own dialog builds its views once it is shown; the sizes ("287 字节") then fit.
  QTimer::singleShot(0, &dialog, [&dialog] {
    for (QTreeView* view : dialog.findChildren<QTreeView*>()) {
      view->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    }
  });
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles().value(0);
}

}  // namespace

QString choose_open_file(QWidget* parent, const QString& title, const QString& start,
                         const QString& filter) {
  QFileDialog dialog(parent, title, start, filter);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  return run(dialog);
}

QString choose_folder(QWidget* parent, const QString& title, const QString& start) {
  QFileDialog dialog(parent, title, start);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  return run(dialog);
}

}  // namespace vq
