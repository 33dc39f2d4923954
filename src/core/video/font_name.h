#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace vq {

// The family name stored in a TrueType/OpenType font (.ttf, .otf) or in the first font of a
// collection (.ttc): the typographic family when the font has one, else the plain family; an
// English Windows record first, then any Windows record, then a Macintosh one. Nothing when the
// file cannot be read, is no such font, or holds no usable name; damaged data is never read
// beyond its end.
std::optional<QString> font_family_name(const QString& path);
std::optional<QString> font_family_name_from_bytes(const QByteArray& data);

}  // namespace vq
