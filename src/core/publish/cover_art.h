#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>

namespace vq {

// A cover ready to embed: JPEG, at most kLargestCoverSide pixels on its longest side.
struct CoverArt {
  QByteArray jpeg;
  QSize size;
};

inline constexpr int kLargestCoverSide = 4000;
inline constexpr qint64 kLargestCoverBytes = 20LL * 1024 * 1024;
// A cover too large is brought down to this (players show a few hundred pixels).
inline constexpr int kScaledCoverSide = 1600;

// `bytes` (named `name` in messages) as a cover: a JPEG of fitting size is kept as it is; any
// other image FFmpeg can decode (PNG, WebP, BMP, GIF) is converted to JPEG; one above
// kLargestCoverBytes or kLargestCoverSide is scaled down. Nothing when it is no image; each
// step worth telling the user adds a line to `notes`.
std::optional<CoverArt> prepare_cover(const QByteArray& bytes, const QString& name,
                                      QStringList& notes);

// The cover of an input: `chosen` (a file the user named), else `embedded` (the EPUB's own),
// else a picture named after the input (<stem>.jpg / .png), else cover.jpg / cover.png in its
// folder. `notes` names the cover used and where it came from ("封面：… （…）"), or says why
// there is none when one was found but cannot be used.
std::optional<CoverArt> find_cover(const QString& chosen, const QString& input,
                                   const QByteArray& embedded, QStringList& notes);

}  // namespace vq
