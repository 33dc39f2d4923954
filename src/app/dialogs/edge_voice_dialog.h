#pragma once

#include <QDialog>
#include <QString>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QTreeWidget;

namespace vq {

// A window listing the Edge online voices, filtered by language and gender and searched by
// name, from which one voice is picked. Chinese voices come first. Like the Volcengine picker it
// takes no input grab.
class EdgeVoiceDialog : public QDialog {
  Q_OBJECT

 public:
  // Builds and shows the window over `master`, with `current_voice` (a short name) selected.
  EdgeVoiceDialog(QWidget* master, const QString& current_voice = {});

  // The short name of the voice confirmed, empty until one is.
  const std::optional<QString>& result() const { return result_; }
  // Runs the event loop until the window has closed, then returns result().
  std::optional<QString> wait();

  QComboBox* locale_box() const { return locale_; }
  QComboBox* gender_box() const { return gender_; }
  QLineEdit* search_field() const { return search_; }
  QTreeWidget* table() const { return table_; }
  // The short names the table shows, in order.
  QStringList shown_voices() const;
  void confirm();

 private:
  void refresh();

  QString current_voice_;
  std::optional<QString> result_;
  QLineEdit* search_ = nullptr;
  QComboBox* locale_ = nullptr;
  QComboBox* gender_ = nullptr;
  QLabel* count_ = nullptr;
  QTreeWidget* table_ = nullptr;
};

}  // namespace vq
