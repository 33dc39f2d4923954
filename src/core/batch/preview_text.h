#pragma once

#include <QString>

namespace vq {

// The subtitle line a preview frame shows for the input field's text: the first 40 characters
// of the first sentence of the first TXT file (split at 200 characters per piece), or
// "预览字幕示例" when there is none or anything fails on the way.
QString preview_sample_text(const QString& input_text);

}  // namespace vq
