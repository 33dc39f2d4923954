/*
 * Parses an XHTML document into elements and text nodes, each known by the number of its reader
 * token, and later streams the same bytes again with spans, ids and a stylesheet link merged in.
 * The token number ties the two passes together, so both must count each readNext() alike. wrap()
 * and holder_id() leave the stored bytes alone and only queue inserts and new ids. Whatever they
 * queue after write() has run shows up only in a further write().
 */
#include "publish/marked_document.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>

#include "common/error.h"
#include "publish/xml_copy.h"
#include "text/xhtml_text.h"

namespace vq {

namespace {

const QString kXhtml = QStringLiteral("http://www.w3.org/1999/xhtml");

// Elements a span may hold (phrasing content).
bool is_phrasing(QStringView name) {
  static const QStringList kPhrasing{
      QStringLiteral("a"),     QStringLiteral("abbr"), QStringLiteral("b"),
      QStringLiteral("bdi"),   QStringLiteral("bdo"),  QStringLiteral("br"),
      QStringLiteral("cite"),  QStringLiteral("code"), QStringLiteral("data"),
      QStringLiteral("del"),   QStringLiteral("dfn"),  QStringLiteral("em"),
      QStringLiteral("i"),     QStringLiteral("img"),  QStringLiteral("ins"),
      QStringLiteral("kbd"),   QStringLiteral("mark"), QStringLiteral("q"),
      QStringLiteral("rb"),    QStringLiteral("rp"),   QStringLiteral("rt"),
      QStringLiteral("ruby"),  QStringLiteral("s"),    QStringLiteral("samp"),
      QStringLiteral("small"), QStringLiteral("span"), QStringLiteral("strong"),
      QStringLiteral("sub"),   QStringLiteral("sup"),  QStringLiteral("time"),
      QStringLiteral("u"),     QStringLiteral("var"),  QStringLiteral("wbr")};
  return kPhrasing.contains(name);
}

bool is_text(QXmlStreamReader::TokenType token) {
  return token == QXmlStreamReader::Characters || token == QXmlStreamReader::EntityReference;
}

// The text a token stands for: its characters, or what an undeclared entity resolves to.
QString token_text(const QXmlStreamReader& xml, HtmlEntities& entities) {
  return xml.tokenType() == QXmlStreamReader::EntityReference
             ? entities.resolveUndeclaredEntity(xml.name().toString())
             : xml.text().toString();
}

bool blank(QStringView text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

[[noreturn]] void not_well_formed(const QXmlStreamReader& xml) {
  throw Error(QStringLiteral("%1（第 %2 行）").arg(xml.errorString()).arg(xml.lineNumber()));
}

}  // namespace

// `open` is the stack of elements not yet closed, as indices into elements_; its top is the parent
// of whatever comes next. Elements and text nodes are stored in token order, which the scans below
// rely on when they stop early.
MarkedDocument::MarkedDocument(const QByteArray& bytes) : bytes_(bytes) {
  QXmlStreamReader xml(bytes_);
  HtmlEntities entities;
  xml.setEntityResolver(&entities);
  std::vector<int> open;
  int unread_depth = 0;
  for (qsizetype token = 0; !xml.atEnd(); ++token) {
    const QXmlStreamReader::TokenType type = xml.readNext();
    if (type == QXmlStreamReader::StartElement) {
      const QStringView name = xml.name();
      const bool xhtml = xml.namespaceUri() == kXhtml;
      Element element;
      element.parent = open.empty() ? -1 : open.back();
      element.start_token = token;
      element.xhtml = xhtml;
      element.phrasing = xhtml && is_phrasing(name);
      element.id = xml.attributes().value(QStringLiteral("id")).toString();
      if (!element.id.isEmpty()) ids_.insert(element.id);
      // Until the push_back below, elements_.size() is this element's own index and an empty
      // vector marks the root, so these tests have to come before it.
      if (xhtml && name == u"head" && head_ < 0) head_ = static_cast<int>(elements_.size());
      if (xhtml && elements_.empty()) prefix_ = xml.prefix().toString();
      if (xhtml && name == u"script") has_script_ = true;
      // Within an unread element nested start tags count as well, so that its own end tag is the
      // one that returns the depth to 0. With one child the depth goes 1, 2, 1, 0.
      if (unread_depth > 0 || is_unread_element(name)) ++unread_depth;
      open.push_back(static_cast<int>(elements_.size()));
      elements_.push_back(std::move(element));
    } else if (type == QXmlStreamReader::EndElement) {
      if (!open.empty()) {
        elements_[static_cast<size_t>(open.back())].end_token = token;
        open.pop_back();
      }
      if (unread_depth > 0) --unread_depth;
    } else if (is_text(type)) {
      TextNode node{token, open.empty() ? -1 : open.back(), token_text(xml, entities)};
      node_at_token_.insert(token, nodes_.size());
      // Text that is not read aloud stays out of texts_ but is kept in nodes_. The two containers
      // filled here grow in step, so an index into texts_ finds its node through node_of_text_.
      if (unread_depth == 0 && node.parent >= 0) {
        node_of_text_.push_back(nodes_.size());
        texts_.append(node.text);
      }
      nodes_.push_back(std::move(node));
    }
  }
  // atEnd() also becomes true on a parse error, so a truncated document leaves the loop normally
  // and is refused here.
  if (xml.hasError()) not_well_formed(xml);
}

// Tries `wanted`, then numbered variants: with "s1" and "s1-2" taken it gives "s1-3". The result
// is reserved at once, so a later call cannot hand it out again.
QString MarkedDocument::fresh_id(const QString& wanted) {
  QString id = wanted;
  for (int n = 2; ids_.contains(id); ++n) id = wanted + u'-' + QString::number(n);
  ids_.insert(id);
  return id;
}

// Tests the text between token `from_token` and spot `to`. It goes through nodes_, not texts_, so
// unread text such as a ruby annotation counts as text too.
bool MarkedDocument::only_space(qsizetype from_token, Spot to) const {
  for (const TextNode& node : nodes_) {
    if (node.token <= from_token) continue;
    if (node.token > to.token) break;
    const QStringView text(node.text);
    // In the node holding the spot only the characters before the offset matter; at offset 0 that
    // is an empty view, which blank() accepts.
    if (!blank(node.token == to.token ? text.first(std::min(to.offset, text.size())) : text)) {
      return false;
    }
  }
  return true;
}

// The mirror of only_space(): from spot `from` up to, but not including, `to_token`.
bool MarkedDocument::only_space_after(Spot from, qsizetype to_token) const {
  for (const TextNode& node : nodes_) {
    if (node.token < from.token) continue;
    if (node.token >= to_token) break;
    const QStringView text(node.text);
    if (!blank(node.token == from.token ? text.mid(std::min(from.offset, text.size())) : text)) {
      return false;
    }
  }
  return true;
}

// Lists `a` with its ancestors, then climbs from `b` to the first one listed. Either argument can
// be the answer itself: for a p and a b inside it the result is the p.
int MarkedDocument::common_parent(int a, int b) const {
  std::vector<int> chain;
  for (int e = a; e >= 0; e = elements_[static_cast<size_t>(e)].parent) chain.push_back(e);
  for (int e = b; e >= 0; e = elements_[static_cast<size_t>(e)].parent) {
    if (std::find(chain.begin(), chain.end(), e) != chain.end()) return e;
  }
  return -1;
}

// Moves both ends outwards until they are children of one holder, then checks that a span fits
// there. Take tokens p=2, b=3, "Hi"=4, /b=5, " there."=6: the stretch from H to the full stop
// starts as {4,0} to {6,7}. The holder is p, so the start leaves b and becomes {3,0}, which puts
// the span before the b tag.
std::optional<QString> MarkedDocument::wrap(const TextStretch& stretch, const QString& wanted) {
  const TextNode& first = nodes_[node_of_text_[static_cast<size_t>(stretch.begin.piece)]];
  const TextNode& last = nodes_[node_of_text_[static_cast<size_t>(stretch.last.piece)]];
  Spot start{first.token, stretch.begin.offset};
  // `last` names the final character itself, so one is added to make the end exclusive.
  Spot end{last.token, stretch.last.offset + 1};
  int from = first.parent;
  int to = last.parent;
  const int holder = common_parent(from, to);
  if (holder < 0) return std::nullopt;
  // Out of inline elements that hold nothing else of the text before the stretch (or after).
  for (; from != holder; from = elements_[static_cast<size_t>(from)].parent) {
    const Element& e = elements_[static_cast<size_t>(from)];
    if (!e.phrasing || !only_space(e.start_token, start)) return std::nullopt;
    // The next round tests against the moved spot, so each level checks the text since its own
    // start tag.
    start = {e.start_token, 0};
  }
  for (; to != holder; to = elements_[static_cast<size_t>(to)].parent) {
    const Element& e = elements_[static_cast<size_t>(to)];
    if (!e.phrasing || !only_space_after(end, e.end_token)) return std::nullopt;
    // A spot lies before its token, so the place just after an end tag belongs to the token that
    // follows it.
    end = {e.end_token + 1, 0};
  }
  if (!elements_[static_cast<size_t>(holder)].xhtml) return std::nullopt;
  // Whatever the span takes in whole must be inline too.
  for (const Element& e : elements_) {
    // Elements that start before the span surround it or precede it, and do not matter here. The
    // ends may lie in one holder with a block between them, and that block refuses the span.
    if (e.start_token < start.token) continue;
    if (e.start_token >= end.token) break;
    if (!e.phrasing) return std::nullopt;
  }
  // Spans nest or stand apart; never do they cross.
  for (auto it = wrapped_.rbegin(); it != wrapped_.rend() && it - wrapped_.rbegin() < 64; ++it) {
    // Spots compare by token, then by offset. Spans that merely touch are apart, and two equal
    // spans pass as nested.
    const bool apart = end <= it->first || it->second <= start;
    const bool inside = it->first <= start && end <= it->second;
    const bool around = start <= it->first && it->second <= end;
    if (!apart && !inside && !around) return std::nullopt;
  }
  // State changes only from here on, so a refused wrap reserves no id and queues no insert.
  wrapped_.emplace_back(start, end);
  const QString id = fresh_id(wanted);
  // At a shared edge the lower number is taken as the outer span, so a sentence has to be wrapped
  // before its words.
  const int order = wraps_++;
  inserts_.push_back({start, {false, order, id}});
  inserts_.push_back({end, {true, order, {}}});
  return id;
}

int MarkedDocument::element_at(TextPoint at) const {
  const size_t node = node_of_text_[static_cast<size_t>(at.piece)];
  return nodes_[node].parent;
}

// Unlike wrap() this accepts an element of any kind, since it adds an attribute and no markup
// around the text.
QString MarkedDocument::holder_id(const TextStretch& stretch, const QString& wanted) {
  int e = common_parent(element_at(stretch.begin), element_at(stretch.last));
  if (e < 0) e = element_at(stretch.begin);
  if (elements_[static_cast<size_t>(e)].id.isEmpty()) {
    const QString id = fresh_id(wanted);
    // Stored twice: in the element, so that later calls return the same id, and by start token,
    // for write() to find.
    elements_[static_cast<size_t>(e)].id = id;
    new_ids_.insert(elements_[static_cast<size_t>(e)].start_token, id);
  }
  return elements_[static_cast<size_t>(e)].id;
}

QString MarkedDocument::holder_id(std::optional<TextPoint> at, const QString& wanted) {
  if (!at) {
    // Without a point the last piece of text stands in.
    at = texts_.isEmpty() ? std::nullopt : std::optional<TextPoint>({texts_.size() - 1, 0});
  }
  if (!at) {
    // A document without text: its root holds the narration.
    if (elements_.empty()) return {};
    Element& root = elements_.front();
    if (root.id.isEmpty()) {
      root.id = fresh_id(wanted);
      new_ids_.insert(root.start_token, root.id);
    }
    return root.id;
  }
  return holder_id(TextStretch{*at, *at}, wanted);
}

QByteArray MarkedDocument::write(const QString& stylesheet, bool html5_doctype,
                                 const AttributeMap& attributes) const {
  // Closes before opens at one spot; outer spans open first and close last.
  std::vector<std::pair<Spot, Insert>> inserts = inserts_;
  // If span 0 and span 1 both open at {4,0}, 0 opens first; if both close at {6,7}, 1 closes
  // first. The writer's end tags carry no name, so this order decides which span is closed.
  std::stable_sort(inserts.begin(), inserts.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.second.close != b.second.close) return a.second.close;
    return a.second.close ? a.second.wrap > b.second.wrap : a.second.wrap < b.second.wrap;
  });
  QByteArray out;
  QXmlStreamWriter writer(&out);
  QXmlStreamReader xml(bytes_);
  HtmlEntities entities;
  xml.setEntityResolver(&entities);
  auto next = inserts.cbegin();
  const auto put = [this, &writer](const Insert& insert) {
    if (insert.close) {
      writer.writeEndElement();
    } else {
      writer.writeStartElement(qualified(prefix_, QStringLiteral("span")));
      writer.writeAttribute(QStringLiteral("id"), insert.id);
    }
  };
  // Without a head this stays -1, which no token number equals, and no link is written.
  const qsizetype head_end = head_ >= 0 ? elements_[static_cast<size_t>(head_)].end_token : -1;
  for (qsizetype token = 0; !xml.atEnd(); ++token) {
    const QXmlStreamReader::TokenType type = xml.readNext();
    if (type == QXmlStreamReader::Invalid) break;
    if (is_text(type)) {
      const QString text = token_text(xml, entities);
      qsizetype done = 0;
      // Cuts the text at each insert that falls in it. `done` counts the characters already
      // written, and the offsets match because the constructor got its text from the same
      // token_text().
      for (; next != inserts.cend() && next->first.token == token; ++next) {
        const qsizetype at = std::clamp(next->first.offset, done, text.size());
        writer.writeCharacters(text.mid(done, at - done));
        done = at;
        put(next->second);
      }
      writer.writeCharacters(text.mid(done));
      continue;
    }
    // Tags due before this token go out ahead of it, so a span can close before its holder's end
    // tag is copied.
    for (; next != inserts.cend() && next->first.token <= token; ++next) put(next->second);
    // Reached just before the head's end tag is copied, which makes the link the last child of the
    // head.
    if (token == head_end && !stylesheet.isEmpty()) {
      writer.writeEmptyElement(qualified(prefix_, QStringLiteral("link")));
      writer.writeAttribute(QStringLiteral("rel"), QStringLiteral("stylesheet"));
      writer.writeAttribute(QStringLiteral("type"), QStringLiteral("text/css"));
      writer.writeAttribute(QStringLiteral("href"), stylesheet);
    }
    // Only a declaration that exists is replaced; a document without one gets none.
    if (type == QXmlStreamReader::DTD && html5_doctype) {
      writer.writeDTD(QStringLiteral("<!DOCTYPE html>"));
    } else if (type == QXmlStreamReader::StartElement) {
      ExtraAttributes extra;
      if (new_ids_.contains(token)) extra.emplace_back(QStringLiteral("id"), new_ids_.value(token));
      copy_start_tag(writer, xml, attributes, extra);
    } else {
      copy_token(writer, xml);
    }
  }
  return out;
}

}  // namespace vq
