#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "batch/run_snapshot.h"
#include "config/app_cfg.h"
#include "tts/base_tts.h"

namespace vq {

// The service a run of `snap` speaks with: its factory key, and the constructor arguments
// (service settings of `cfg`, then the snapshot's voice, rate and volume). Absent when the
// backend text names no service.
struct BackendChoice {
  QString key;
  BackendArgs args;
  QString voice;
};
std::optional<BackendChoice> backend_choice_for_run(const RunSnapshot& snap, const AppCfg& cfg);

using BackendMaker =
    std::function<std::unique_ptr<BaseTTS>(const QString& key, const BackendArgs& args)>;

struct SayResult {
  QString text_sent;  // after the pronunciation rules
  bool from_cache = false;
};

// Speaks `text` as a run of `snap` would (service, voice, rate, volume, pronunciation rules,
// clip cache) and writes it to the MP3 file `out_mp3`. `make` builds the backend
// (create_backend when empty). Throws Error with the service's or the rules' message.
SayResult say_to_mp3(const QString& text, const RunSnapshot& snap, const AppCfg& cfg,
                     const QString& out_mp3, const BackendMaker& make = {});

}  // namespace vq
