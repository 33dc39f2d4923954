#pragma once

#include <QString>
#include <QStringList>

namespace vq {

// The paths in a dropped text: a list of items separated by white space, where an item in
// braces or double quotes may hold white space (braces nest); the braces and quotes are taken
// off. A text that is no well-formed list counts as one path. Backslashes stay as they are.
QStringList parse_drop_paths(const QString& data);

}  // namespace vq
