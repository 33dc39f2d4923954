#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "publish/cue_locator.h"
#include "publish/xml_copy.h"

namespace vq {

// One XHTML document of a book, read to put spans with ids around the sentences the narration
// speaks, and written again with them and nothing else changed: the same elements, attributes
// and text (undeclared HTML entities become the characters they stand for).
class MarkedDocument {
 public:
  // Throws Error when the document is not well-formed XML.
  explicit MarkedDocument(const QByteArray& bytes);

  // The text the narration was read from, one piece per text node (the document head, scripts,
  // styles, ruby annotations and navigation lists left out, as the book's reader leaves them).
  const QStringList& texts() const { return texts_; }
  bool has_script() const { return has_script_; }

  // Puts a span with a new id (`wanted`, else a variant of it that the document does not use)
  // around `stretch` of texts(), so that it opens on the stretch's first character and closes
  // past its last. The span may take in whole inline elements; it opens earlier or closes later
  // only across markup with no text of its own. Returns the id, or nothing where a span cannot
  // stand (the stretch starts and ends in elements that overlap it only in part).
  std::optional<QString> wrap(const TextStretch& stretch, const QString& wanted);
  // The id of the nearest element holding both ends of `stretch` (or the point `at`), given one
  // made from `wanted` when it has none.
  QString holder_id(const TextStretch& stretch, const QString& wanted);
  QString holder_id(std::optional<TextPoint> at, const QString& wanted);

  // The document with its spans. With `stylesheet` a link to it closes the head; with
  // `html5_doctype` an older document type declaration becomes "<!DOCTYPE html>"; `attributes`
  // may give any attribute another value (links to parts that were renamed).
  QByteArray write(const QString& stylesheet, bool html5_doctype,
                   const AttributeMap& attributes = {}) const;

 private:
  struct Element {
    int parent = -1;
    qsizetype start_token = 0;
    qsizetype end_token = 0;
    bool xhtml = false;     // text outside XHTML (SVG, MathML) holds no span
    bool phrasing = false;  // may stand inside a span
    QString id;
  };
  struct TextNode {
    qsizetype token = 0;
    int parent = -1;
    QString text;
  };
  // Where a tag goes: before token `token`, or inside its text before character `offset`.
  struct Spot {
    qsizetype token = 0;
    qsizetype offset = 0;
    auto operator<=>(const Spot&) const = default;
  };
  struct Insert {
    bool close = false;
    int wrap = 0;  // the order of the wrap: outer spans open first and close last
    QString id;
  };

  QString fresh_id(const QString& wanted);
  bool only_space(qsizetype from_token, Spot to) const;
  bool only_space_after(Spot from, qsizetype to_token) const;
  int common_parent(int a, int b) const;
  int element_at(TextPoint at) const;

  QByteArray bytes_;
  std::vector<Element> elements_;
  std::vector<TextNode> nodes_;       // every text token, in order
  std::vector<size_t> node_of_text_;  // texts() index -> nodes_ index
  QHash<qsizetype, size_t> node_at_token_;
  QStringList texts_;
  QSet<QString> ids_;
  int head_ = -1;
  QString prefix_;  // of the XHTML namespace, as the root element has it
  bool has_script_ = false;
  std::vector<std::pair<Spot, Insert>> inserts_;
  std::vector<std::pair<Spot, Spot>> wrapped_;  // where each span opens and closes
  QHash<qsizetype, QString> new_ids_;           // by the token that starts the element
  int wraps_ = 0;
};

}  // namespace vq
