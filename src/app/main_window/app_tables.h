/*
 * Holds the application title and a compile-time table of six frame sizes in pixels: three
 * portrait, then the same three turned to landscape.
 */
#pragma once

#include <QString>
#include <array>

namespace vq {

inline const QString APP_TITLE = QStringLiteral("Voxquill");

struct VideoPreset {
  const char16_t* name;
  int width;
  int height;
};

inline constexpr std::array<VideoPreset, 6> VIDEO_PRESETS{{
    {u"1080×1920（竖屏常用）", 1080, 1920},
    {u"720×1280（竖屏）", 720, 1280},
    {u"1440×2560（竖屏）", 1440, 2560},
    {u"1920×1080（横屏常用）", 1920, 1080},
    {u"1280×720（横屏）", 1280, 720},
    {u"2560×1440（横屏）", 2560, 1440},
}};

}  // namespace vq
