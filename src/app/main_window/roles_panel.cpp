/*
 * Shows one table row per role and a separate voice for quoted dialogue, and converts both to and
 * from RoleVoice values. add_role builds every row, whether for set_roles, show_counts or the add
 * button, and row_role reads a row back for roles, current_role and the checks. The cells and
 * their boxes are the only store of the roles here. The shared flag filling_ marks changes made by
 * code; handlers that test it return early, so they neither recurse nor meet a half-built row.
 * recheck then refreshes the problem text and the row colours.
 */
#include "main_window/roles_panel.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QVBoxLayout>

#include "batch/role_table.h"
#include "batch/run_snapshot.h"
#include "widgets/widget_sizing.h"

namespace vq {

namespace {

constexpr int kVisibleRows = 3;

// A known backend shows its display name, or its key when it has none. Unknown text comes back
// unchanged, so the user still sees what was configured.
QString display_for(const QString& backend) {
  const std::optional<QString> key = role_backend_key(backend);
  return key ? backend_display_for_key(*key).value_or(*key) : backend;
}

QComboBox* new_backend_box(QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->addItems(role_backend_choices());
  return box;
}

QComboBox* new_voice_box(QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->setEditable(true);
  // A typed voice stays in the edit field only. Otherwise Enter would add it to the list as an
  // entry without a code.
  box->setInsertPolicy(QComboBox::NoInsert);
  return box;
}

void set_text_item(QTableWidget* table, int row, int column, const QString& text, bool editable) {
  auto* item = new QTableWidgetItem(text);
  if (!editable) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  table->setItem(row, column, item);
}

// A cell that was never given an item reads as empty text.
QString item_text(const QTableWidget* table, int row, int column) {
  const QTableWidgetItem* item = table->item(row, column);
  return item ? item->text().trimmed() : QString();
}

}  // namespace

// Gives the code behind the box's text. The text decides, not the current index, because the user
// may have typed over a chosen entry: "A（b）" from the list gives its stored code "b", while a
// typed "c" that matches no entry is returned as it is, trimmed.
QString voice_code_of(const QComboBox* box) {
  const QString text = box->currentText().trimmed();
  const int index = box->findText(text);
  if (index >= 0 && !box->itemData(index).toString().isEmpty()) {
    return box->itemData(index).toString();
  }
  return text;
}

RolesPanel::RolesPanel(QWidget* parent) : QGroupBox(QStringLiteral("角色配音"), parent) {
  setObjectName(QStringLiteral("roles_panel"));
  auto* page = new QHBoxLayout(this);

  table = new QTableWidget(0, 6, this);
  table->setObjectName(QStringLiteral("roles_table"));
  table->setHorizontalHeaderLabels({QStringLiteral("角色"), QStringLiteral("语音服务"),
                                    QStringLiteral("音色"), QStringLiteral("语速"),
                                    QStringLiteral("音量"), QStringLiteral("行数")});
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->verticalHeader()->hide();
  table->horizontalHeader()->setStretchLastSection(false);
  table->horizontalHeader()->setSectionResizeMode(VoiceColumn, QHeaderView::Stretch);
  // Widths are in characters and turned into pixels with the table's font. The voice column is
  // absent because it stretches over what is left.
  const std::pair<Column, int> widths[] = {
      {NameColumn, 9}, {BackendColumn, 16}, {RateColumn, 9}, {VolumeColumn, 9}, {LinesColumn, 6}};
  for (const auto& [column, chars] : widths) table->setColumnWidth(column, chars_px(table, chars));
  // An unshown editable box gives the height a row needs to hold the boxes placed in its cells.
  QComboBox probe;
  probe.setEditable(true);
  const int row_height = probe.sizeHint().height();
  table->verticalHeader()->setDefaultSectionSize(row_height);
  // The table shows a few rows and scrolls; the page stays as low as the other pages.
  table->setMinimumHeight(table->horizontalHeader()->sizeHint().height() +
                          kVisibleRows * row_height + 2 * table->frameWidth());
  // Ignoring the vertical size hint lets the table take whatever height the layout offers, down to
  // the minimum set above.
  table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  page->addWidget(table, 3);

  auto* side = new QVBoxLayout;
  auto* buttons = new QHBoxLayout;
  detect_button = new QPushButton(QStringLiteral("检测角色"), this);
  detect_button->setObjectName(QStringLiteral("detect_roles"));
  detect_button->setToolTip(
      QStringLiteral("在所选输入中查找“名字：台词”行，列出每个角色的行数并加入表格"));
  add_button = new QPushButton(QStringLiteral("添加"), this);
  remove_button = new QPushButton(QStringLiteral("删除"), this);
  audition_button = new QPushButton(QStringLiteral("试听"), this);
  audition_button->setObjectName(QStringLiteral("role_audition"));
  audition_button->setToolTip(QStringLiteral("用所选角色的语音服务、音色、语速和音量朗读示例"));
  for (QPushButton* button : {detect_button, add_button, remove_button, audition_button}) {
    buttons->addWidget(button);
  }
  buttons->addStretch(1);
  side->addLayout(buttons);

  auto* switches = new QHBoxLayout;
  only_configured_check = new QCheckBox(QStringLiteral("仅识别已配置角色"), this);
  only_configured_check->setObjectName(QStringLiteral("only_configured_roles"));
  only_configured_check->setToolTip(
      QStringLiteral("只把表中角色的“名字：台词”行当作台词；其他冒号行照原文朗读"));
  speaker_names_check = new QCheckBox(QStringLiteral("字幕显示角色名"), this);
  speaker_names_check->setObjectName(QStringLiteral("speaker_names"));
  switches->addWidget(only_configured_check);
  switches->addWidget(speaker_names_check);
  switches->addStretch(1);
  side->addLayout(switches);

  auto* quoted = new QHBoxLayout;
  quoted_dialogue_check = new QCheckBox(QStringLiteral("引号对白用另一音色"), this);
  quoted_dialogue_check->setObjectName(QStringLiteral("quoted_dialogue"));
  quoted_dialogue_check->setToolTip(QStringLiteral("旁白中“…”「…」\"…\"里的话用右边的音色朗读"));
  dialogue_backend_box = new_backend_box(this);
  dialogue_backend_box->setObjectName(QStringLiteral("dialogue_backend"));
  set_width_chars(dialogue_backend_box, 9);
  dialogue_voice_box = new_voice_box(this);
  dialogue_voice_box->setObjectName(QStringLiteral("dialogue_voice"));
  set_width_chars(dialogue_voice_box, 12);
  dialogue_audition_button = new QPushButton(QStringLiteral("试听"), this);
  dialogue_audition_button->setObjectName(QStringLiteral("dialogue_audition"));
  quoted->addWidget(quoted_dialogue_check);
  quoted->addWidget(dialogue_backend_box);
  quoted->addWidget(dialogue_voice_box);
  quoted->addWidget(dialogue_audition_button);
  side->addLayout(quoted);

  problem_label = new QLabel(this);
  problem_label->setObjectName(QStringLiteral("roles_problem"));
  problem_label->setStyleSheet(QStringLiteral("color: #B00020;"));
  problem_label->setWordWrap(true);
  side->addWidget(problem_label);
  side->addStretch(1);
  page->addLayout(side, 0);

  connect(add_button, &QPushButton::clicked, this, [this] {
    // A new role starts as a copy of the selected row without its name, or as a blank role with
    // the default backend. The empty name makes add_role open the name cell for typing.
    const std::optional<RoleVoice> like = current_role();
    RoleVoice role = like.value_or(RoleVoice{});
    role.name.clear();
    if (role.backend.isEmpty()) role.backend = default_backend_display();
    add_role(role);
  });
  connect(remove_button, &QPushButton::clicked, this, [this] {
    const int row = table->currentRow();
    if (row < 0) return;
    table->removeRow(row);
    recheck();
    Q_EMIT roles_edited();
  });
  connect(table, &QTableWidget::itemChanged, this, [this] {
    // Filling a row or colouring a name also raises itemChanged; only edits by the user may pass
    // here.
    if (filling_) return;
    recheck();
    Q_EMIT roles_edited();
  });
  connect(dialogue_backend_box, &QComboBox::currentTextChanged, this, [this](const QString& text) {
    if (filling_) return;
    // Voices belong to one backend, so a new backend clears the chosen voice as well as replacing
    // the list.
    fill_voices(dialogue_voice_box, text, QString());
    recheck();
  });
  // This handler does not test filling_, so recheck can run in the middle of fill_voices. That is
  // why recheck restores the flag's earlier value instead of clearing it.
  connect(dialogue_voice_box, &QComboBox::currentTextChanged, this, [this] { recheck(); });
  connect(quoted_dialogue_check, &QCheckBox::toggled, this, [this] { recheck(); });
  fill_voices(dialogue_voice_box, dialogue_backend_box->currentText(), QString());
  recheck();
}

QComboBox* RolesPanel::backend_box(int row) const {
  return qobject_cast<QComboBox*>(table->cellWidget(row, BackendColumn));
}

QComboBox* RolesPanel::voice_box(int row) const {
  return qobject_cast<QComboBox*>(table->cellWidget(row, VoiceColumn));
}

// Refills `box` with the voices of the backend and selects `voice`, a code. The list stays empty
// when the backend is unknown or voice_choices is unset, but the code is still shown as text. The
// flag is saved and restored because callers may already be filling.
void RolesPanel::fill_voices(QComboBox* box, const QString& backend_text, const QString& voice) {
  const bool was_filling = filling_;
  filling_ = true;
  box->clear();
  const std::optional<QString> key = role_backend_key(backend_text);
  if (key && voice_choices) {
    for (const VoiceOption& option : voice_choices(*key)) {
      // A display name that differs from its code is shown with the code behind it, "A（b）"; equal
      // ones appear once. The code is also kept as item data for voice_code_of.
      box->addItem(option.display == option.code
                       ? option.code
                       : QStringLiteral("%1（%2）").arg(option.display, option.code),
                   option.code);
    }
  }
  int index = -1;
  for (int i = 0; i < box->count(); ++i) {
    if (box->itemData(i).toString() == voice) index = i;
  }
  if (index >= 0) {
    box->setCurrentIndex(index);
  } else {
    // Adding the first item to an empty box makes it current, so the text must be set here even
    // when `voice` is empty; otherwise the first voice would look chosen.
    box->setEditText(voice);
  }
  // A long name shows its start (where voices differ most), not its end.
  if (box->lineEdit()) box->lineEdit()->setCursorPosition(0);
  filling_ = was_filling;
}

// Appends a row and makes it current. filling_ must be on until both boxes are in place: setting
// the name item raises itemChanged, and a recheck at that point would reach row_role, which uses
// the boxes without a null test.
void RolesPanel::add_role(const RoleVoice& role) {
  const bool was_filling = filling_;
  filling_ = true;
  const int row = table->rowCount();
  table->insertRow(row);
  set_text_item(table, row, NameColumn, role.name, true);
  QComboBox* backend = new_backend_box(table);
  const QString display = display_for(role.backend);
  if (backend->findText(display) < 0) backend->addItem(display);  // kept as typed, marked
  backend->setCurrentText(display);
  table->setCellWidget(row, BackendColumn, backend);
  QComboBox* voice = new_voice_box(table);
  table->setCellWidget(row, VoiceColumn, voice);
  fill_voices(voice, display, role.voice);
  set_text_item(table, row, RateColumn, role.rate, true);
  set_text_item(table, row, VolumeColumn, role.volume, true);
  set_text_item(table, row, LinesColumn, QString(), false);
  // The handlers hold the row's voice box, not its row number, since removing a row above would
  // shift the number.
  connect(backend, &QComboBox::currentTextChanged, this, [this, voice](const QString& text) {
    if (filling_) return;
    fill_voices(voice, text, QString());
    recheck();
    Q_EMIT roles_edited();
  });
  connect(voice, &QComboBox::currentTextChanged, this, [this] {
    if (filling_) return;
    recheck();
    Q_EMIT roles_edited();
  });
  filling_ = was_filling;
  table->setCurrentCell(row, NameColumn);
  // Editing opens only for an unnamed role added by the user. The flag was restored just above, so
  // it is still on when set_roles or show_counts is the caller.
  if (role.name.isEmpty() && !filling_) table->editItem(table->item(row, NameColumn));
  recheck();
}

// Replaces all rows without emitting roles_edited. It leaves filling_ off, so it must not be
// called in the middle of another fill.
void RolesPanel::set_roles(const QList<RoleVoice>& roles) {
  filling_ = true;
  table->setRowCount(0);
  for (const RoleVoice& role : roles) add_role(role);
  filling_ = false;
  recheck();
}

// `row` must be a complete row. The backend is stored as its key, or as the shown text when no key
// is known, so an unusable entry survives a round trip and can be reported.
RoleVoice RolesPanel::row_role(int row) const {
  RoleVoice role;
  role.name = item_text(table, row, NameColumn);
  const QString backend = backend_box(row)->currentText().trimmed();
  role.backend = role_backend_key(backend).value_or(backend);
  role.voice = voice_code_of(voice_box(row));
  role.rate = item_text(table, row, RateColumn);
  role.volume = item_text(table, row, VolumeColumn);
  return role;
}

// Rows without a name are left out here, though problem still checks them.
QList<RoleVoice> RolesPanel::roles() const {
  QList<RoleVoice> roles;
  for (int row = 0; row < table->rowCount(); ++row) {
    RoleVoice role = row_role(row);
    if (!role.name.isEmpty()) roles.append(role);
  }
  return roles;
}

void RolesPanel::set_dialogue_voice(const RoleVoice& voice) {
  // Without the flag, changing the backend would run its handler and refill the voices with an
  // empty choice.
  filling_ = true;
  const QString display =
      display_for(voice.backend.isEmpty() ? default_backend_display() : voice.backend);
  if (dialogue_backend_box->findText(display) < 0) dialogue_backend_box->addItem(display);
  dialogue_backend_box->setCurrentText(display);
  fill_voices(dialogue_voice_box, display, voice.voice);
  filling_ = false;
  recheck();
}

RoleVoice RolesPanel::dialogue_voice() const {
  RoleVoice voice;
  const QString backend = dialogue_backend_box->currentText().trimmed();
  voice.backend = role_backend_key(backend).value_or(backend);
  voice.voice = voice_code_of(dialogue_voice_box);
  return voice;
}

// Writes each count into the row of that name. `voice` supplies the settings for roles that have
// no row yet.
void RolesPanel::show_counts(const QList<RoleCount>& counts, const RoleVoice& voice) {
  for (const RoleCount& count : counts) {
    int row = -1;
    for (int r = 0; r < table->rowCount(); ++r) {
      if (item_text(table, r, NameColumn) == count.name) row = r;
    }
    if (row < 0) {
      RoleVoice role = voice;
      role.name = count.name;
      filling_ = true;
      add_role(role);
      filling_ = false;
      // add_role appends, so the new row is the last one.
      row = table->rowCount() - 1;
    }
    filling_ = true;
    table->item(row, LinesColumn)->setText(QString::number(count.lines));
    filling_ = false;
  }
  recheck();
  // One signal covers the whole batch, as the flag silenced the single cell changes.
  Q_EMIT roles_edited();
}

std::optional<RoleVoice> RolesPanel::current_role() const {
  const int row = table->currentRow();
  if (row < 0 || row >= table->rowCount()) return std::nullopt;
  return row_role(row);
}

// Returns the first problem only, rows from top to bottom and then the quoted voice. With two
// usable rows both named A, the second is reported, as row 2, because the first had already put A
// into `names`.
std::optional<QString> RolesPanel::problem() const {
  QSet<QString> names;
  for (int row = 0; row < table->rowCount(); ++row) {
    const RoleVoice role = row_role(row);
    std::optional<QString> why = role_voice_problem(role);
    if (!why && names.contains(role.name)) why = QStringLiteral("角色 %1 重复").arg(role.name);
    names.insert(role.name);
    if (why) return QStringLiteral("角色配音第 %1 行：%2").arg(row + 1).arg(*why);
  }
  // The quoted voice counts only while its switch is on, which is why toggling the switch calls
  // recheck.
  if (quoted_dialogue_check->isChecked()) {
    RoleVoice quoted = dialogue_voice();
    // dialogue_voice leaves the name empty, so a fixed one is filled in before the check shared
    // with the table rows.
    quoted.name = QStringLiteral("引号对白");
    if (const std::optional<QString> why = role_voice_problem(quoted)) {
      return QStringLiteral("引号对白音色：%1").arg(*why);
    }
  }
  return std::nullopt;
}

void RolesPanel::recheck() {
  const std::optional<QString> why = problem();
  problem_label->setText(why.value_or(QString()));
  // Each row's name cell shows whether that row can be used.
  const bool was_filling = filling_;
  // Setting a background raises itemChanged, whose handler would call recheck again and emit
  // roles_edited.
  filling_ = true;
  QSet<QString> names;
  for (int row = 0; row < table->rowCount(); ++row) {
    const RoleVoice role = row_role(row);
    const bool bad = role_voice_problem(role).has_value() || names.contains(role.name);
    names.insert(role.name);
    if (QTableWidgetItem* item = table->item(row, NameColumn)) {
      // Every bad row is tinted, while the label names only the first. A default brush takes the
      // tint off once the row is usable.
      item->setBackground(bad ? QColor(0xFF, 0xE0, 0xE0) : QBrush());
    }
  }
  filling_ = was_filling;
}

}  // namespace vq
