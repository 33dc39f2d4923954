/*
 * Lays out three rows of subtitle style controls and carries some of their settings to and from
 * the program's data. The constructor creates every widget with its range and starting value and
 * leaves it in a public member for other code to use. Three methods then deal with the subtitle
 * formats, the SRT splitting, the karaoke switch and the highlight colour: one shows stored
 * values, one writes them back, and one copies them into a run's snapshot. The format boxes are
 * matched to SUBTITLE_FORMATS by position alone.
 */
#include "main_window/style_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "batch/run_snapshot.h"
#include "config/app_cfg.h"
#include "publish/subtitle_files.h"
#include "widgets/loose_spin_box.h"
#include "widgets/widget_sizing.h"

namespace vq {

namespace {

// Appends widgets to one row in the order of the calls, so the call order in the constructor is
// the order on screen. It owns nothing: `parent` owns the widgets, and the layout is taken over
// when the finished row is added to the panel's column.
struct RowBuilder {
  QWidget* parent;
  QHBoxLayout* row;

  void label(const QString& text) { row->addWidget(new QLabel(text, parent)); }
  // The numbers are lower end, upper end, step, width and starting value. The font size call with
  // 16, 120, 2, 6, 48 thus runs from 16 to 120 in steps of 2 and starts at 48. All are plain ints,
  // so a swapped pair still compiles.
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
  // The stretch takes the spare width, which keeps the controls together at the left.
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
  // The entries keep the list's order, so an index in the box is also an index in
  // SUB_ALIGN_DISPLAY_LIST.
  for (const char* entry : SUB_ALIGN_DISPLAY_LIST) align_cb->addItem(QString::fromUtf8(entry));
  set_width_chars(align_cb, 10);
  second.row->addWidget(align_cb);
  preview_button = second.button(QStringLiteral("预览第一帧"));
  second.row->addStretch(1);
  rows->addLayout(second.row);

  RowBuilder third{this, new QHBoxLayout};
  karaoke_check = new QCheckBox(QStringLiteral("逐字高亮"), this);
  karaoke_check->setObjectName(QStringLiteral("sub_karaoke"));
  third.row->addWidget(karaoke_check);
  third.label(QStringLiteral("高亮色："));
  sub_highlight_color_entry =
      third.color_field(QStringLiteral("sub_highlight_color"), QStringLiteral("#FFD700"));
  sub_highlight_color_button = third.button(pick);
  third.row->addSpacing(16);
  third.label(QStringLiteral("字幕格式："));
  // Box i must stand for SUBTITLE_FORMATS[i], because checked_formats() and
  // show_subtitle_options() pair them by index; adding a box by other means would shift the pairs.
  // The entry "srt" gives the label "SRT" and the object name "subtitle_format_srt", and it is the
  // one that starts checked.
  for (const char* format : SUBTITLE_FORMATS) {
    auto* check = new QCheckBox(QString::fromLatin1(format).toUpper(), this);
    check->setObjectName(QStringLiteral("subtitle_format_") + QString::fromLatin1(format));
    check->setChecked(QLatin1String(format) == QLatin1String("srt"));
    format_checks.append(check);
    third.row->addWidget(check);
  }
  srt_screens_check = new QCheckBox(QStringLiteral("SRT按屏分条"), this);
  srt_screens_check->setObjectName(QStringLiteral("srt_screens"));
  third.row->addWidget(srt_screens_check);
  third.row->addStretch(1);
  rows->addLayout(third.row);
}

// The names come out in SUBTITLE_FORMATS order, whatever order the user clicked in. The list is
// empty when no box is checked.
QStringList StylePanel::checked_formats() const {
  QStringList formats;
  for (qsizetype i = 0; i < format_checks.size(); ++i) {
    if (format_checks[i]->isChecked()) formats << QString::fromLatin1(SUBTITLE_FORMATS[i]);
  }
  return formats;
}

// The stored names are joined with commas because the parser takes a single text. Every box is
// then set, not just the listed ones, so a format checked before but absent from the state is
// cleared.
void StylePanel::show_subtitle_options(const UiStateCfg& state) {
  // A stored name that is no format is passed over; the SRT stands in for a list of none.
  const QStringList formats = parse_subtitle_formats(state.subtitle_formats.join(u','))
                                  .value_or(QStringList{QStringLiteral("srt")});
  for (qsizetype i = 0; i < format_checks.size(); ++i)
    format_checks[i]->setChecked(formats.contains(QString::fromLatin1(SUBTITLE_FORMATS[i])));
  srt_screens_check->setChecked(state.srt_screens);
  karaoke_check->setChecked(state.sub_karaoke);
  sub_highlight_color_entry->setText(state.sub_highlight_color);
}

// An empty format list is stored as it is; the fallback to SRT happens on showing, not here.
void StylePanel::keep_subtitle_options(UiStateCfg& state) const {
  state.subtitle_formats = checked_formats();
  state.srt_screens = srt_screens_check->isChecked();
  state.sub_karaoke = karaoke_check->isChecked();
  state.sub_highlight_color = sub_highlight_color_entry->text().trimmed();
}

// Takes the same four values as keep_subtitle_options(), so an option added to one usually belongs
// in the other, and in show_subtitle_options() as well.
void StylePanel::read_subtitle_options(RunSnapshot& snap) const {
  snap.subtitle_formats = checked_formats();
  snap.srt_screens = srt_screens_check->isChecked();
  snap.sub_karaoke = karaoke_check->isChecked();
  snap.sub_highlight_color = sub_highlight_color_entry->text().trimmed();
}

}  // namespace vq
