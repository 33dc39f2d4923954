#pragma once

#include <QGroupBox>
#include <QList>
#include <functional>
#include <optional>

#include "config/voice_options.h"
#include "text/roles.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace vq {

// The page "角色配音": a table that gives each role of a script a service, a voice, a rate and
// a volume, the switches for role lines and quoted speech, and the buttons that fill the table
// ("检测角色") and let a role be heard ("试听"). An entry that cannot be used is marked where it
// is typed, with the reason under the table; the window refuses to run while one is there.
class RolesPanel : public QGroupBox {
  Q_OBJECT

 public:
  enum Column { NameColumn, BackendColumn, VoiceColumn, RateColumn, VolumeColumn, LinesColumn };

  explicit RolesPanel(QWidget* parent = nullptr);

  QTableWidget* table;
  QPushButton* detect_button;    // "检测角色"
  QPushButton* add_button;       // "添加"
  QPushButton* remove_button;    // "删除"
  QPushButton* audition_button;  // "试听": the selected role
  QCheckBox* only_configured_check;
  QCheckBox* speaker_names_check;
  QCheckBox* quoted_dialogue_check;
  QComboBox* dialogue_backend_box;
  QComboBox* dialogue_voice_box;
  QPushButton* dialogue_audition_button;
  QLabel* problem_label;

  // The voices a service's voice box offers (code and label); none when unset.
  std::function<QList<VoiceOption>(const QString& backend_key)> voice_choices;

  void set_roles(const QList<RoleVoice>& roles);
  // Every row with a name, as typed (trimmed), services as factory keys where they are known.
  QList<RoleVoice> roles() const;
  void set_dialogue_voice(const RoleVoice& voice);
  RoleVoice dialogue_voice() const;

  // A new row; the name is selected for typing when it is empty.
  void add_role(const RoleVoice& role);
  // Shows the line counts of `counts` and adds the roles the table lacks with `voice`.
  void show_counts(const QList<RoleCount>& counts, const RoleVoice& voice);
  // The role of the current row; absent when no row is current.
  std::optional<RoleVoice> current_role() const;

  // The first entry that cannot be used ("第 2 行：…"), or the quoted-speech voice while it is
  // on; absent when everything can be used. Also what problem_label shows.
  std::optional<QString> problem() const;

 Q_SIGNALS:
  void roles_edited();

 private:
  void fill_voices(QComboBox* voice_box, const QString& backend_text, const QString& voice);
  QComboBox* backend_box(int row) const;
  QComboBox* voice_box(int row) const;
  RoleVoice row_role(int row) const;
  void recheck();

  bool filling_ = false;  // rows are being set from code: no edit signals
};

// The voice code of a voice box: the code of a listed entry, else the text as typed.
QString voice_code_of(const QComboBox* box);

}  // namespace vq
