/*
 * Carries video choices from the saved config into a run snapshot, and from there into a render
 * job. The snapshot keeps fit and encoding as text keys, which become enum values when the job is
 * filled. An unknown key is reported by the check if the run makes videos, whereas filling a job
 * falls back to Cover or Balanced.
 */
#include "batch/video_settings.h"

#include <algorithm>

#include "audio/music_mix.h"
#include "video/background.h"

namespace vq {

void apply_video_settings(const RunSnapshot& snap, VideoJob& job) {
  job.bg_image = snap.bg_image;
  job.bg_video = snap.bg_video;
  job.bg_folder = snap.bg_folder;
  job.bg_fit = background_fit_from_key(snap.bg_fit).value_or(BackgroundFit::Cover);
  job.music = music_bed(snap);
  job.encoding = video_encoding_from_key(snap.video_encoding).value_or(VideoEncoding::Balanced);
  job.title_card = snap.title_card.trimmed();
}

MusicBed music_bed(const RunSnapshot& snap) {
  // The level is bounded here, not when the config is loaded: a stored 35 stays 35 in the snapshot
  // and becomes 20 in the bed.
  return {snap.bgm, std::clamp<double>(snap.bgm_db, -60, 20)};
}

bool music_in_mp3(const RunSnapshot& snap) {
  return snap.bgm_in_mp3 && !snap.bgm.isEmpty();
}

std::optional<QString> video_settings_problem(const RunSnapshot& snap) {
  if (snap.make_video) {
    if (!background_fit_from_key(snap.bg_fit)) {
      return QStringLiteral("填充方式无效：%1（应为 cover 或 blur）").arg(snap.bg_fit);
    }
    if (!video_encoding_from_key(snap.video_encoding)) {
      return QStringLiteral("视频编码无效：%1（应为 fast、balanced 或 high）")
          .arg(snap.video_encoding);
    }
  }
  return std::nullopt;
}

void video_settings_from_cfg(const UiStateCfg& cfg, RunSnapshot& snap) {
  // Cleared first so that a reused snapshot keeps no path of another kind; an unrecognised kind
  // leaves all three empty.
  snap.bg_image.clear();
  snap.bg_video.clear();
  snap.bg_folder.clear();
  const QString kind = cfg.video_bg.trimmed().toLower();
  if (kind == u"image") snap.bg_image = cfg.video_bg_image;
  if (kind == u"video") snap.bg_video = cfg.video_bg_video;
  if (kind == u"folder") snap.bg_folder = cfg.video_bg_folder;
  // Going from key to enum and back replaces an unknown key with the default's key.
  snap.bg_fit =
      background_fit_key(background_fit_from_key(cfg.video_bg_fit).value_or(BackgroundFit::Cover));
  snap.bgm = cfg.video_bgm;
  snap.bgm_db = cfg.video_bgm_db;
  snap.bgm_in_mp3 = cfg.video_bgm_in_mp3;
  snap.video_encoding = video_encoding_key(
      video_encoding_from_key(cfg.video_encoding).value_or(VideoEncoding::Balanced));
  snap.title_card = cfg.video_title_card;
}

}  // namespace vq
