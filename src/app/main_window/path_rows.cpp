/*
 * Builds the two path rows, each a label, a stretching entry and a choose button, with the widgets
 * left public for the owner to connect and read. Nothing here checks a path or opens a dialog.
 */
#include "main_window/path_rows.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include "widgets/widget_sizing.h"

namespace vq {

InputRow::InputRow(QWidget* parent) : QWidget(parent) {
  // The object names set in this file let style sheets and findChild tell the two rows and their
  // entries apart.
  setObjectName(QStringLiteral("input_row"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  label = new QLabel(QStringLiteral("TXT文件/文件夹："), this);
  // Both rows give their label the same minimum width, so the entries below each other line up.
  set_min_width_chars(label, 12);
  input_entry = new QLineEdit(this);
  input_entry->setObjectName(QStringLiteral("input_entry"));
  choose_button = new QPushButton(QStringLiteral("选择"), this);
  choose_button->setObjectName(QStringLiteral("choose_input"));
  // A file or a folder: two entries, so that neither has to be reached by cancelling the other.
  auto* menu = new QMenu(choose_button);
  choose_file_action = menu->addAction(QStringLiteral("选择文件…"));
  choose_folder_action = menu->addAction(QStringLiteral("选择文件夹…"));
  // With a menu set, pressing the button opens it, so the choice arrives through the two actions'
  // triggered signals.
  choose_button->setMenu(menu);
  row->addWidget(label);
  row->addWidget(input_entry, 1);
  row->addWidget(choose_button);
}

OutputRow::OutputRow(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("output_row"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  label = new QLabel(QStringLiteral("输出文件夹："), this);
  set_min_width_chars(label, 12);
  output_entry = new QLineEdit(this);
  output_entry->setObjectName(QStringLiteral("output_entry"));
  choose_button = new QPushButton(QStringLiteral("选择"), this);
  open_after_check = new QCheckBox(QStringLiteral("完成后打开输出文件夹"), this);
  row->addWidget(label);
  row->addWidget(output_entry, 1);
  row->addWidget(choose_button);
  row->addWidget(open_after_check);
}

}  // namespace vq
