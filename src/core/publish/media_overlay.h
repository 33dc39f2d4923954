#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

class QXmlStreamWriter;

namespace vq {

// The class a reading system gives the text being read aloud, and the style sheet that shows
// it.
inline constexpr char16_t READ_ALONG_ACTIVE_CLASS[] = u"-epub-media-overlay-active";
QByteArray read_along_stylesheet();

// One step of a media overlay: the element `target` (an id in its document) shown while cue
// `cue` (or its word `word`) is spoken.
struct OverlayPar {
  QString target;
  size_t cue = 0;
  int word = -1;  // -1: the whole cue
};

// A content document that gets a media overlay: its path in the archive, its XHTML with the
// targets, and its steps in reading order.
struct OverlayDoc {
  QString part;
  QByteArray xhtml;
  std::vector<OverlayPar> pars;
};

// Where a step's audio is: a part of the archive and a stretch of it.
struct OverlayClip {
  QString audio_part;
  int64_t begin_ms = 0;
  int64_t end_ms = 0;
};
using ClipOf = std::function<OverlayClip(const OverlayPar&)>;

// A SMIL clock value, "h:mm:ss.mmm".
QString smil_clock(int64_t ms);

// The path from the folder of part `from` to part `to`, as a URL path ("../audio/c1.mp3").
QString relative_href(const QString& from, const QString& to);

// The SMIL document at `smil_part` for `doc`: one par per step, its text pointing at the
// target and its audio at the clip. `duration_ms` is what its clips add up to. Steps whose
// clip is empty are left out.
QByteArray smil_document(const OverlayDoc& doc, const QString& smil_part, const ClipOf& clip,
                         int64_t& duration_ms);

// The package metadata of the overlays: each overlay's duration (by its manifest id), the
// book's, and the active class, as `meta_tag` elements ("meta", or "opf:meta" where the package
// document names its namespace so).
void write_overlay_metadata(QXmlStreamWriter& opf, const QString& meta_tag,
                            const std::vector<std::pair<QString, int64_t>>& durations);

}  // namespace vq
