#include "batch/run_snapshot.h"

#include "video/video_renderer.h"

namespace vq {

QStringList backend_display_list() {
  QStringList out;
  for (const char* name : BACKEND_DISPLAY_LIST) out.append(QString::fromUtf8(name));
  return out;
}

QString default_backend_display() {
  return QString::fromUtf8(DEFAULT_BACKEND_DISPLAY);
}

std::optional<QString> backend_key_for_display(const QString& display) {
  for (const BackendDisplay& entry : BACKEND_DISPLAY_TO_KEY) {
    if (display == QString::fromUtf8(entry.display)) return QString::fromUtf8(entry.key);
  }
  return std::nullopt;
}

std::optional<QString> backend_display_for_key(const QString& key) {
  for (const BackendDisplay& entry : BACKEND_DISPLAY_TO_KEY) {
    if (key == QString::fromUtf8(entry.key)) return QString::fromUtf8(entry.display);
  }
  return std::nullopt;
}

std::optional<LoudnessTarget> loudness_target(const RunSnapshot& snap) {
  if (!snap.loudness_lufs) return std::nullopt;
  return LoudnessTarget{*snap.loudness_lufs, snap.true_peak_dbtp};
}

ClipCacheSettings clip_cache_settings(const RunSnapshot& snap) {
  return {snap.use_cache, snap.cache_max_mb};
}

int alignment_code_for_display(const QString& text) {
  static constexpr int codes[] = {2, 1, 3, 8, 11};
  for (int i = 0; i < 5; ++i) {
    if (text == QString::fromUtf8(SUB_ALIGN_DISPLAY_LIST[i])) return codes[i];
  }
  return 2;
}

SubtitleStyle _collect_style_from_snapshot(const RunSnapshot& snap) {
  SubtitleStyle style;
  style.fontsize = snap.sub_fontsize;
  style.primary_color = snap.sub_color;
  style.outline = snap.sub_outline;
  style.outline_color = snap.sub_outline_color;
  style.margin_v = snap.sub_margin_v;
  style.alignment = alignment_code_for_display(snap.sub_align_display);
  style.box = snap.sub_box_enabled;
  style.max_lines = snap.sub_max_lines;
  style.karaoke = snap.sub_karaoke;
  style.highlight_color = snap.sub_highlight_color;
  if (snap.sub_box_enabled) {
    style.box_color = snap.sub_box_color;
    style.box_alpha = snap.sub_box_alpha;
    style.box_pad = snap.sub_box_pad;
  }
  return style;
}

}  // namespace vq
