// The page "角色配音" and "估算费用": what the window does with roles, and the bill before a run.
#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "batch/role_table.h"
#include "jobs/audition_job.h"
#include "jobs/estimate_job.h"
#include "main_window/app.h"
#include "main_window/path_rows.h"
#include "main_window/roles_panel.h"
#include "main_window/synthesis_panel.h"

namespace vq {

// Volcengine choices come from the loaded library, ordered with the favourites in mind; other keys
// use the fixed option lists. _set_voice_options_for_backend makes the same split, so a change to
// one must be made in both.
QList<VoiceOption> App::_voice_choices_for_backend(const QString& key) const {
  if (key != u"volcengine") return voice_options_for(key);
  QList<VoiceOption> options;
  for (const VoiceItem& voice : _ordered_volcengine_voices()) {
    options.append({voice.label, voice.voice_type});
  }
  return options;
}

// Counterpart of _store_role_settings: a setting added to one must be added to the other, or it is
// lost between the window and cfg.
void App::_apply_role_settings(const AppCfg& from) {
  roles_->set_roles(from.roles);
  roles_->only_configured_check->setChecked(from.role_options.only_configured);
  roles_->speaker_names_check->setChecked(from.role_options.speaker_names);
  roles_->quoted_dialogue_check->setChecked(from.role_options.quoted_dialogue);
  roles_->set_dialogue_voice(from.role_options.dialogue_voice);
}

// Only fills cfg in memory; nothing is saved to disk here.
void App::_store_role_settings() {
  cfg.roles = roles_->roles();
  cfg.role_options.only_configured = roles_->only_configured_check->isChecked();
  cfg.role_options.speaker_names = roles_->speaker_names_check->isChecked();
  cfg.role_options.quoted_dialogue = roles_->quoted_dialogue_check->isChecked();
  cfg.role_options.dialogue_voice = roles_->dialogue_voice();
}

// Adds up role lines over all the input files into one list, then hands it to the role table with
// the run's current voice as the starting voice.
void App::detect_roles() {
  const QString input = input_row_->input_entry->text().trimmed();
  const TxtInputs inputs = resolve_txt_inputs(input);
  if (inputs.files.isEmpty()) {
    log_line(QStringLiteral("检测角色：未找到 TXT 文件"));
    return;
  }
  QList<RoleCount> counts;
  for (const QString& file : inputs.files) {
    try {
      merge_role_counts(counts, count_role_lines(read_text_file(file)));
    } catch (const Error& e) {
      // A file that fails is logged and skipped, so the counts from the other files still stand.
      log_line(QStringLiteral("检测角色：%1").arg(e.message()));
    }
  }
  if (counts.isEmpty()) {
    log_line(QStringLiteral("检测角色：没有找到“名字：台词”形式的行"));
    return;
  }
  QStringList found;
  for (const RoleCount& count : counts) {
    found.append(QStringLiteral("%1（%2 行）").arg(count.name).arg(count.lines));
  }
  log_line(QStringLiteral("检测到 %1 个角色：%2")
               .arg(counts.size())
               .arg(found.join(QStringLiteral("、"))));
  // New roles start with the run's voice; the table is where they get their own.
  RoleVoice voice;
  // The voice comes from the code field rather than the name box, because the box may show a label
  // instead of a code.
  voice.backend = current_backend_key();
  voice.voice = synthesis_->voice_code_row->voice_code_entry->text().trimmed();
  voice.rate = synthesis_->voice_row->rate_entry->text().trimmed();
  voice.volume = synthesis_->voice_row->volume_entry->text().trimmed();
  roles_->show_counts(counts, voice);
}

// Plays a sample by taking a snapshot of the whole window and replacing only its service, voice,
// rate and volume with those of the role. The checks run before anything is started.
void App::_audition_voice(const RoleVoice& voice, const QString& who) {
  if (audition_->running()) {
    log_line(QStringLiteral("试听仍在进行中，请稍候。"));
    return;
  }
  std::optional<RunSnapshot> snap = _snapshot_ui();
  if (!snap) return;
  RoleVoice named = voice;
  // The name is filled in on a copy, so the check has one to work with and the caller's voice
  // stays as it was.
  if (named.name.isEmpty()) named.name = who;
  if (const std::optional<QString> why = role_voice_problem(named)) {
    warn(QStringLiteral("%1：%2").arg(who, *why));
    return;
  }
  // Dereferenced without a test, so role_voice_problem above must have refused any backend that
  // has no key.
  const QString key = *role_backend_key(voice.backend);
  snap->backend_display = backend_display_for_key(key).value_or(key);
  snap->voice_value = voice.voice.trimmed();
  // No label is looked up: the code itself serves as the display text.
  snap->voice_display = snap->voice_value;
  snap->rate = voice.rate.trimmed();
  snap->volume = voice.volume.trimmed();
  // A copy, so the speaker set for this sample never reaches the stored settings.
  AppCfg for_voice = cfg;
  // The configured DashScope speaker would win over the voice asked for.
  if (key == u"aliyun") for_voice.aliyun.speaker = snap->voice_value;
  log_line(QStringLiteral("试听 %1：%2 %3").arg(who, snap->backend_display, snap->voice_value));
  audition_->start(*snap, for_voice);
}

void App::audition_role() {
  const std::optional<RoleVoice> role = roles_->current_role();
  if (!role) {
    warn(QStringLiteral("请先在角色配音表中选中一个角色"));
    return;
  }
  _audition_voice(*role, role->name.isEmpty() ? QStringLiteral("角色") : role->name);
}

void App::audition_dialogue() {
  _audition_voice(roles_->dialogue_voice(), QStringLiteral("引号对白"));
}

// Checks run from cheap to full: a busy job, an empty input, then the fields, and only then the
// snapshot. The || stops at a bad number field, so the user gets one warning at a time.
void App::estimate_cost() {
  if (estimate_->running()) {
    log_line(QStringLiteral("估算仍在进行中，请稍候。"));
    return;
  }
  if (input_row_->input_entry->text().trimmed().isEmpty()) {
    warn(QStringLiteral("请先选择 TXT 文件或 TXT 文件夹"));
    return;
  }
  if (!_check_number_fields() || !_check_roles()) return;
  const std::optional<RunSnapshot> snap = _snapshot_ui();
  if (!snap) return;
  estimate_->start(*snap, cfg);
}

// Shared by Start and the estimate. The roles page is brought forward before the warning, so the
// message appears with the table it refers to.
bool App::_check_roles() {
  const std::optional<QString> why = roles_->problem();
  if (!why) return true;
  options_tabs_->setCurrentWidget(roles_);
  warn(*why);
  return false;
}

}  // namespace vq
