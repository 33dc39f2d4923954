#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "tts/timed_script.h"
#include "video/subtitle_layout.h"

namespace vq {

// How a picture or clip of another shape fills the frame.
enum class BackgroundFit {
  Cover,  // scaled to cover the frame, the centre kept ("cover", 裁切铺满)
  Blur,   // fitted whole, the rest filled with a blurred, darkened copy ("blur", 模糊填充)
};

// "cover" and "blur", as the command line, config.json and the run snapshot write them.
QString background_fit_key(BackgroundFit fit);
std::optional<BackgroundFit> background_fit_from_key(const QString& key);

// The window's names for the fits, in the order of its box.
inline constexpr const char16_t* BACKGROUND_FIT_DISPLAY[] = {u"裁切铺满", u"模糊填充"};
QString background_fit_display(BackgroundFit fit);

// The pictures of `folder` that a background can show, in natural name order ("2.jpg" before
// "10.jpg"). Empty when there are none or the folder cannot be read.
QStringList background_pictures(const QString& folder);

// Why a background file or folder cannot be used (missing, unreadable, not a picture or clip,
// no pictures in the folder), in a sentence that names it; nothing when every one can. Every
// picture of a folder is tried. Runs ffmpeg; throws ProgramNotFound without it.
std::optional<QString> background_problem(const QString& image, const QString& video,
                                          const QString& folder);

// The filter chain that turns one picture or clip frame of any shape into exactly `size`
// pixels with `fit`; it reads pad `in` and writes pad `out`. For a picture (`once`) alpha is
// laid onto black and the best scaler is used; a clip's frames stay in their own format.
QString background_fit_filter(const QString& in, const QSize& size, BackgroundFit fit,
                              const QString& out, bool once = true);

// Scales, crops or blurs the first frame of picture `source` to `size` once and writes it as
// a PNG at `out_png`: a huge picture is not scaled again for every frame. Throws RenderError
// or ProgramNotFound.
void prepare_picture(const QString& source, const QSize& size, BackgroundFit fit,
                     const QString& out_png);

// When a picture of a folder takes over.
struct PictureTurn {
  int picture = 0;       // index into the folder's pictures
  int64_t start_ms = 0;  // the first turn starts at 0
  bool operator==(const PictureTurn&) const = default;
};

// How `count` pictures take turns over a narration: one per chapter when the cues span
// several, otherwise one per group of screens of a roughly equal share of the length (at
// least 8 s, at most 60 s), cycling when there are more groups than pictures. A change always
// falls where a chapter or a screen starts.
std::vector<PictureTurn> picture_turns(int count, const std::vector<TimedCue>& cues,
                                       const std::vector<SubtitleScreen>& screens,
                                       int64_t length_ms);

}  // namespace vq
