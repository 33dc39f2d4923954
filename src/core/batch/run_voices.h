#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "batch/run_snapshot.h"
#include "batch/say.h"
#include "config/app_cfg.h"
#include "text/script.h"

namespace vq {

// One voice of a run: whom it speaks for and what the factory builds for it.
struct RunVoice {
  QStringList speaks_for;  // role names, "引号对白", or empty for the run's own voice
  BackendChoice choice;
};

// The voices a run speaks with: the run's own first, then one per distinct service and voice
// of the role table and of quoted speech (roles that sound alike share one).
class RunVoices {
 public:
  // The voices of `snap`; absent, with the reason in `problem`, when the run's service is
  // unknown, a role cannot be used, or quoted speech is on without a usable voice.
  static std::optional<RunVoices> for_run(const RunSnapshot& snap, const AppCfg& cfg,
                                          QString* problem);

  const std::vector<RunVoice>& voices() const { return voices_; }
  // The voice that speaks `cue`: its role's, the quoted-speech voice, else the run's (0).
  int voice_of(const ScriptCue& cue) const;
  bool knows_role(const QString& name) const { return role_voice_.contains(name); }
  // "角色「小明」" / "引号对白" / "本次音色", for messages about voice `index`.
  QString describe(int index) const;

 private:
  int add(const QString& who, BackendChoice choice);

  std::vector<RunVoice> voices_;
  QHash<QString, int> role_voice_;
  int quoted_voice_ = 0;
};

// How the files of a run of `snap` are read into scripts.
ScriptOptions script_options_for_run(const RunSnapshot& snap);

// The names of the role lines of `script` that no configured role speaks, added to `into` in
// order of first appearance.
void collect_unknown_roles(const Script& script, const RunVoices& voices, QStringList& into);

}  // namespace vq
