/*
 * Lets the user pick a voice from a filtered table and star favourites, in a window that is not
 * modal but can be waited for. The constructor shows the window itself; wait then runs a local
 * event loop until the dialog finishes or is destroyed, and pick joins both steps. A change to the
 * search text, a combo box or the check box runs _refresh, which rebuilds the rows from voices_
 * through _filter_voices. The other actions read their values back from the cells of the first
 * selected row. _confirm stores result_ and accepts, which ends the wait.
 */
#include "dialogs/volcengine_voice_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace vq {

namespace {

// These are the first entries of the combo boxes and also the marks for no filter: _filter_voices
// compares the chosen text with them.
const QString kAllScenes = QStringLiteral("全部场景");
const QString kAllLanguages = QStringLiteral("全部语种");
// Written to the kFav cell by _refresh and read back from there as the favourite state by
// _update_tip and _confirm.
const QString kStar = QStringLiteral("★");
const QChar kBar(0xFF5C);

// The order is shared by kColumns and by the QStringList in _refresh that fills a row; a column
// moved in one must move in the others. kColumnCount comes last and so equals 5.
enum Column { kFav, kName, kScene, kLanguage, kVoiceType, kColumnCount };

struct ColumnSpec {
  const char16_t* heading;
  int width_px;
  Qt::Alignment align;
};

const ColumnSpec kColumns[kColumnCount] = {
    {u"收藏", 52, Qt::AlignCenter},
    {u"音色名称", 220, Qt::AlignLeft | Qt::AlignVCenter},
    {u"推荐场景", 130, Qt::AlignCenter},
    {u"语种", 90, Qt::AlignCenter},
    {u"voice_type", 460, Qt::AlignLeft | Qt::AlignVCenter},
};

// field selects the member to collect, such as &VoiceItem::scene. Empty values are left out, so
// voices without a scene show up only under 全部场景.
QStringList _distinct_sorted(const QList<VoiceItem>& voices, QString VoiceItem::*field) {
  QStringList values;
  for (const VoiceItem& voice : voices) {
    const QString& value = voice.*field;
    if (!value.isEmpty() && !values.contains(value)) values.append(value);
  }
  std::sort(values.begin(), values.end(),
            [](const QString& a, const QString& b) { return code_point_less(a, b); });
  return values;
}

QLabel* _grey_label(QWidget* parent, const char* object_name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(object_name));
  label->setStyleSheet(QStringLiteral("color: #666666;"));
  return label;
}

}  // namespace

VolcengineVoiceDialog::VolcengineVoiceDialog(QWidget* master, const QList<VoiceItem>& voices,
                                             const QString& current_voice_type,
                                             const QSet<QString>& favorite_voice_types)
    : QDialog(master), voices_(voices), current_voice_type_(current_voice_type.trimmed()) {
  for (const QString& voice_type : favorite_voice_types) {
    if (!voice_type.isEmpty()) favorite_voice_types_.insert(voice_type);
  }

  setWindowTitle(QStringLiteral("选择火山/豆包音色"));
  setModal(false);
  resize(1040, 600);
  setMinimumSize(920, 500);

  auto* top = new QHBoxLayout;
  top->setContentsMargins(10, 10, 10, 10);
  top->setSpacing(0);
  top->addWidget(new QLabel(QStringLiteral("搜索："), this));
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("search"));
  // Room for 28 digits plus 12 pixels: with a digit 8 pixels wide, 28 * 8 + 12 = 236.
  search_->setFixedWidth(search_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 28 + 12);
  top->addWidget(search_);
  top->addSpacing(10);

  const auto make_combo = [this](const char* object_name, const QString& all,
                                 const QStringList& values, int chars) {
    auto* combo = new QComboBox(this);
    combo->setObjectName(QString::fromLatin1(object_name));
    // The first item added becomes the current one, so the dialog opens with no filter set.
    combo->addItem(all);
    combo->addItems(values);
    combo->setMinimumContentsLength(chars);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return combo;
  };
  top->addWidget(new QLabel(QStringLiteral("场景："), this));
  scene_ = make_combo("scene", kAllScenes, _distinct_sorted(voices_, &VoiceItem::scene), 16);
  top->addWidget(scene_);
  top->addSpacing(10);
  top->addWidget(new QLabel(QStringLiteral("语种："), this));
  language_ =
      make_combo("language", kAllLanguages, _distinct_sorted(voices_, &VoiceItem::language), 12);
  top->addWidget(language_);
  top->addSpacing(10);

  top->addSpacing(4);
  favorites_only_ = new QCheckBox(QStringLiteral("只看收藏"), this);
  favorites_only_->setObjectName(QStringLiteral("favorites_only"));
  top->addWidget(favorites_only_);
  top->addSpacing(10);
  top->addStretch(1);
  count_ = _grey_label(this, "count");
  top->addWidget(count_);

  table_ = new QTreeWidget(this);
  table_->setObjectName(QStringLiteral("table"));
  table_->setColumnCount(kColumnCount);
  table_->setRootIsDecorated(false);
  table_->setItemsExpandable(false);
  table_->setUniformRowHeights(true);
  // Several rows can be selected at once, yet the actions work on one; _first_selected_row settles
  // which.
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QStringList headings;
  for (const ColumnSpec& column : kColumns) headings.append(QString::fromUtf16(column.heading));
  table_->setHeaderLabels(headings);
  for (int c = 0; c < kColumnCount; ++c) {
    table_->headerItem()->setTextAlignment(c, kColumns[c].align);
    table_->setColumnWidth(c, kColumns[c].width_px);
  }
  table_->header()->setSectionsMovable(false);
  auto* middle = new QHBoxLayout;
  middle->setContentsMargins(10, 0, 10, 0);
  middle->addWidget(table_);

  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(10, 10, 10, 10);
  bottom->setSpacing(0);
  tip_ = _grey_label(this, "tip");
  tip_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A long user-defined name must not widen the window; the full text stays in the tooltip.
  tip_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  bottom->addWidget(tip_, 1);
  const auto make_button = [this](const char* object_name, const QString& text) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(QString::fromLatin1(object_name));
    // Enter in the search field must not press a button.
    button->setAutoDefault(false);
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(text) + 28);
    return button;
  };
  auto* close_button = make_button("close", QStringLiteral("关闭"));
  auto* confirm_button = make_button("confirm", QStringLiteral("使用所选音色"));
  auto* toggle_button = make_button("toggle_favorite", QStringLiteral("收藏/取消收藏"));
  bottom->addWidget(close_button);
  bottom->addSpacing(6);
  bottom->addWidget(confirm_button);
  bottom->addSpacing(6);
  bottom->addWidget(toggle_button);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  root->addLayout(top);
  root->addLayout(middle, 1);
  root->addLayout(bottom);

  // Connected after the widgets are filled: adding the combo items changes the current index, and
  // _refresh would then run before table_ and count_ are set up.
  connect(search_, &QLineEdit::textChanged, this, &VolcengineVoiceDialog::_refresh);
  connect(scene_, &QComboBox::currentIndexChanged, this, &VolcengineVoiceDialog::_refresh);
  connect(language_, &QComboBox::currentIndexChanged, this, &VolcengineVoiceDialog::_refresh);
  connect(favorites_only_, &QCheckBox::toggled, this, &VolcengineVoiceDialog::_refresh);
  connect(table_, &QTreeWidget::itemSelectionChanged, this, &VolcengineVoiceDialog::_update_tip);
  connect(table_, &QTreeWidget::itemDoubleClicked, this, &VolcengineVoiceDialog::_confirm);
  connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
  connect(confirm_button, &QPushButton::clicked, this, &VolcengineVoiceDialog::_confirm);
  connect(toggle_button, &QPushButton::clicked, this, &VolcengineVoiceDialog::_toggle_favorite);

  _refresh();
  // wait depends on this: it takes a window that is not visible for one already closed.
  show();
  // With search_ as the context object, the call is dropped if the dialog is destroyed within the
  // 50 ms.
  QTimer::singleShot(50, search_, [this] { search_->setFocus(); });
}

// Blocks the caller but not the program, as events go on being handled in the loop. A dialog
// already closed gives its result_ at once; otherwise the loop would wait for a finished signal
// that has already been sent.
std::optional<VoicePickResult> VolcengineVoiceDialog::wait() {
  if (!isVisible()) return result_;
  // Turns null when the dialog is destroyed. After exec the members may be gone, so alive is
  // tested before result_ is read.
  QPointer<VolcengineVoiceDialog> alive(this);
  QEventLoop loop;
  connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
  // The main window may take the picker down with it.
  connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
  loop.exec();
  if (!alive) return std::nullopt;
  return result_;
}

std::optional<VoicePickResult> VolcengineVoiceDialog::pick(
    QWidget* master, const QList<VoiceItem>& voices, const QString& current_voice_type,
    const QSet<QString>& favorite_voice_types) {
  // The dialog is a child of master and can be destroyed during wait, so a plain pointer could
  // dangle by the time it is released.
  QPointer<VolcengineVoiceDialog> dialog =
      new VolcengineVoiceDialog(master, voices, current_voice_type, favorite_voice_types);
  auto result = dialog->wait();
  // Closing only hides the dialog; without this a hidden one would remain with master after each
  // pick.
  if (dialog) dialog->deleteLater();
  return result;
}

QList<VoiceItem> VolcengineVoiceDialog::_filter_voices() const {
  const QString query = search_->text().trimmed().toLower();
  const QString scene = scene_->currentText().trimmed();
  const QString language = language_->currentText().trimmed();
  const bool favorites_only = favorites_only_->isChecked();
  const QChar blank(u' ');
  QList<VoiceItem> shown;
  for (const VoiceItem& voice : voices_) {
    if (favorites_only && !favorite_voice_types_.contains(voice.voice_type)) continue;
    if (scene != kAllScenes && voice.scene != scene) continue;
    if (language != kAllLanguages && voice.language != language) continue;
    if (!query.isEmpty()) {
      // The blanks keep a match from running across two fields: with name AB and scene CD joined
      // as "AB CD", the query "bc" finds nothing there, while "b c" does. Both sides are
      // lowercased, so case does not matter.
      const QString haystack = voice.name + blank + voice.scene + blank + voice.language + blank +
                               voice.voice_type + blank + voice.label;
      if (!haystack.toLower().contains(query)) continue;
    }
    shown.append(voice);
  }
  return order_voices_for_display(shown, favorite_voice_types_);
}

QTreeWidgetItem* VolcengineVoiceDialog::_first_selected_row() const {
  QTreeWidgetItem* first = nullptr;
  int first_index = -1;
  // The order of selectedItems is not relied on; the smallest row index decides. With rows 7 and 2
  // selected, row 2 is returned. The result is null when nothing is selected, which callers must
  // check.
  for (QTreeWidgetItem* item : table_->selectedItems()) {
    const int index = table_->indexOfTopLevelItem(item);
    if (first == nullptr || index < first_index) {
      first = item;
      first_index = index;
    }
  }
  return first;
}

void VolcengineVoiceDialog::_refresh() {
  QString kept;
  // Saved as text before clear deletes the items. The rows are built anew, so the voice_type is
  // what carries the selection across a refresh.
  if (const QTreeWidgetItem* row = _first_selected_row()) kept = row->text(kVoiceType);

  table_->clear();
  const QList<VoiceItem> shown = _filter_voices();
  count_->setText(QStringLiteral("显示 %1 条 / 总 %2 条").arg(shown.size()).arg(voices_.size()));

  // Chinese glyphs fill the whole line height; a little air keeps neighbouring rows apart.
  const int row_height = table_->fontMetrics().height() + 8;
  QList<QTreeWidgetItem*> rows;
  for (qsizetype i = 0; i < shown.size(); ++i) {
    const VoiceItem& voice = shown.at(i);
    const QString mark = favorite_voice_types_.contains(voice.voice_type) ? kStar : QString();
    auto* row = new QTreeWidgetItem(
        QStringList{mark, voice.name, voice.scene, voice.language, voice.voice_type});
    row->setData(kFav, Qt::UserRole, QStringLiteral("v%1").arg(i));
    for (int c = 0; c < kColumnCount; ++c) row->setTextAlignment(c, kColumns[c].align);
    row->setSizeHint(kFav, QSize(0, row_height));
    rows.append(row);
  }
  table_->addTopLevelItems(rows);

  const auto row_showing = [&rows](const QString& voice_type) -> QTreeWidgetItem* {
    for (QTreeWidgetItem* row : rows) {
      if (row->text(kVoiceType) == voice_type) return row;
    }
    return nullptr;
  };
  // The previous selection comes first; current_voice_type_ counts only if nothing was selected,
  // as on opening or after a filter that hid all rows. If the wanted voice is filtered out, the
  // first row is taken: with B selected and a search that hides B, the selection goes to the top
  // row.
  QTreeWidgetItem* chosen = nullptr;
  if (!kept.isEmpty()) {
    chosen = row_showing(kept);
  } else if (!current_voice_type_.isEmpty()) {
    chosen = row_showing(current_voice_type_);
  }
  if (chosen == nullptr && !rows.isEmpty()) chosen = rows.first();
  if (chosen != nullptr) {
    table_->selectionModel()->setCurrentIndex(
        table_->indexFromItem(chosen),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table_->scrollToItem(chosen);
  }
  // Called directly as well, because an empty table selects nothing and the tip must still change.
  _update_tip();
}

void VolcengineVoiceDialog::_update_tip() {
  const QTreeWidgetItem* row = _first_selected_row();
  if (row == nullptr) {
    tip_->setText(QStringLiteral("没有选中音色。"));
    tip_->setToolTip(QString());
    return;
  }
  const QString status =
      row->text(kFav) == kStar ? QStringLiteral("★收藏") : QStringLiteral("未收藏");
  tip_->setText(QStringLiteral("已选：") + row->text(kName) + kBar + row->text(kScene) + kBar +
                row->text(kLanguage) + kBar + status + QStringLiteral("   编码：") +
                row->text(kVoiceType));
  tip_->setToolTip(tip_->text());
}

void VolcengineVoiceDialog::_warn_no_selection() {
  QMessageBox::warning(this, QStringLiteral("提示"), QStringLiteral("请先选中一个音色。"));
}

void VolcengineVoiceDialog::_toggle_favorite() {
  const QTreeWidgetItem* row = _first_selected_row();
  if (row == nullptr) {
    _warn_no_selection();
    return;
  }
  const QString voice_type = row->text(kVoiceType);
  // remove returns true when the voice was in the set, and the toggle is then done; only an absent
  // one is inserted.
  if (!favorite_voice_types_.remove(voice_type)) favorite_voice_types_.insert(voice_type);
  // Remembers the voice in case its row disappears. Removing the last favourite with 只看收藏 on
  // empties the table; when the box is cleared nothing is selected, and _refresh finds this voice
  // again.
  current_voice_type_ = voice_type;
  _refresh();
  // Sent on each toggle without waiting for _confirm, so listeners learn of the change even if the
  // dialog is then closed without a choice.
  Q_EMIT favorites_changed(_sorted_favorites());
}

// A QSet has no fixed order; sorting gives the same list for the same favourites.
QStringList VolcengineVoiceDialog::_sorted_favorites() const {
  QStringList sorted(favorite_voice_types_.begin(), favorite_voice_types_.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const QString& a, const QString& b) { return code_point_less(a, b); });
  return sorted;
}

void VolcengineVoiceDialog::_confirm() {
  const QTreeWidgetItem* row = _first_selected_row();
  if (row == nullptr) {
    _warn_no_selection();
    return;
  }
  VoicePickResult picked;
  picked.favorite = row->text(kFav) == kStar;
  picked.name = row->text(kName);
  picked.scene = row->text(kScene);
  picked.language = row->text(kLanguage);
  picked.voice_type = row->text(kVoiceType);
  picked.label = format_voice_label(picked.name, picked.scene, picked.language);
  picked.favorite_voice_types = _sorted_favorites();
  result_ = picked;
  // result_ must be set before this: accept sends finished, which ends the loop in wait, and wait
  // then returns result_.
  accept();
}

}  // namespace vq
