#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <map>
#include <vector>

#include "text/epub_archive.h"
#include "text/script.h"

// The parts of an EPUB as the reader of the book sees them: the package document, the table
// of contents and the content documents, each read from its XML by a pull parser that never
// recurses on the input's nesting and refuses more than EpubLimits::xml_depth levels.
namespace vq::epub {

// A reference from one part to another ("../text/ch1.xhtml#p3"), made a path inside the
// archive relative to the folder of the part it stands in.
struct Target {
  QString part;
  QString fragment;
};
Target resolve_href(const QString& base_folder, const QString& href);
QString folder_of(const QString& part);
bool has_token(const QString& list, const QString& token);

struct ManifestItem {
  QString part;
  QString media_type;
  QString properties;
};

struct Package {
  QString folder;  // of the package document, which every href is relative to
  ScriptMeta meta;
  std::map<QString, ManifestItem> manifest;  // by id
  QStringList spine;                         // manifest ids, in reading order
  QString ncx_id;
  QString cover_id;  // from <meta name="cover">, EPUB 2
};

// Whether DRM marks the book: rights.xml (Adobe), sinf.xml (Apple), or parts listed as
// encrypted in encryption.xml with anything but the font obfuscation any EPUB may use.
bool protected_by_drm(EpubArchive& zip);

// The package document named by META-INF/container.xml.
Package read_package(EpubArchive& zip);

// One entry of the table of contents.
struct NavPoint {
  QString title;
  Target target;
};
// EPUB 3: the links of the nav element typed "toc" (else the first nav), nested lists
// flattened in document order.
std::vector<NavPoint> read_nav(const EpubArchive& zip, const QString& part,
                               const QByteArray& bytes);
// EPUB 2: the navPoints of the NCX in document order, nested ones after their parent.
std::vector<NavPoint> read_ncx(const EpubArchive& zip, const QString& part,
                               const QByteArray& bytes);

// The readable text of one content document.
struct Paragraph {
  QString text;
  int heading_level = 0;  // 1-6 for h1-h6
};
struct ContentDoc {
  std::vector<Paragraph> paragraphs;
  QHash<QString, qsizetype> anchors;  // element id -> the paragraph it starts in
};
ContentDoc read_content(const EpubArchive& zip, const QString& part, const QByteArray& bytes);

}  // namespace vq::epub
