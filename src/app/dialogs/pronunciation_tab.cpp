/*
 * Edits pronunciation rules in a three-column table, with the table itself as the store: _rule_at
 * turns a row back into a rule whenever one is needed. An edited cell raises itemChanged, which
 * leads to _check_row; that colours the row and passes the reason to _show_problem. add_row and
 * _check_row hold filling_ while they change cells, so that their own changes do not start another
 * check. typed_rules reads the rows without judging them, while rules checks them and gives
 * nothing at the first bad one. export_to goes through rules, and import_from adds its rows
 * through add_row.
 */
#include "dialogs/pronunciation_tab.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace vq {

namespace {

enum Column { kFrom = 0, kTo = 1, kRegex = 2 };

const QColor kBadRow(0xFF, 0xE0, 0xE0);

}  // namespace

PronunciationTab::PronunciationTab(const QList<PronunciationRule>& rules, QWidget* parent)
    : QWidget(parent) {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(10, 10, 10, 10);

  auto* note = new QLabel(
      QStringLiteral("朗读前把“原文”改成“读作”再发给语音服务；字幕、视频和日志仍显示原文。\n"
                     "同一位置取最长的匹配，每段文字只改写一次。"),
      this);
  note->setStyleSheet(QStringLiteral("color: #666666;"));
  page->addWidget(note);

  table_ = new QTableWidget(0, 3, this);
  table_->setObjectName(QStringLiteral("pronunciation_table"));
  table_->setHorizontalHeaderLabels(
      {QStringLiteral("原文"), QStringLiteral("读作"), QStringLiteral("正则")});
  table_->horizontalHeader()->setSectionResizeMode(kFrom, QHeaderView::Stretch);
  table_->horizontalHeader()->setSectionResizeMode(kTo, QHeaderView::Stretch);
  table_->horizontalHeader()->setSectionResizeMode(kRegex, QHeaderView::ResizeToContents);
  table_->verticalHeader()->setVisible(false);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setMinimumSize(520, 220);
  page->addWidget(table_, 1);

  problem_ = new QLabel(this);
  problem_->setObjectName(QStringLiteral("pronunciation_problem"));
  problem_->setStyleSheet(QStringLiteral("color: #C00000;"));
  problem_->setWordWrap(true);
  page->addWidget(problem_);
  notice_ = new QLabel(this);
  notice_->setObjectName(QStringLiteral("pronunciation_notice"));
  notice_->setStyleSheet(QStringLiteral("color: #666666;"));
  notice_->setWordWrap(true);
  notice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  page->addWidget(notice_);

  auto* buttons = new QHBoxLayout;
  add_button_ = new QPushButton(QStringLiteral("添加"), this);
  delete_button_ = new QPushButton(QStringLiteral("删除"), this);
  import_button_ = new QPushButton(QStringLiteral("导入TXT…"), this);
  export_button_ = new QPushButton(QStringLiteral("导出TXT…"), this);
  for (QPushButton* button : {add_button_, delete_button_, import_button_, export_button_}) {
    // Inside a dialog an auto-default button is pressed by Enter, so a key meant for the table
    // could add or delete a row.
    button->setAutoDefault(false);
    buttons->addWidget(button);
  }
  buttons->addStretch(1);
  page->addLayout(buttons);

  for (const PronunciationRule& rule : rules) add_row(rule);
  // Rules that came in unusable (a hand-edited config.json) are marked at once.
  QString first_problem;
  // _check_row replaces the shown message on each call, so the first problem is kept aside and
  // shown after the loop. With rows 2 and 4 bad and row 5 good, the label would otherwise end up
  // empty instead of naming row 2.
  for (int row = 0; row < table_->rowCount(); ++row) {
    const QString problem = _check_row(row);
    if (first_problem.isEmpty() && !problem.isEmpty()) {
      first_problem = QStringLiteral("第 %1 行：%2").arg(row + 1).arg(problem);
    }
  }
  _show_problem(first_problem);

  connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (!filling_) _check_row(item->row());
  });
  connect(add_button_, &QPushButton::clicked, this, [this] {
    add_row();
    table_->setCurrentCell(table_->rowCount() - 1, kFrom);
    table_->editItem(table_->item(table_->rowCount() - 1, kFrom));
  });
  connect(delete_button_, &QPushButton::clicked, this, [this] { delete_selected_rows(); });
  connect(import_button_, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("导入读音规则"), {},
                                                      QStringLiteral("文本文件 (*.txt)"));
    if (!path.isEmpty()) import_from(path);
  });
  connect(export_button_, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("导出读音规则"),
                                                      QStringLiteral("读音修正.txt"),
                                                      QStringLiteral("文本文件 (*.txt)"));
    if (!path.isEmpty()) export_to(path);
  });
}

// setItem raises itemChanged for each cell, at a time when the row is only half filled. filling_
// keeps the handler from checking such a row; a rule added here is checked when one of its cells
// is edited or when rules runs.
void PronunciationTab::add_row(const PronunciationRule& rule) {
  filling_ = true;
  const int row = table_->rowCount();
  table_->insertRow(row);
  table_->setItem(row, kFrom, new QTableWidgetItem(rule.from));
  table_->setItem(row, kTo, new QTableWidgetItem(rule.to));
  auto* regex = new QTableWidgetItem;
  // ItemIsEditable is left out: the cell holds only a check box and no text to type over.
  regex->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  regex->setCheckState(rule.regex ? Qt::Checked : Qt::Unchecked);
  table_->setItem(row, kRegex, regex);
  filling_ = false;
}

void PronunciationTab::delete_selected_rows() {
  QList<int> rows;
  for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
    rows.append(index.row());
  }
  // selectedRows lists rows selected in full; when there is none, the row of the current cell is
  // taken.
  if (rows.isEmpty() && table_->currentRow() >= 0) rows.append(table_->currentRow());
  // From the bottom up, because removing a row moves the ones below it. For rows 1 and 3, taking 1
  // first would turn old row 4 into row 3 and delete the wrong one.
  std::sort(rows.begin(), rows.end(), std::greater<>());
  for (int row : rows) table_->removeRow(row);
  _show_problem({});
}

PronunciationRule PronunciationTab::_rule_at(int row) const {
  PronunciationRule rule;
  if (const QTableWidgetItem* from = table_->item(row, kFrom)) rule.from = from->text();
  if (const QTableWidgetItem* to = table_->item(row, kTo)) rule.to = to->text();
  if (const QTableWidgetItem* regex = table_->item(row, kRegex)) {
    rule.regex = regex->checkState() == Qt::Checked;
  }
  return rule;
}

// The check box does not count, so a row with only 正则 ticked is still blank. Texts are not
// trimmed: a single space makes the row a rule that is checked.
bool PronunciationTab::_row_is_blank(int row) const {
  const PronunciationRule rule = _rule_at(row);
  return rule.from.isEmpty() && rule.to.isEmpty();
}

QString PronunciationTab::_check_row(int row) {
  const QString problem =
      _row_is_blank(row) ? QString() : pronunciation_rule_problem(_rule_at(row));
  // Setting background and tooltip raises itemChanged as well; without the flag the handler would
  // call this method again from inside it.
  filling_ = true;
  for (int column = 0; column < table_->columnCount(); ++column) {
    if (QTableWidgetItem* item = table_->item(row, column)) {
      item->setBackground(problem.isEmpty() ? QBrush() : QBrush(kBadRow));
      item->setToolTip(problem);
    }
  }
  filling_ = false;
  _show_problem(problem.isEmpty() ? QString()
                                  : QStringLiteral("第 %1 行：%2").arg(row + 1).arg(problem));
  return problem;
}

void PronunciationTab::_show_problem(const QString& text) {
  problem_->setText(text);
  if (!text.isEmpty()) notice_->clear();
}

void PronunciationTab::_show_notice(const QString& text) {
  notice_->setText(text);
}

QList<PronunciationRule> PronunciationTab::typed_rules() const {
  QList<PronunciationRule> out;
  for (int row = 0; row < table_->rowCount(); ++row) {
    if (!_row_is_blank(row)) out.append(_rule_at(row));
  }
  return out;
}

std::optional<QList<PronunciationRule>> PronunciationTab::rules() {
  QList<PronunciationRule> out;
  for (int row = 0; row < table_->rowCount(); ++row) {
    if (_row_is_blank(row)) continue;
    if (!_check_row(row).isEmpty()) {
      // Stops at the first bad row, so rows below it keep the marking they had. The label already
      // holds the reason from _check_row.
      table_->selectRow(row);
      return std::nullopt;
    }
    out.append(_rule_at(row));
  }
  _show_problem({});
  return out;
}

bool PronunciationTab::import_from(const QString& path) {
  try {
    const QList<PronunciationRule> rules = read_pronunciation_file(path);
    // Importing one's own export, or a list that overlaps, must not double the rules.
    QList<PronunciationRule> present;
    for (int row = 0; row < table_->rowCount(); ++row) present.append(_rule_at(row));
    qsizetype added = 0;
    for (const PronunciationRule& rule : rules) {
      if (present.contains(rule)) continue;
      add_row(rule);
      // Added to the list at once, so a rule that stands twice in the file is taken once. With 5
      // rules read and 2 already present, added ends at 3 and the notice reports 5 - 3 = 2
      // skipped.
      present.append(rule);
      ++added;
    }
    _show_problem({});
    _show_notice(QStringLiteral("新增 %1 条，跳过重复 %2 条").arg(added).arg(rules.size() - added));
    return true;
  } catch (const PronunciationError& e) {
    _show_problem(e.message());
    return false;
  }
}

bool PronunciationTab::export_to(const QString& path) {
  // Checked before the file is touched: a bad row ends the export with nothing written and its
  // reason shown.
  const std::optional<QList<PronunciationRule>> current = rules();
  if (!current) return false;
  try {
    write_pronunciation_file(path, *current);
    _show_notice(QStringLiteral("已导出 %1 条规则到：%2")
                     .arg(current->size())
                     .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())));
    return true;
  } catch (const PronunciationError& e) {
    _show_problem(e.message());
    return false;
  }
}

}  // namespace vq
