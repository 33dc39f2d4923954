#pragma once

#include <QString>

namespace vq {

// The program's own icon, replaced by `own_icon` (an .ico beside config.json) when that file
// exists and can be read; an unusable file is ignored.
void set_window_icon(const QString& own_icon = QStringLiteral("my_icon.ico"));

}  // namespace vq
