#pragma once

#include <QString>

class QWidget;

namespace vq {

// The window's file and folder choosers. Where Qt draws its own dialog (no desktop dialog to
// hand, as under a bare X server), folders are called "文件夹" and files "<类型> 文件", and the
// size column is wide enough for its figures; a system dialog is left as the system draws it.
// Each returns the chosen path, or an empty text when the chooser was cancelled.
QString choose_open_file(QWidget* parent, const QString& title, const QString& start,
                         const QString& filter);
QString choose_folder(QWidget* parent, const QString& title, const QString& start);

}  // namespace vq
