/*
 * Reads the XML parts of an EPUB into plain structures: the package document, a table of contents
 * in either format, and the paragraphs of a content document. The XML readers pull their tokens
 * through PartXml, which counts nesting and resolves entities, and keep their place in local
 * variables, so no parsing state passes from one call to the next. References go through
 * resolve_href, so manifest paths and navigation targets can be compared as plain strings.
 */
#include "text/epub_parts.h"

#include <QDir>
#include <QUrl>
#include <QXmlStreamReader>

#include "text/segmentation.h"
#include "text/xhtml_text.h"

namespace vq::epub {

namespace {

// One XML part read token by token, its nesting counted: a part nested deeper than the limit
// is refused, naming the part, before it can cost stack or memory anywhere.
class PartXml {
 public:
  // Keeps a reference to the archive, which must outlive the reader. The resolver is a member
  // because QXmlStreamReader does not take ownership of it.
  PartXml(const EpubArchive& zip, const QString& part, const QByteArray& bytes)
      : zip_(zip), part_(part), xml_(bytes) {
    xml_.setEntityResolver(&entities_);
  }

  // For names, attributes and errors; tokens must be pulled with next(), or depth_ no longer
  // matches the position.
  QXmlStreamReader& xml() { return xml_; }
  bool at_end() const { return xml_.atEnd(); }

  QXmlStreamReader::TokenType next() {
    const QXmlStreamReader::TokenType token = xml_.readNext();
    // The root element is level 1, so with the default limit of 256 the 257th nested element is
    // refused.
    if (token == QXmlStreamReader::StartElement && ++depth_ > zip_.limits().xml_depth) {
      zip_.fail(
          QStringLiteral("%1 的元素嵌套超过 %2 层的上限").arg(part_).arg(zip_.limits().xml_depth));
    }
    if (token == QXmlStreamReader::EndElement) --depth_;
    return token;
  }

  // The text of the element just started, its children's text included, read in the same
  // loop (QXmlStreamReader::readElementText would recurse once per level). Ends on the
  // element's end tag.
  QString element_text() {
    QString text;
    // open starts at 1 for the element already entered. For a link holding "x" and a nested span
    // "y" it goes 1, 2, 1, 0 and the text is "xy". Malformed input ends the loop too, as atEnd()
    // turns true on an error.
    for (int open = 1; open > 0 && !xml_.atEnd();) {
      const QXmlStreamReader::TokenType token = next();
      if (token == QXmlStreamReader::StartElement) ++open;
      if (token == QXmlStreamReader::EndElement) --open;
      append_text(token, text);
    }
    return text;
  }

  // Adds what `token` says to `text`, when it is text.
  void append_text(QXmlStreamReader::TokenType token, QString& text) {
    if (token == QXmlStreamReader::Characters) {
      text += xml_.text();
    } else if (token == QXmlStreamReader::EntityReference) {
      text += entities_.resolveUndeclaredEntity(xml_.name().toString());
    }
  }

  [[noreturn]] void fail_unreadable(const QString& what) {
    zip_.fail(QStringLiteral("%1%2 无法解析：%3（第 %4 行）")
                  .arg(what, part_, xml_.errorString())
                  .arg(xml_.lineNumber()));
  }

 private:
  const EpubArchive& zip_;
  QString part_;
  QXmlStreamReader xml_;
  HtmlEntities entities_;
  int depth_ = 0;
};

// Folds each run of white space into one space, so a title broken over two lines becomes one line.
// script_from_epub joins paragraphs with line breaks and relies on none being inside a paragraph.
QString collapsed(const QString& text) {
  return trim_text(text.simplified());
}

QString root_file(EpubArchive& zip) {
  const QString container_part = QStringLiteral("META-INF/container.xml");
  const std::optional<QByteArray> container = zip.read(container_part);
  if (!container) zip.fail(QStringLiteral("缺少 META-INF/container.xml，不是有效的 EPUB"));
  PartXml reader(zip, container_part, *container);
  while (!reader.at_end()) {
    if (reader.next() == QXmlStreamReader::StartElement && reader.xml().name() == u"rootfile") {
      const QString full = reader.xml().attributes().value(QStringLiteral("full-path")).toString();
      // full-path counts from the archive's root, hence the empty base folder; the first rootfile
      // that has one wins.
      if (!full.isEmpty()) return resolve_href({}, full).part;
    }
  }
  zip.fail(QStringLiteral("container.xml 中没有指明内容包文件，不是有效的 EPUB"));
}

int heading_level(QStringView name) {
  if (name.size() == 2 && name[0] == u'h' && name[1] >= u'1' && name[1] <= u'6') {
    return name[1].unicode() - u'0';
  }
  return 0;
}

// Text before, inside and after such an element becomes separate paragraphs, while other elements,
// such as span or em, leave the sentence whole. br is listed so that a line break ends a
// paragraph.
bool is_block(QStringView name) {
  static const QStringList kBlocks{
      QStringLiteral("p"),          QStringLiteral("div"),     QStringLiteral("li"),
      QStringLiteral("blockquote"), QStringLiteral("pre"),     QStringLiteral("dt"),
      QStringLiteral("dd"),         QStringLiteral("tr"),      QStringLiteral("td"),
      QStringLiteral("th"),         QStringLiteral("caption"), QStringLiteral("figcaption"),
      QStringLiteral("section"),    QStringLiteral("article"), QStringLiteral("header"),
      QStringLiteral("footer"),     QStringLiteral("aside"),   QStringLiteral("br"),
      QStringLiteral("hr"),         QStringLiteral("ul"),      QStringLiteral("ol"),
      QStringLiteral("table"),      QStringLiteral("body"),    QStringLiteral("figure")};
  return heading_level(name) > 0 || kBlocks.contains(name);
}

}  // namespace

Target resolve_href(const QString& base_folder, const QString& href) {
  // Split before decoding, so a %23 in a file name is not taken for the start of a fragment. From
  // the folder OEBPS/text, ../img/a%20b.png#x gives the part "OEBPS/img/a b.png" and the fragment
  // "x". A bare #x gives an empty part.
  const qsizetype hash = href.indexOf(u'#');
  const QString file = hash < 0 ? href : href.left(hash);
  const QString fragment = hash < 0 ? QString() : href.mid(hash + 1);
  const QString decoded = QUrl::fromPercentEncoding(file.toUtf8());
  QString joined = decoded.isEmpty()       ? QString()
                   : base_folder.isEmpty() ? decoded
                                           : base_folder + u'/' + decoded;
  joined = QDir::cleanPath(joined);
  if (joined.startsWith(u'/')) joined.remove(0, 1);
  return {joined, QUrl::fromPercentEncoding(fragment.toUtf8())};
}

QString folder_of(const QString& part) {
  const qsizetype slash = part.lastIndexOf(u'/');
  return slash < 0 ? QString() : part.left(slash);
}

bool has_token(const QString& list, const QString& token) {
  return list.split(u' ', Qt::SkipEmptyParts).contains(token);
}

bool protected_by_drm(EpubArchive& zip) {
  if (zip.contains(QStringLiteral("META-INF/rights.xml")) ||
      zip.contains(QStringLiteral("META-INF/sinf.xml"))) {
    return true;
  }
  const QString part = QStringLiteral("META-INF/encryption.xml");
  const std::optional<QByteArray> encryption = zip.read(part);
  if (!encryption) return false;
  PartXml reader(zip, part, *encryption);
  QXmlStreamReader& xml = reader.xml();
  while (!reader.at_end()) {
    if (reader.next() != QXmlStreamReader::StartElement || xml.name() != u"EncryptionMethod") {
      continue;
    }
    const QString algorithm = xml.attributes().value(QStringLiteral("Algorithm")).toString();
    // One other algorithm is enough. An entry without the attribute yields an empty string,
    // matches neither and counts as protection too.
    if (algorithm != u"http://www.idpf.org/2008/embedding" &&
        algorithm != u"http://ns.adobe.com/pdf/enc#RC") {
      return true;
    }
  }
  return false;
}

Package read_package(EpubArchive& zip) {
  const QString opf_part = root_file(zip);
  const std::optional<QByteArray> opf = zip.read(opf_part);
  if (!opf) zip.fail(QStringLiteral("缺少内容包文件 %1").arg(opf_part));
  Package package;
  package.folder = folder_of(opf_part);
  PartXml reader(zip, opf_part, *opf);
  QXmlStreamReader& xml = reader.xml();
  while (!reader.at_end()) {
    if (reader.next() != QXmlStreamReader::StartElement) continue;
    // Copied, because element_text() advances the reader and a view into its current token would
    // no longer hold.
    const QString name = xml.name().toString();
    const QXmlStreamAttributes a = xml.attributes();
    const auto attr = [&a](const char* n) { return a.value(QLatin1String(n)).toString(); };
    if (xml.namespaceUri() == u"http://purl.org/dc/elements/1.1/") {
      const QString text = collapsed(reader.element_text());
      // The first title that is not empty wins, and likewise for author and language; a second
      // creator is ignored.
      if (name == u"title" && package.meta.title.isEmpty()) package.meta.title = text;
      if (name == u"creator" && package.meta.author.isEmpty()) package.meta.author = text;
      if (name == u"language" && package.meta.language.isEmpty()) package.meta.language = text;
    } else if (name == u"meta" && attr("name") == u"cover") {
      package.cover_id = attr("content");
    } else if (name == u"item") {
      package.manifest[attr("id")] = {resolve_href(package.folder, attr("href")).part,
                                      attr("media-type"), attr("properties")};
    } else if (name == u"spine") {
      package.ncx_id = attr("toc");
    } else if (name == u"itemref") {
      // Non-linear parts (notes, answer keys) are reached by links, not read in order.
      if (attr("linear") != u"no") package.spine.append(attr("idref"));
    }
  }
  // atEnd() is true after an error as well as at the end, so without this test a damaged package
  // would pass as a short one.
  if (xml.hasError()) reader.fail_unreadable(QStringLiteral("内容包文件 "));
  return package;
}

std::vector<NavPoint> read_nav(const EpubArchive& zip, const QString& part,
                               const QByteArray& bytes) {
  PartXml reader(zip, part, bytes);
  QXmlStreamReader& xml = reader.xml();
  const QString folder = folder_of(part);
  // Two lists are filled in one pass, because a nav typed toc may come after others. first_nav
  // takes links until the first nav closes.
  std::vector<NavPoint> first_nav;
  std::vector<NavPoint> toc;
  int nav_depth = 0;
  bool in_toc = false;
  bool any_nav_done = false;
  while (!reader.at_end()) {
    const QXmlStreamReader::TokenType token = reader.next();
    if (token == QXmlStreamReader::StartElement && xml.name() == u"nav") {
      ++nav_depth;
      const QString type =
          xml.attributes()
              .value(QStringLiteral("http://www.idpf.org/2007/ops"), QStringLiteral("type"))
              .toString();
      in_toc = has_token(type, QStringLiteral("toc"));
    } else if (token == QXmlStreamReader::EndElement && xml.name() == u"nav") {
      --nav_depth;
      if (in_toc) break;
      any_nav_done = true;
    } else if (token == QXmlStreamReader::StartElement && nav_depth > 0 && xml.name() == u"a") {
      const QString href = xml.attributes().value(QStringLiteral("href")).toString();
      const QString title = collapsed(reader.element_text());
      if (href.isEmpty() || title.isEmpty()) continue;
      NavPoint point{title, resolve_href(folder, href)};
      if (in_toc) {
        toc.push_back(point);
      } else if (!any_nav_done) {
        first_nav.push_back(point);
      }
    }
  }
  return toc.empty() ? first_nav : toc;
}

std::vector<NavPoint> read_ncx(const EpubArchive& zip, const QString& part,
                               const QByteArray& bytes) {
  PartXml reader(zip, part, bytes);
  QXmlStreamReader& xml = reader.xml();
  const QString folder = folder_of(part);
  std::vector<NavPoint> points;
  // Indices rather than pointers, since points may reallocate as it grows. For a navPoint A that
  // holds B, open is 0, then 0 and 1; once B closes, a late content element of A still fills
  // points[0].
  std::vector<size_t> open;  // indices of the navPoints being read, innermost last
  bool in_label = false;
  while (!reader.at_end()) {
    const QXmlStreamReader::TokenType token = reader.next();
    if (token == QXmlStreamReader::StartElement) {
      if (xml.name() == u"navPoint") {
        open.push_back(points.size());
        points.push_back({});
      } else if (xml.name() == u"navLabel") {
        // Keeps out text elements that are not labels, such as the document title's.
        in_label = true;
      } else if (xml.name() == u"text" && in_label && !open.empty()) {
        points[open.back()].title = collapsed(reader.element_text());
      } else if (xml.name() == u"content" && !open.empty()) {
        points[open.back()].target =
            resolve_href(folder, xml.attributes().value(QStringLiteral("src")).toString());
      }
    } else if (token == QXmlStreamReader::EndElement) {
      if (xml.name() == u"navPoint" && !open.empty()) open.pop_back();
      if (xml.name() == u"navLabel") in_label = false;
    }
  }
  // Done after the loop, as erasing earlier would shift the indices in open. An entry without
  // title or part goes, while its nested entries stay if they have both.
  std::erase_if(points,
                [](const NavPoint& p) { return p.title.isEmpty() || p.target.part.isEmpty(); });
  return points;
}

ContentDoc read_content(const EpubArchive& zip, const QString& part, const QByteArray& bytes) {
  ContentDoc doc;
  PartXml reader(zip, part, bytes);
  QXmlStreamReader& xml = reader.xml();
  QString pending;
  int pending_heading = 0;
  int skip_depth = 0;
  // Ends the current paragraph. White space alone adds none, so indentation between tags leaves no
  // empty paragraphs.
  const auto flush = [&] {
    const QString text = collapsed(pending);
    if (!text.isEmpty()) doc.paragraphs.push_back({text, pending_heading});
    pending.clear();
    pending_heading = 0;
  };
  while (!reader.at_end()) {
    const QXmlStreamReader::TokenType token = reader.next();
    if (token == QXmlStreamReader::StartElement) {
      const QStringView name = xml.name();
      // Counts the levels inside an unread element, so that its own end tag, not a nested one,
      // brings skip_depth back to 0.
      if (skip_depth > 0 || is_unread_element(name)) {
        ++skip_depth;
        continue;
      }
      // The flush must come first, or loose text before a heading would take its level. A p "a",
      // an h2 "B" and loose text "c" give levels 0, 2 and 0.
      if (is_block(name)) flush();
      if (const int level = heading_level(name)) pending_heading = level;
      const QString id = xml.attributes().value(QStringLiteral("id")).toString();
      if (!id.isEmpty() && !doc.anchors.contains(id)) {
        // The count is the index the next finished paragraph will get: the one a block opens, or
        // for an inline element the one still pending. A repeated id keeps its first place.
        doc.anchors.insert(id, static_cast<qsizetype>(doc.paragraphs.size()));
      }
    } else if (token == QXmlStreamReader::EndElement) {
      if (skip_depth > 0) {
        --skip_depth;
        continue;
      }
      if (is_block(xml.name())) flush();
    } else if (skip_depth == 0) {
      reader.append_text(token, pending);
    }
  }
  // Checked before the document is returned, so a part that breaks off is refused rather than read
  // up to the break.
  if (xml.hasError()) reader.fail_unreadable(QStringLiteral("文件已损坏："));
  flush();
  return doc;
}

}  // namespace vq::epub
