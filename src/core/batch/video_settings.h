#pragma once

#include <QString>
#include <optional>

#include "batch/run_snapshot.h"
#include "config/app_cfg.h"
#include "video/video_renderer.h"

namespace vq {

// The background, music, encoder choice and title card of a run, copied into a render.
// Unknown keys fall back to the defaults; the music level is held to -60..+20 dB.
void apply_video_settings(const RunSnapshot& snap, VideoJob& job);

// The music bed of a run; empty file when the run has none.
MusicBed music_bed(const RunSnapshot& snap);

// Whether the run mixes its music into the MP3 (asked for, and music chosen).
bool music_in_mp3(const RunSnapshot& snap);

// What would make every video of the run fail among its choices: an unknown fit or encoder
// choice. Nothing when the run can go ahead. (The files are checked by check_run_media.)
std::optional<QString> video_settings_problem(const RunSnapshot& snap);

// The settings config.json keeps, as a snapshot holds them: only the path of the background
// kind in use.
void video_settings_from_cfg(const UiStateCfg& cfg, RunSnapshot& snap);

}  // namespace vq
