#include "video/video_renderer.h"

namespace vq {

QString _hex_to_ass_color(const QString&, int) {
  return {};
}
int _ass_alpha_from_percent(int) {
  return 0;
}
QString _ffmpeg_escape_path(const QString& p) {
  return p;
}
QString _build_force_style(const SubtitleStyle&) {
  return QStringLiteral("BorderStyle=1,Shadow=0");
}
QString _color_source(const QSize&, const QString&) {
  return {};
}
QString _subtitle_filter(const QString&, const QString&, const std::optional<SubtitleStyle>&) {
  return {};
}
QString _duration_text(qint64) {
  return {};
}
QStringList _video_ffmpeg_args(const QString&, const QString&, const QString&, qint64, const QSize&,
                               const QString&, const QString&,
                               const std::optional<SubtitleStyle>&) {
  return {};
}
QStringList _preview_ffmpeg_args(const QString&, const QString&, const QSize&, const QString&,
                                 const QString&, const std::optional<SubtitleStyle>&) {
  return {};
}
void mux_audio_subtitles_to_video(const QString&, const QString&, const QString&, const QSize&,
                                  const QString&, const QString&,
                                  const std::optional<SubtitleStyle>&) {
  throw RenderError(QStringLiteral("not implemented"));
}
void render_preview_frame(const QString&, const QString&, const QSize&, const QString&,
                          const QString&, const std::optional<SubtitleStyle>&) {
  throw RenderError(QStringLiteral("not implemented"));
}

}  // namespace vq
