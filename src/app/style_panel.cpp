/*
 * Builds the subtitle style frame as two rows of widgets with their starting values. RowBuilder
 * creates the labels, spin boxes, colour fields and buttons of a row, and the constructor keeps
 * the controls in public pointers. No signal is connected here, so what the colour and preview
 * buttons do is up to the code that holds the panel. The object names serve lookups such as
 * find_number_fields, so they cannot be changed freely.
 */
#include "style_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "batch/run_snapshot.h"
#include "loose_spin_box.h"
#include "widget_sizing.h"

namespace vq {

namespace {

// Appends widgets to one row, left to right in the order of the calls. The widgets belong to
// `parent`; the row itself has no owner until addLayout hands it to the panel's layout.
struct RowBuilder {
  QWidget* parent;
  QHBoxLayout* row;

  void label(const QString& text) { row->addWidget(new QLabel(text, parent)); }
  LooseSpinBox* spin(const QString& name, int from, int to, int step, int width, int initial) {
    auto* s = new LooseSpinBox(from, to, step, width, initial, parent);
    s->setObjectName(name);
    row->addWidget(s);
    return s;
  }
  QLineEdit* color_field(const QString& name, const QString& text) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    set_width_chars(edit, 10);
    row->addWidget(edit);
    return edit;
  }
  QPushButton* button(const QString& text) {
    auto* b = new QPushButton(text, parent);
    row->addWidget(b);
    return b;
  }
};

}  // namespace

StylePanel::StylePanel(QWidget* parent) : QGroupBox(QStringLiteral("字幕样式"), parent) {
  auto* rows = new QVBoxLayout(this);
  const QString pick = QStringLiteral("选颜色");

  RowBuilder first{this, new QHBoxLayout};
  first.label(QStringLiteral("字号："));
  // After the name come the lowest value, the highest, the step, the width in characters and the
  // start: 16 to 120 by 2, six characters wide, starting at 48. The range binds the arrows, not
  // typed text.
  fontsize_spin = first.spin(QStringLiteral("sub_fontsize"), 16, 120, 2, 6, 48);
  first.label(QStringLiteral("颜色："));
  sub_color_entry = first.color_field(QStringLiteral("sub_color"), QStringLiteral("#FFFFFF"));
  sub_color_button = first.button(pick);
  first.label(QStringLiteral("描边："));
  outline_spin = first.spin(QStringLiteral("sub_outline"), 0, 10, 1, 4, 3);
  first.label(QStringLiteral("描边色："));
  sub_outline_color_entry =
      first.color_field(QStringLiteral("sub_outline_color"), QStringLiteral("#000000"));
  sub_outline_color_button = first.button(pick);
  first.label(QStringLiteral("每屏行数："));
  max_lines_spin = first.spin(QStringLiteral("sub_max_lines"), 1, 4, 1, 4, 2);
  first.row->addStretch(1);
  rows->addLayout(first.row);

  RowBuilder second{this, new QHBoxLayout};
  box_enabled_check = new QCheckBox(QStringLiteral("启用背景框"), this);
  box_enabled_check->setObjectName(QStringLiteral("sub_box_enabled"));
  box_enabled_check->setChecked(true);
  second.row->addWidget(box_enabled_check);
  second.label(QStringLiteral("背景色："));
  sub_box_color_entry =
      second.color_field(QStringLiteral("sub_box_color"), QStringLiteral("#000000"));
  sub_box_color_button = second.button(pick);
  second.label(QStringLiteral("透明度(%)："));
  box_alpha_spin = second.spin(QStringLiteral("sub_box_alpha"), 0, 100, 5, 6, 40);
  second.label(QStringLiteral("内边距(px)："));
  box_pad_spin = second.spin(QStringLiteral("sub_box_pad"), 0, 60, 1, 6, 8);
  second.label(QStringLiteral("底边距："));
  margin_v_spin = second.spin(QStringLiteral("sub_margin_v"), 0, 200, 5, 6, 60);
  second.label(QStringLiteral("对齐："));
  align_cb = new QComboBox(this);
  align_cb->setObjectName(QStringLiteral("align_cb"));
  // The same table is what the command line matches --align against, so both offer the same texts.
  for (const char* entry : SUB_ALIGN_DISPLAY_LIST) align_cb->addItem(QString::fromUtf8(entry));
  set_width_chars(align_cb, 10);
  second.row->addWidget(align_cb);
  preview_button = second.button(QStringLiteral("预览第一帧"));
  second.row->addStretch(1);
  rows->addLayout(second.row);
}

}  // namespace vq
