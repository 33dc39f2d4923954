/*
 * Builds the synthesis settings as three stacked rows: service and voice, limits, and the voice
 * code. Each row is a widget of its own that exposes its controls as public members, and
 * SynthesisPanel stacks them and evens out their first labels. User choices leave VoiceRow as two
 * signals without arguments, so a receiver reads the current values from the boxes. The rows do
 * not act on each other.
 */
#include "main_window/synthesis_panel.h"

#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "widgets/loose_spin_box.h"
#include "widgets/widget_sizing.h"

namespace vq {

namespace {

// A width of 0, the default, leaves the label at its natural size; a positive one sets a minimum,
// so a longer text can still widen it.
QLabel* add_label(QHBoxLayout* row, QWidget* parent, const QString& text, int width_chars = 0) {
  auto* label = new QLabel(text, parent);
  if (width_chars > 0) set_min_width_chars(label, width_chars);
  row->addWidget(label);
  return label;
}

// The margins are removed because each row sits inside the panel's own layout, which already has
// margins; otherwise the rows would be indented twice.
QHBoxLayout* bare_row(QWidget* w) {
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  return row;
}

}  // namespace

VoiceRow::VoiceRow(const QStringList& backend_display_list, QWidget* parent) : QWidget(parent) {
  auto* row = bare_row(this);
  backend_label = add_label(row, this, QStringLiteral("语音后端："), 12);
  backend_box = new QComboBox(this);
  backend_box->setObjectName(QStringLiteral("backend_box"));
  backend_box->addItems(backend_display_list);
  set_width_chars(backend_box, 12);
  row->addWidget(backend_box);

  voice_label = add_label(row, this, QStringLiteral("音色名称："), 8);
  cb_voice = new QComboBox(this);
  cb_voice->setObjectName(QStringLiteral("cb_voice"));
  // The box is editable so that a voice missing from the list can be typed. NoInsert keeps such
  // text out of the list when Enter is pressed.
  cb_voice->setEditable(true);
  cb_voice->setInsertPolicy(QComboBox::NoInsert);
  set_width_chars(cb_voice, 27);
  // Typed text that matches no entry need not cause an activation, so leaving the box is watched
  // as well, in eventFilter().
  cb_voice->installEventFilter(this);
  row->addWidget(cb_voice);

  voice_picker_button = new QPushButton(QStringLiteral("选择音色"), this);
  row->addWidget(voice_picker_button);
  audition_button = new QPushButton(QStringLiteral("试听"), this);
  audition_button->setObjectName(QStringLiteral("audition_button"));
  audition_button->setToolTip(
      QStringLiteral("用当前后端、音色、语速、音量和读音修正朗读一小段示例"));
  row->addWidget(audition_button);

  add_label(row, this, QStringLiteral("语速："));
  rate_entry = new QLineEdit(QStringLiteral("+0%"), this);
  rate_entry->setObjectName(QStringLiteral("rate_entry"));
  set_width_chars(rate_entry, 10);
  row->addWidget(rate_entry);
  add_label(row, this, QStringLiteral("音量："));
  volume_entry = new QLineEdit(QStringLiteral("+0%"), this);
  volume_entry->setObjectName(QStringLiteral("volume_entry"));
  set_width_chars(volume_entry, 10);
  row->addWidget(volume_entry);
  row->addStretch(1);

  // activated comes from user choices only, unlike currentIndexChanged. Filling the boxes or
  // setting their index from code therefore does not emit these signals.
  connect(backend_box, &QComboBox::activated, this, &VoiceRow::backend_selected);
  connect(cb_voice, &QComboBox::activated, this, &VoiceRow::voice_selected);
}

// Emits voice_selected() when the box loses the focus, whether or not the voice changed. Picking
// an entry and then leaving the box emits it twice, so receivers must cope with repeats. The event
// is passed on to the base class and not swallowed, since the box still needs it for its own focus
// handling.
bool VoiceRow::eventFilter(QObject* watched, QEvent* event) {
  // Opening the box's own list moves the focus away briefly; that is no leaving of the box.
  if (watched == cb_voice && event->type() == QEvent::FocusOut &&
      static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
    Q_EMIT voice_selected();
  }
  return QWidget::eventFilter(watched, event);
}

// Each spin box takes lower end, upper end, step, width and starting value. The first runs from 40
// to 1000 in steps of 20 and starts at 400; both pauses start at 200 ms and may be 0.
LimitsRow::LimitsRow(QWidget* parent) : QWidget(parent) {
  auto* row = bare_row(this);
  max_chars_label = add_label(row, this, QStringLiteral("每段最大字数："), 12);
  max_chars_spin = new LooseSpinBox(40, 1000, 20, 8, 400, this);
  max_chars_spin->setObjectName(QStringLiteral("max_chars"));
  row->addWidget(max_chars_spin);
  add_label(row, this, QStringLiteral("段间停顿(ms)："), 12);
  pause_ms_spin = new LooseSpinBox(0, 3000, 50, 8, 200, this);
  pause_ms_spin->setObjectName(QStringLiteral("pause_ms"));
  pause_ms_spin->setToolTip(QStringLiteral("句末停顿：每句话之后的停顿"));
  row->addWidget(pause_ms_spin);
  add_label(row, this, QStringLiteral("分句停顿(ms)："));
  clause_pause_ms_spin = new LooseSpinBox(0, 3000, 50, 6, 200, this);
  clause_pause_ms_spin->setObjectName(QStringLiteral("clause_pause_ms"));
  clause_pause_ms_spin->setToolTip(
      QStringLiteral("分句停顿：一行太长、在逗号或分号处切开时，切开处的停顿"));
  row->addWidget(clause_pause_ms_spin);
  add_label(row, this, QStringLiteral("失败重试："), 10);
  retry_count_spin = new LooseSpinBox(0, 5, 1, 6, 2, this);
  retry_count_spin->setObjectName(QStringLiteral("retry_count"));
  row->addWidget(retry_count_spin);
  add_label(row, this, QStringLiteral("重试间隔(ms)："));
  retry_wait_ms_spin = new LooseSpinBox(0, 5000, 100, 7, 800, this);
  retry_wait_ms_spin->setObjectName(QStringLiteral("retry_wait_ms"));
  row->addWidget(retry_wait_ms_spin);
  add_label(row, this, QStringLiteral("并发请求数："));
  // The range 1 to 16 is also written out in the tooltip below, so the two must change together.
  concurrency_spin = new LooseSpinBox(1, 16, 1, 5, 4, this);
  concurrency_spin->setObjectName(QStringLiteral("concurrency"));
  concurrency_spin->setToolTip(
      QStringLiteral("每个文件同时发往语音服务的请求数（1–16）；离线引擎总是一次一句"));
  row->addWidget(concurrency_spin);
  row->addStretch(1);
}

VoiceCodeRow::VoiceCodeRow(QWidget* parent) : QWidget(parent) {
  auto* row = bare_row(this);
  label = add_label(row, this, QStringLiteral("音色编码："), 12);
  voice_code_entry = new QLineEdit(this);
  voice_code_entry->setObjectName(QStringLiteral("voice_code_entry"));
  // The stretch factor gives the entry the spare width of the row, so long codes stay readable.
  row->addWidget(voice_code_entry, 1);
  note = add_label(
      row, this,
      QStringLiteral("火山可点“选择音色”；支持收藏并持久化保存，也支持直接粘贴 voice_type。"));
  note->setStyleSheet(QStringLiteral("color: #666666;"));
}

SynthesisPanel::SynthesisPanel(const QStringList& backend_display_list, QWidget* parent)
    : QGroupBox(QStringLiteral("合成设置"), parent) {
  auto* rows = new QVBoxLayout(this);
  voice_row = new VoiceRow(backend_display_list, this);
  limits_row = new LimitsRow(this);
  voice_code_row = new VoiceCodeRow(this);
  rows->addWidget(voice_row);
  rows->addWidget(limits_row);
  rows->addWidget(voice_code_row);
  // The first label of each row is passed here so that the controls after them start at the same
  // place. It has to come after all three rows exist.
  align_label_widths(
      {voice_row->backend_label, limits_row->max_chars_label, voice_code_row->label});
}

}  // namespace vq
