/*
 * Builds the filter controls and the table once, then refills the table from EDGE_VOICES whenever
 * the search text, language or gender changes. The selection is carried from one fill to the next
 * by short name, since the rows themselves are deleted. Confirming copies the selected row's short
 * name into result_ and accepts the dialog, while closing it leaves result_ unset. The window
 * shows itself at the end of construction without blocking; a caller that needs the answer runs
 * wait(), which spins a nested event loop until the window finishes.
 */
#include "dialogs/edge_voice_dialog.h"

#include <QComboBox>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "config/edge_voices.h"

namespace vq {

namespace {

// The order must match both the header labels and the string list given to each row in refresh(),
// because kShortName is used to read a voice's identity back out of its row.
enum Column { kName, kLocale, kGender, kShortName, kColumnCount };

const QString kAll = QStringLiteral("全部");

}  // namespace

EdgeVoiceDialog::EdgeVoiceDialog(QWidget* master, const QString& current_voice)
    : QDialog(master), current_voice_(current_voice.trimmed()) {
  setWindowTitle(QStringLiteral("选择微软Edge音色"));
  setModal(false);
  resize(820, 520);

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("搜索："), this));
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("search"));
  top->addWidget(search_);
  top->addSpacing(10);
  top->addWidget(new QLabel(QStringLiteral("语言："), this));
  locale_ = new QComboBox(this);
  locale_->setObjectName(QStringLiteral("locale"));
  // The empty data string stands for no filter; refresh() skips the comparison when it reads one.
  // The visible text is only for display, and filtering goes by the item data.
  locale_->addItem(kAll, QString());
  for (const EdgeVoiceRow& voice : EDGE_VOICES) {
    const QString locale = QString::fromLatin1(voice.locale);
    // findData returns -1 for a locale not yet added, so each one is listed once, in the order of
    // its first voice in the table.
    if (locale_->findData(locale) < 0) {
      locale_->addItem(QStringLiteral("%1 %2").arg(locale, edge_locale_name(locale)), locale);
    }
  }
  top->addWidget(locale_);
  top->addSpacing(10);
  top->addWidget(new QLabel(QStringLiteral("性别："), this));
  gender_ = new QComboBox(this);
  gender_->setObjectName(QStringLiteral("gender"));
  gender_->addItem(kAll, QString());
  gender_->addItem(QStringLiteral("女"), QStringLiteral("Female"));
  gender_->addItem(QStringLiteral("男"), QStringLiteral("Male"));
  top->addWidget(gender_);
  top->addStretch(1);
  count_ = new QLabel(this);
  count_->setStyleSheet(QStringLiteral("color: #666666;"));
  top->addWidget(count_);

  table_ = new QTreeWidget(this);
  table_->setObjectName(QStringLiteral("table"));
  table_->setRootIsDecorated(false);
  table_->setUniformRowHeights(true);
  table_->setHeaderLabels({QStringLiteral("音色名称"), QStringLiteral("语言"),
                           QStringLiteral("性别"), QStringLiteral("音色编码")});
  table_->setColumnWidth(kName, 170);
  table_->setColumnWidth(kLocale, 230);
  table_->setColumnWidth(kGender, 60);

  auto* bottom = new QHBoxLayout;
  auto* note = new QLabel(QStringLiteral("微软Edge(在线) 无需密钥；需要联网。"), this);
  note->setStyleSheet(QStringLiteral("color: #666666;"));
  bottom->addWidget(note, 1);
  auto* close_button = new QPushButton(QStringLiteral("关闭"), this);
  auto* confirm_button = new QPushButton(QStringLiteral("使用所选音色"), this);
  confirm_button->setObjectName(QStringLiteral("confirm"));
  for (QPushButton* button : {close_button, confirm_button}) {
    // Push buttons in a QDialog are auto-default, so Enter in the search field would otherwise
    // press one of them and close the window.
    button->setAutoDefault(false);
    bottom->addWidget(button);
  }

  auto* root = new QVBoxLayout(this);
  root->addLayout(top);
  root->addWidget(table_, 1);
  root->addLayout(bottom);

  // Connected only now because adding the first item to a combo box already emits
  // currentIndexChanged, which would run refresh() while table_ is still null.
  connect(search_, &QLineEdit::textChanged, this, &EdgeVoiceDialog::refresh);
  connect(locale_, &QComboBox::currentIndexChanged, this, &EdgeVoiceDialog::refresh);
  connect(gender_, &QComboBox::currentIndexChanged, this, &EdgeVoiceDialog::refresh);
  connect(table_, &QTreeWidget::itemDoubleClicked, this, &EdgeVoiceDialog::confirm);
  connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
  connect(confirm_button, &QPushButton::clicked, this, &EdgeVoiceDialog::confirm);

  refresh();
  show();
}

void EdgeVoiceDialog::refresh() {
  // Read before clear(), which deletes the rows. With no current row, as on the first fill or
  // after a filter that matched nothing, the voice passed to the constructor is used. If the
  // selected voice is filtered out, the first remaining row takes over, and lifting the filter
  // does not bring the old choice back.
  const QString kept =
      table_->currentItem() ? table_->currentItem()->text(kShortName) : current_voice_;
  const QString query = search_->text().trimmed().toLower();
  const QString locale = locale_->currentData().toString();
  const QString gender = gender_->currentData().toString();
  table_->clear();
  QTreeWidgetItem* chosen = nullptr;
  for (const EdgeVoiceRow& voice : EDGE_VOICES) {
    const QString short_name = QString::fromLatin1(voice.short_name);
    const QString voice_locale = QString::fromLatin1(voice.locale);
    if (!locale.isEmpty() && voice_locale != locale) continue;
    if (!gender.isEmpty() && QLatin1String(voice.gender) != gender) continue;
    const QString name = QString::fromUtf8(voice.name);
    const QString locale_text =
        QStringLiteral("%1 %2").arg(voice_locale, edge_locale_name(voice_locale));
    // One substring search over name, locale and short name joined by spaces, both sides in lower
    // case, so "zh-cn" finds a "zh-CN" voice. The gender column is not searched.
    if (!query.isEmpty() &&
        !(name + u' ' + locale_text + u' ' + short_name).toLower().contains(query)) {
      continue;
    }
    auto* row = new QTreeWidgetItem(
        table_,
        {name, locale_text, edge_gender_name(QString::fromLatin1(voice.gender)), short_name});
    if (short_name == kept) chosen = row;
  }
  count_->setText(QStringLiteral("显示 %1 条 / 总 %2 条")
                      .arg(table_->topLevelItemCount())
                      .arg(EDGE_VOICES.size()));
  // topLevelItem(0) is null when no voice matches; the table then has no current row and confirm()
  // shows its warning.
  if (!chosen) chosen = table_->topLevelItem(0);
  if (chosen) {
    table_->setCurrentItem(chosen);
    table_->scrollToItem(chosen);
  }
}

QStringList EdgeVoiceDialog::shown_voices() const {
  QStringList names;
  for (int i = 0; i < table_->topLevelItemCount(); ++i) {
    names.append(table_->topLevelItem(i)->text(kShortName));
  }
  return names;
}

void EdgeVoiceDialog::confirm() {
  const QTreeWidgetItem* row = table_->currentItem();
  if (!row) {
    QMessageBox::warning(this, QStringLiteral("提示"), QStringLiteral("请先选中一个音色。"));
    return;
  }
  // Must be set before accept(), which emits finished and so ends the loop in wait(), where
  // result_ is read next.
  result_ = row->text(kShortName);
  accept();
}

// Returns at once if the window is no longer visible, since finished would not come again and the
// loop would never quit.
std::optional<QString> EdgeVoiceDialog::wait() {
  if (!isVisible()) return result_;
  QPointer<EdgeVoiceDialog> alive(this);
  QEventLoop loop;
  connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
  // The dialog can be destroyed while the loop runs, for instance along with its parent, without
  // emitting finished. This connection ends the loop in that case, and the QPointer then tells
  // that result_ can no longer be read.
  connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
  loop.exec();
  if (!alive) return std::nullopt;
  return result_;
}

}  // namespace vq
