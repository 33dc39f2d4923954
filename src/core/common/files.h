#pragma once

#include <QString>

namespace vq {

// A fresh, unused path in the folder of `target` for writing the file before it is renamed
// over `target` (e.g. "/out/.a.mp3.k2Jd9x.part"). The file itself is not created.
QString sibling_temp_path(const QString& target);

// Renames `from` over `to`, replacing an existing `to` in one step where the platform allows.
// Returns false (and leaves `to` as it was) when it fails.
bool replace_file(const QString& from, const QString& to);

}  // namespace vq
