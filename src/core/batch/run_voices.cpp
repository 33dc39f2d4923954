#include "batch/run_voices.h"

#include "batch/role_table.h"

namespace vq {

namespace {

const QString kQuoted = QStringLiteral("引号对白");

BackendChoice choice_for_role(const RoleVoice& role, const QString& key, const AppCfg& cfg) {
  BackendChoice choice;
  choice.key = key;
  choice.args = cfg.kwargs_for_backend(key);
  choice.voice = role.voice.trimmed();
  choice.args.insert(QStringLiteral("voice"), choice.voice);
  choice.args.insert(QStringLiteral("rate"), role.rate.trimmed());
  choice.args.insert(QStringLiteral("volume"), role.volume.trimmed());
  // The configured DashScope speaker wins over the voice argument; a role has its own.
  if (key == u"aliyun") choice.args.insert(QStringLiteral("speaker"), choice.voice);
  return choice;
}

}  // namespace

std::optional<RunVoices> RunVoices::for_run(const RunSnapshot& snap, const AppCfg& cfg,
                                            QString* problem) {
  const auto fail = [problem](const QString& why) {
    if (problem) *problem = why;
    return std::nullopt;
  };
  const std::optional<BackendChoice> own = backend_choice_for_run(snap, cfg);
  if (!own) return fail(QStringLiteral("未知后端：") + snap.backend_display);
  RunVoices voices;
  voices.voices_.push_back({{}, *own});
  for (const RoleVoice& role : snap.roles) {
    if (const std::optional<QString> why = role_voice_problem(role)) {
      return fail(QStringLiteral("角色「%1」无法使用：%2").arg(role.name.trimmed(), *why));
    }
    const QString name = role.name.trimmed();
    voices.role_voice_.insert(
        name, voices.add(name, choice_for_role(role, *role_backend_key(role.backend), cfg)));
  }
  if (snap.quoted_dialogue && !snap.dialogue_voice.backend.trimmed().isEmpty()) {
    RoleVoice quoted = snap.dialogue_voice;
    quoted.name = kQuoted;
    if (const std::optional<QString> why = role_voice_problem(quoted)) {
      return fail(QStringLiteral("引号对白音色无法使用：%1").arg(*why));
    }
    voices.quoted_voice_ =
        voices.add(kQuoted, choice_for_role(quoted, *role_backend_key(quoted.backend), cfg));
  }
  return voices;
}

int RunVoices::add(const QString& who, BackendChoice choice) {
  for (size_t i = 0; i < voices_.size(); ++i) {
    if (voices_[i].choice.key == choice.key && voices_[i].choice.args == choice.args) {
      voices_[i].speaks_for.append(who);
      return static_cast<int>(i);
    }
  }
  voices_.push_back({{who}, std::move(choice)});
  return static_cast<int>(voices_.size() - 1);
}

int RunVoices::voice_of(const ScriptCue& cue) const {
  if (!cue.role.isEmpty()) return role_voice_.value(cue.role, 0);
  return cue.quoted ? quoted_voice_ : 0;
}

QString RunVoices::describe(int index) const {
  const QStringList& who = voices_.at(static_cast<size_t>(index)).speaks_for;
  if (who.isEmpty()) return QStringLiteral("本次音色");
  QStringList named;
  for (const QString& name : who) {
    named.append(name == kQuoted ? name : QStringLiteral("角色「%1」").arg(name));
  }
  return named.join(QStringLiteral("、"));
}

ScriptOptions script_options_for_run(const RunSnapshot& snap) {
  ScriptOptions options;
  options.max_chars = snap.max_chars;
  options.chapters = snap.chapters;
  options.chapter_pattern = snap.chapter_pattern;
  options.roles.role_lines = !snap.roles.isEmpty();
  for (const RoleVoice& role : snap.roles) options.roles.known.append(role.name.trimmed());
  options.roles.only_known = snap.only_configured_roles;
  options.roles.quoted_speech = snap.quoted_dialogue;
  return options;
}

void collect_unknown_roles(const Script& script, const RunVoices& voices, QStringList& into) {
  for (const ScriptCue& cue : script.cues) {
    if (!cue.role.isEmpty() && !voices.knows_role(cue.role) && !into.contains(cue.role)) {
      into.append(cue.role);
    }
  }
}

}  // namespace vq
