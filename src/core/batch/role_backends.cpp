/*
 * Works out which voices a run's files use and builds the backends for them. prepare_role_backends
 * must succeed first; voice_of then maps a script's cues to indices into `slots`. `voices`,
 * `slots` and `owned` share one numbering, in which 0 is the run's own voice. The raw pointers in
 * `slots` from 1 on belong to `owned`, so the two must live and change together.
 */
#include "batch/role_backends.h"

#include <set>

#include "batch/failure.h"
#include "tts/synthesis.h"

namespace vq {

std::vector<int> RoleBackends::voice_of(const Script& script) const {
  std::vector<int> out;
  out.reserve(script.cues.size());
  for (const ScriptCue& cue : script.cues) {
    const int voice = voices ? voices->voice_of(cue) : 0;
    // `at` throws when `slots` has no entry for the voice, as before prepare_role_backends has
    // filled it.
    out.push_back(slots.at(static_cast<size_t>(voice)).backends.empty() ? 0 : voice);
  }
  return out;
}

bool run_reads_roles(const RunSnapshot& snap) {
  return !snap.roles.isEmpty() || snap.quoted_dialogue;
}

bool prepare_role_backends(RoleBackends& out, const RunSnapshot& snap, const AppCfg& cfg,
                           const QStringList& files, const std::vector<BaseTTS*>& own,
                           const BackendMaker& make,
                           const std::function<void(const QString&)>& log) {
  QString problem;
  out.voices = RunVoices::for_run(snap, cfg, &problem);
  if (!out.voices) {
    log(problem);
    return false;
  }
  const std::vector<RunVoice>& voices = out.voices->voices();

  // A file that cannot be read now fails in its own turn, with its own reason.
  const ScriptOptions options = script_options_for_run(snap);
  // A set, so that a voice used by many cues or files is built once, and in order of its index.
  std::set<int> used{0};
  QStringList unknown;
  for (const QString& file : files) {
    try {
      const Script script = read_script(file, options);
      for (const ScriptCue& cue : script.cues) used.insert(out.voices->voice_of(cue));
      collect_unknown_roles(script, *out.voices, unknown);
    } catch (const Error&) {
    }
  }

  out.slots.assign(voices.size(), {});
  out.owned.resize(voices.size());
  // Voice 0 borrows the caller's backends and `owned[0]` stays empty, so the caller must keep them
  // alive as long as `out` is used.
  out.slots[0] = {voices[0].choice.key, own};
  QStringList spoken_by;
  for (const int index : used) {
    if (index == 0) continue;
    const BackendChoice& choice = voices[static_cast<size_t>(index)].choice;
    const QString service = backend_display_for_key(choice.key).value_or(choice.key);
    VoiceBackends& slots = out.slots[static_cast<size_t>(index)];
    slots.service = choice.key;
    slots.who =
        QStringLiteral("%1的音色 %2 %3").arg(out.voices->describe(index), service, choice.voice);
    try {
      const int count = concurrency_for_service(choice.key, snap.concurrency);
      for (int slot = 0; slot < count; ++slot) {
        auto backend = make(choice.key, choice.args);
        // Thrown inside the try, so that a null backend ends in the same log lines and refusal as
        // a constructor that throws.
        if (!backend) throw TtsError(QStringLiteral("后端 %1 不可用").arg(choice.key));
        // The pointer is taken before the move below empties `backend`. Moving a unique_ptr leaves
        // the object where it is, so the pointer stays good.
        slots.backends.push_back(backend.get());
        out.owned[static_cast<size_t>(index)].push_back(std::move(backend));
      }
    } catch (...) {
      // One unusable voice stops the whole run. `out` is then only partly filled, with the
      // backends built so far still in `owned`, and is not fit for use.
      const Failure f = current_failure();
      log(QStringLiteral("%1的语音服务 %2 无法使用：%3")
              .arg(out.voices->describe(index), service, f.reason()));
      log(f.trace(QStringLiteral("create_backend(%1)").arg(choice.key)));
      return false;
    }
    spoken_by.append(
        QStringLiteral("%1 → %2 %3").arg(out.voices->describe(index), service, choice.voice));
  }
  if (!spoken_by.isEmpty())
    log(QStringLiteral("角色配音：") + spoken_by.join(QStringLiteral("；")));
  // Roles without an entry are reported but do not stop the run.
  if (!unknown.isEmpty()) {
    log(QStringLiteral("未配置音色的角色，用本次音色朗读：") + unknown.join(QStringLiteral("、")));
  }
  return true;
}

}  // namespace vq
