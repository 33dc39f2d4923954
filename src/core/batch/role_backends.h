#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "batch/run_snapshot.h"
#include "batch/run_voices.h"
#include "batch/say.h"
#include "config/app_cfg.h"
#include "tts/scheduler.h"

namespace vq {

// The voices of a run that reads roles or quoted speech, with the backends of those its files
// use (one per request in flight its service allows). Voice 0 is the run's own.
struct RoleBackends {
  std::optional<RunVoices> voices;
  std::vector<VoiceBackends> slots;  // per voice; no backends for a voice no file uses
  std::vector<std::vector<std::unique_ptr<BaseTTS>>> owned;

  // The voice of each cue of `script`; a voice without backends (a file edited since the run
  // began) falls back to the run's own.
  std::vector<int> voice_of(const Script& script) const;
};

// Whether a run of `snap` reads roles or quoted speech at all.
bool run_reads_roles(const RunSnapshot& snap);

// Reads every file of the run once for the voices it uses and the roles no entry speaks, then
// builds their backends, so that a role whose service lacks credentials is named before the
// first request. `own` are the run's own backends, for voice 0. Logs through `log` what the run
// should know (the voices of the roles, the roles left to the run's voice); false, after a line
// that says why, when the run cannot go ahead.
bool prepare_role_backends(RoleBackends& out, const RunSnapshot& snap, const AppCfg& cfg,
                           const QStringList& files, const std::vector<BaseTTS*>& own,
                           const BackendMaker& make,
                           const std::function<void(const QString&)>& log);

}  // namespace vq
