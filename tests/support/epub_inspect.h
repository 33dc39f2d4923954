#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace vq::test {

// The names of the parts of the ZIP at `path`, and one part's bytes (nothing when it is not
// there).
QStringList zip_names(const QString& path);
std::optional<QByteArray> zip_part(const QString& path, const QString& name);

// What epubcheck finds wrong with the EPUB at `path` (empty: no error and no warning);
// nothing when epubcheck is not installed.
std::optional<QString> epubcheck_findings(const QString& path);

// One step of a media overlay as a reading system plays it.
struct OverlayStep {
  QString smil;
  QString text;   // the part and the id it shows, "EPUB/text/c1.xhtml#s1"
  QString audio;  // the part it plays
  int64_t begin_ms = 0;
  int64_t end_ms = 0;
};

// Every step of the EPUB's overlays, their SMIL files in name order, paths made parts of the
// archive.
std::vector<OverlayStep> overlay_steps(const QString& epub);

// Whether the part a step shows holds the element it names.
bool step_target_exists(const QString& epub, const OverlayStep& step);

}  // namespace vq::test
