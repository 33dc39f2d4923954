#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "publish/marked_document.h"
#include "publish/media_overlay.h"
#include "publish/read_along.h"

namespace vq {

class EpubWriter;

// The read-along of a book that was read from an EPUB: its own parts (documents, styles,
// pictures, fonts) with spans around the sentences the narration speaks, a media overlay per
// document, and the audio. An EPUB 2 book becomes EPUB 3 on the way (its package, document
// types and a navigation document), since overlays need it.
class BookReadAlong {
 public:
  // Reads the book again and places the narration's cues in its documents. Throws
  // ReadAlongRefused when the book cannot carry overlays (DRM, scripts, fixed layout), Error
  // when it cannot be read.
  explicit BookReadAlong(const ReadAlongJob& job);
  ~BookReadAlong();

  void write(EpubWriter& archive);
  // For the log: how many cues point at the element around them instead of a span of their own.
  QStringList notes() const;

 private:
  struct Item {
    QString id;
    QString part;
    QString media_type;
    QString properties;
  };
  struct Doc {
    QString item_id;
    QString source_part;  // where the book has it; overlay.part is where it goes
    std::unique_ptr<MarkedDocument> marked;
    OverlayDoc overlay;
  };

  void place_cues();
  QString fresh_item_id(const QString& wanted);
  // An href written in part `from` as it must read once the documents are renamed.
  QString relinked(const QString& from, const QString& href) const;
  // The links of part `from` (href, src, xlink:href) relinked.
  AttributeMap links_of(const QString& from) const;
  QByteArray package_document(const std::vector<Item>& added,
                              const QHash<QString, QString>& overlays,
                              const std::vector<std::pair<QString, int64_t>>& durations) const;
  QByteArray nav_document(const QString& nav_part) const;

  const ReadAlongJob& job_;
  QString opf_part_;
  QByteArray opf_;
  bool epub2_ = false;
  bool has_nav_ = false;
  bool has_modified_ = false;
  std::vector<Item> manifest_;
  QStringList spine_;  // manifest ids of the documents read aloud, in order
  QSet<QString> ids_;  // ids used in the package document
  QString folder_;     // where the new parts go
  std::vector<Doc> docs_;
  QHash<QString, QString> extra_properties_;  // by item id: what EPUB 3 asks to be declared
  QHash<QString, QByteArray> upgraded_;       // by part: XHTML that only changes document type
  // EPUB 3 wants its documents named ".xhtml": an EPUB 2 book's "x.html" becomes "x.xhtml",
  // and every link to it follows.
  QHash<QString, QString> renamed_;  // part -> new part
  QString ncx_part_;
  qsizetype unplaced_ = 0;
  qsizetype cues_ = 0;
};

}  // namespace vq
