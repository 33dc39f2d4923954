#pragma once

#include <QSize>
#include <QString>
#include <cstdint>

namespace vq {

struct SubtitleStyle;

// How long the title card stands over the start of the video.
inline constexpr int64_t kTitleCardMs = 3000;

// An ASS script that shows `title` large in the middle of the picture for the first
// kTitleCardMs, fading in and out, in the subtitles' font and colours, broken into at most
// three lines that fit the width (the letters shrink for a long title). With `below_cover`
// it stands just under the middle, leaving the upper half to a cover picture.
QString title_card_script(const QString& title, const QSize& size, const QString& fontfile,
                          const SubtitleStyle& style, bool below_cover = false);

}  // namespace vq
