#pragma once

#include <QWidget>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vq {

// The input row: where the TXT file or folder is named. A drop target of its own, so dropped
// paths can be told apart from those dropped on the output row.
class InputRow : public QWidget {
  Q_OBJECT

 public:
  explicit InputRow(QWidget* parent = nullptr);

  QLabel* label;
  QLineEdit* input_entry;
  QPushButton* choose_button;     // opens a menu with the two entries below
  QAction* choose_file_action;    // "选择文件…"
  QAction* choose_folder_action;  // "选择文件夹…"
};

// The output row: the output folder and whether it opens when a run is done.
class OutputRow : public QWidget {
  Q_OBJECT

 public:
  explicit OutputRow(QWidget* parent = nullptr);

  QLabel* label;
  QLineEdit* output_entry;
  QPushButton* choose_button;
  QCheckBox* open_after_check;
};

}  // namespace vq
