#pragma once

#include <QDialog>
#include <QList>
#include <functional>

#include "config/app_cfg.h"

class QLabel;
class QLineEdit;
class QTabWidget;
class QPushButton;

namespace vq {

class PronunciationTab;

// The window in which each user enters their own cloud credentials and default voices. It edits
// the caller's AppCfg in place and writes config.json on "保存"; closing without saving drops
// the edits. Non-modal: the main window stays usable while it is open. It also holds the
// pronunciation rules and shows the clip cache with a button that empties it.
class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  SettingsDialog(QWidget* parent, AppCfg& cfg);

  // The field that edits the configuration value labelled `label` (such as "模型 model："), for
  // tests and keyboard-free automation; null for an unknown label.
  QLineEdit* field(const QString& label) const;
  QTabWidget* tabs() const { return tabs_; }
  QPushButton* save_button() const { return save_button_; }
  QPushButton* close_button() const { return close_button_; }
  PronunciationTab* pronunciation_tab() const { return pronunciation_tab_; }
  QLabel* cache_label() const { return cache_label_; }
  QPushButton* clear_cache_button() const { return clear_cache_button_; }

  // Shows the clip cache's size; empties it once the user agrees to the size it names.
  void refresh_cache_size();
  void clear_cache();

  // Writes the fields into the configuration and saves it; false when nothing was saved (a
  // rule that cannot be used, a file that cannot be written). `confirm`: say where it went.
  bool _save(bool confirm = true);
  // Whether a field or a rule differs from what was last loaded or saved.
  bool has_unsaved_edits() const;
  // Closing with unsaved edits asks whether to save them first.
  void reject() override;

 private:
  void remember_saved_state();

  struct Field {
    QString label;
    QLineEdit* edit;
    std::function<QString&(AppCfg&)> target;
    QString default_when_empty;
  };

  QWidget* build_tab(const QList<Field>& fields, const QString& note);

  AppCfg& cfg_;
  QList<Field> fields_;
  QTabWidget* tabs_ = nullptr;
  QPushButton* save_button_ = nullptr;
  QPushButton* close_button_ = nullptr;
  PronunciationTab* pronunciation_tab_ = nullptr;
  QLabel* cache_label_ = nullptr;
  QPushButton* clear_cache_button_ = nullptr;
  QStringList saved_texts_;               // per field, as last loaded or saved
  QList<PronunciationRule> saved_rules_;  // the rules as typed, likewise
};

}  // namespace vq
