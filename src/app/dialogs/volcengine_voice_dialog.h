#pragma once

#include <QDialog>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "config/volcengine_voice_lib.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vq {

// What the user confirmed in the picker.
struct VoicePickResult {
  bool favorite = false;
  QString name;
  QString scene;
  QString language;
  QString voice_type;
  QString label;
  QStringList favorite_voice_types;  // the picker's favourites, sorted by code point
};

// A window for searching and filtering the Volcengine voices, marking favourites and picking
// one. It takes no input grab: the main window stays usable while it is open. Every toggle of
// a favourite is announced at once, so that the caller keeps it whether or not a voice is
// confirmed.
class VolcengineVoiceDialog : public QDialog {
  Q_OBJECT

 public:
  // Builds and shows the window over `master`. `voices` is taken in display order.
  VolcengineVoiceDialog(QWidget* master, const QList<VoiceItem>& voices,
                        const QString& current_voice_type = {},
                        const QSet<QString>& favorite_voice_types = {});

  // Empty until a voice is confirmed.
  const std::optional<VoicePickResult>& result() const { return result_; }

  // Runs the event loop until the window has closed, then returns result(). The window stays
  // non-modal meanwhile.
  std::optional<VoicePickResult> wait();

  // Opens a picker over `master`, waits for it and disposes of it.
  static std::optional<VoicePickResult> pick(QWidget* master, const QList<VoiceItem>& voices,
                                             const QString& current_voice_type,
                                             const QSet<QString>& favorite_voice_types);

 Q_SIGNALS:
  // After a favourite was added or removed: all favourites, sorted by code point.
  void favorites_changed(const QStringList& favorite_voice_types);

 private:
  QList<VoiceItem> _filter_voices() const;
  void _refresh();
  void _update_tip();
  void _toggle_favorite();
  void _confirm();
  QTreeWidgetItem* _first_selected_row() const;
  void _warn_no_selection();
  QStringList _sorted_favorites() const;

  QList<VoiceItem> voices_;
  QString current_voice_type_;
  QSet<QString> favorite_voice_types_;
  std::optional<VoicePickResult> result_;

  QLineEdit* search_ = nullptr;
  QComboBox* scene_ = nullptr;
  QComboBox* language_ = nullptr;
  QCheckBox* favorites_only_ = nullptr;
  QLabel* count_ = nullptr;
  QTreeWidget* table_ = nullptr;
  QLabel* tip_ = nullptr;
};

}  // namespace vq
