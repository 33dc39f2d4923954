#pragma once

#include <QList>
#include <QWidget>
#include <optional>

#include "text/pronunciation.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace vq {

// The settings page "读音修正": a table of rules (written form, what the service hears,
// regular expression or not) with add, delete, import and export of a plain TXT. A rule that
// cannot be used is marked where it is typed, with the reason, and is never handed out.
class PronunciationTab : public QWidget {
  Q_OBJECT

 public:
  explicit PronunciationTab(const QList<PronunciationRule>& rules, QWidget* parent = nullptr);

  // The table's rules, rows left wholly empty skipped; empty (with the first problem shown and
  // its row selected) when a row cannot be used.
  std::optional<QList<PronunciationRule>> rules();
  // The rows as typed, blank ones skipped, unchecked.
  QList<PronunciationRule> typed_rules() const;

  void add_row(const PronunciationRule& rule = {});
  void delete_selected_rows();
  // Appends the rules of a TXT file that the table does not hold yet, and says how many were
  // added and skipped; false (reason shown) when the file cannot be used.
  bool import_from(const QString& path);
  // Writes the table's rules and says where; false (reason shown) when a row or the file fails.
  bool export_to(const QString& path);

  QTableWidget* table() const { return table_; }
  QLabel* problem_label() const { return problem_; }
  // What the last import or export did.
  QLabel* notice_label() const { return notice_; }
  QPushButton* add_button() const { return add_button_; }
  QPushButton* delete_button() const { return delete_button_; }
  QPushButton* import_button() const { return import_button_; }
  QPushButton* export_button() const { return export_button_; }

 private:
  PronunciationRule _rule_at(int row) const;
  bool _row_is_blank(int row) const;
  // Marks the row by whether its rule can be used and shows the reason; the reason is empty
  // when it can.
  QString _check_row(int row);
  void _show_problem(const QString& text);
  void _show_notice(const QString& text);

  QTableWidget* table_ = nullptr;
  QLabel* problem_ = nullptr;
  QLabel* notice_ = nullptr;
  QPushButton* add_button_ = nullptr;
  QPushButton* delete_button_ = nullptr;
  QPushButton* import_button_ = nullptr;
  QPushButton* export_button_ = nullptr;
  bool filling_ = false;  // rows being filled by code, not typed
};

}  // namespace vq
