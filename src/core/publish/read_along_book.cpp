#include "publish/read_along_book.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <optional>

#include "publish/cue_locator.h"
#include "publish/epub_writer.h"
#include "publish/read_along_parts.h"
#include "publish/xml_copy.h"
#include "text/epub_archive.h"
#include "text/epub_parts.h"
#include "tts/timed_script.h"

namespace vq {

namespace {

const QString kXhtmlType = QStringLiteral("application/xhtml+xml");

// An href of the package document (or of a part in `folder`) as a part of the archive.
QString epub_part(const QString& folder, const QString& href) {
  return epub::resolve_href(folder, href).part;
}

[[noreturn]] void refuse(const QString& why) {
  throw ReadAlongRefused(why);
}

// What EPUB 3 asks an XHTML item to declare that EPUB 2 did not: inline SVG and MathML.
QString content_properties(const QByteArray& xhtml) {
  QXmlStreamReader xml(xhtml);
  bool svg = false;
  bool mathml = false;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    svg = svg || xml.namespaceUri() == u"http://www.w3.org/2000/svg";
    mathml = mathml || xml.namespaceUri() == u"http://www.w3.org/1998/Math/MathML";
  }
  QStringList properties;
  if (svg) properties.append(QStringLiteral("svg"));
  if (mathml) properties.append(QStringLiteral("mathml"));
  return properties.join(u' ');
}

}  // namespace

BookReadAlong::BookReadAlong(const ReadAlongJob& job) : job_(job) {
  // Read within the limits the book's reader keeps: the parts read again here are the ones
  // it read, and the other documents of the package.
  EpubArchive parts(job.input);
  if (epub::protected_by_drm(parts)) refuse(QStringLiteral("EPUB 受 DRM 版权保护"));
  // Each part is unpacked once, however often it is looked at.
  QHash<QString, std::optional<QByteArray>> unpacked;
  const auto read_part = [&parts, &unpacked](const QString& part) {
    auto it = unpacked.find(part);
    if (it == unpacked.end()) it = unpacked.insert(part, parts.read(part));
    return *it;
  };

  // The package: where it is, its version, items, reading order and layout.
  const std::optional<QByteArray> container = parts.read(QStringLiteral("META-INF/container.xml"));
  if (container) {
    QXmlStreamReader xml(*container);
    while (!xml.atEnd() && opf_part_.isEmpty()) {
      if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"rootfile") {
        opf_part_ = epub_part({}, xml.attributes().value(QStringLiteral("full-path")).toString());
      }
    }
  }
  opf_ = opf_part_.isEmpty() ? QByteArray() : parts.read(opf_part_).value_or(QByteArray());
  if (opf_.isEmpty()) throw Error(QStringLiteral("EPUB 缺少内容包文件"));
  const QString opf_folder = epub::folder_of(opf_part_);
  {
    QXmlStreamReader xml(opf_);
    while (!xml.atEnd()) {
      if (xml.readNext() != QXmlStreamReader::StartElement) continue;
      const QXmlStreamAttributes a = xml.attributes();
      const auto attr = [&a](const char* n) { return a.value(QLatin1String(n)).toString(); };
      const QStringView name = xml.name();
      if (!attr("id").isEmpty()) ids_.insert(attr("id"));
      if (name == u"package") {
        epub2_ = attr("version").startsWith(u'2');
      } else if (name == u"meta") {
        const QString property = attr("property");
        if (property == u"dcterms:modified") has_modified_ = true;
        if (property == u"rendition:layout" &&
            xml.readElementText().trimmed() == u"pre-paginated") {
          refuse(QStringLiteral("EPUB 为固定版式"));
        }
      } else if (name == u"item") {
        Item item{attr("id"), epub_part(opf_folder, attr("href")), attr("media-type"),
                  attr("properties")};
        if (epub::has_token(item.properties, QStringLiteral("scripted"))) {
          refuse(QStringLiteral("EPUB 含有脚本"));
        }
        if (epub::has_token(item.properties, QStringLiteral("nav"))) has_nav_ = true;
        manifest_.push_back(std::move(item));
      } else if (name == u"itemref") {
        if (attr("properties").contains(u"pre-paginated")) {
          refuse(QStringLiteral("EPUB 为固定版式"));
        }
        if (attr("linear") != u"no") spine_.append(attr("idref"));
      }
    }
    if (xml.hasError()) {
      throw Error(QStringLiteral("EPUB 内容包文件无法解析：%1").arg(xml.errorString()));
    }
  }

  if (epub2_) {
    for (const Item& item : manifest_) {
      if (item.media_type == u"application/x-dtbncx+xml") ncx_part_ = item.part;
      if (item.media_type != kXhtmlType || item.part.endsWith(u".xhtml", Qt::CaseInsensitive)) {
        continue;
      }
      const qsizetype dot = item.part.lastIndexOf(u'.');
      const QString stem = dot > item.part.lastIndexOf(u'/') ? item.part.left(dot) : item.part;
      QString renamed = stem + QStringLiteral(".xhtml");
      for (int n = 2; parts.contains(renamed) ||
                      std::any_of(renamed_.cbegin(), renamed_.cend(),
                                  [&renamed](const QString& taken) { return taken == renamed; });
           ++n) {
        renamed = stem + QStringLiteral("-%1.xhtml").arg(n);
      }
      renamed_.insert(item.part, renamed);
    }
  }

  // The documents read aloud, in reading order, each once.
  QSet<QString> seen;
  for (const QString& id : spine_) {
    const auto item = std::find_if(manifest_.begin(), manifest_.end(),
                                   [&id](const Item& i) { return i.id == id; });
    if (item == manifest_.end() || item->media_type != kXhtmlType || seen.contains(item->part)) {
      continue;
    }
    const std::optional<QByteArray> bytes = read_part(item->part);
    if (!bytes) continue;
    seen.insert(item->part);
    Doc doc;
    doc.item_id = item->id;
    try {
      doc.marked = std::make_unique<MarkedDocument>(*bytes);
    } catch (const Error& e) {
      throw Error(QStringLiteral("%1 无法解析：%2").arg(item->part, e.message()));
    }
    if (doc.marked->has_script()) refuse(QStringLiteral("EPUB 含有脚本"));
    doc.source_part = item->part;
    doc.overlay.part = renamed_.value(item->part, item->part);
    docs_.push_back(std::move(doc));
  }
  // EPUB 3 wants inline SVG and MathML declared, and no older document types.
  if (epub2_) {
    for (const Item& item : manifest_) {
      const bool ncx = item.part == ncx_part_ && !renamed_.isEmpty();
      if (item.media_type != kXhtmlType && !ncx) continue;
      const std::optional<QByteArray> bytes = read_part(item.part);
      if (!bytes) continue;
      if (!ncx) {
        const QString extra = content_properties(*bytes);
        if (!extra.isEmpty()) extra_properties_.insert(item.id, extra);
      }
      if (!seen.contains(item.part)) {
        try {
          upgraded_.insert(item.part, MarkedDocument(*bytes).write({}, !ncx, links_of(item.part)));
        } catch (const Error&) {
          // Left as it is: not read aloud, and no worse than it was.
        }
      }
    }
  }

  // The new parts go into a folder of their own beside the package document.
  const QString base = opf_folder.isEmpty() ? QString() : opf_folder + u'/';
  folder_ = base + QStringLiteral("readalong/");
  for (int n = 2; parts.contains(folder_ + QStringLiteral("readalong.css")); ++n) {
    folder_ = base + QStringLiteral("readalong%1/").arg(n);
  }
  place_cues();
}

BookReadAlong::~BookReadAlong() = default;

void BookReadAlong::place_cues() {
  QStringList pieces;
  std::vector<size_t> doc_of_piece;
  std::vector<qsizetype> first_piece;
  for (size_t d = 0; d < docs_.size(); ++d) {
    first_piece.push_back(pieces.size());
    for (const QString& text : docs_[d].marked->texts()) {
      pieces.append(text);
      doc_of_piece.push_back(d);
    }
  }
  if (docs_.empty()) throw Error(QStringLiteral("EPUB 中没有可朗读的文档"));
  CueLocator locator(pieces);
  // A place in the whole text as a place in one document.
  const auto local = [&](TextPoint p) {
    const size_t d = doc_of_piece[static_cast<size_t>(p.piece)];
    return std::pair{d, TextPoint{p.piece - first_piece[d], p.offset}};
  };
  const std::vector<TimedCue>& cues = job_.timed->cues;
  cues_ = static_cast<qsizetype>(cues.size());
  size_t last_doc = 0;
  for (size_t c = 0; c < cues.size(); ++c) {
    const TimedCue& cue = cues[c];
    const std::optional<TextStretch> at = locator.find(cue.text);
    const QString holder_wanted = QStringLiteral("vq-p%1").arg(c + 1);
    size_t d = last_doc;
    QString id;
    bool own = false;  // the cue has a span of its own
    if (at) {
      const auto [begin_doc, begin] = local(at->begin);
      const auto [end_doc, last] = local(at->last);
      d = begin_doc;
      MarkedDocument& marked = *docs_[d].marked;
      std::optional<QString> wrapped;
      if (begin_doc == end_doc) wrapped = marked.wrap({begin, last}, cue_span_id(c));
      own = wrapped.has_value();
      id = own                    ? *wrapped
           : begin_doc == end_doc ? marked.holder_id(TextStretch{begin, last}, holder_wanted)
                                  : marked.holder_id(std::optional(begin), holder_wanted);
    } else {
      // Not in the text: the element where the text goes on.
      std::optional<TextPoint> point;
      if (const std::optional<TextPoint> next = locator.next_point()) {
        std::tie(d, point) = local(*next);
      }
      id = docs_[d].marked->holder_id(point, holder_wanted);
    }
    last_doc = d;
    if (!own) ++unplaced_;
    OverlayDoc& overlay = docs_[d].overlay;
    if (own && job_.words && !cue.words.empty()) {
      // Each word in a span of its own where the markup lets it; else the sentence shows it.
      for (size_t w = 0; w < cue.words.size(); ++w) {
        std::optional<QString> word_id;
        if (const std::optional<TextStretch> span =
                locator.word(cue.words[w].begin, cue.words[w].end)) {
          const auto [wb_doc, wb] = local(span->begin);
          const auto [wl_doc, wl] = local(span->last);
          if (wb_doc == d && wl_doc == d) {
            word_id = docs_[d].marked->wrap({wb, wl}, word_span_id(c, w));
          }
        }
        overlay.pars.push_back({word_id.value_or(id), c, static_cast<int>(w)});
      }
      continue;
    }
    overlay.pars.push_back({id, c, -1});
  }
}

QString BookReadAlong::relinked(const QString& from, const QString& href) const {
  static const QRegularExpression kScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
  if (renamed_.isEmpty() || href.startsWith(u'#') || kScheme.match(href).hasMatch()) return href;
  const qsizetype end = href.indexOf(QRegularExpression(QStringLiteral("[#?]")));
  const QString path = end < 0 ? href : href.left(end);
  const auto target = renamed_.constFind(epub_part(epub::folder_of(from), path));
  if (target == renamed_.constEnd()) return href;
  // Only the name changes: the folder is the same.
  const QString name = target->section(u'/', -1);
  return path.left(path.lastIndexOf(u'/') + 1) +
         QString::fromUtf8(QUrl::toPercentEncoding(name, "!$&'()*+,;=:@-._~")) +
         (end < 0 ? QString() : href.mid(end));
}

AttributeMap BookReadAlong::links_of(const QString& from) const {
  if (renamed_.isEmpty()) return {};
  return [this, from](const QXmlStreamAttribute& a) -> std::optional<QString> {
    const bool link = (a.namespaceUri().isEmpty() && (a.name() == u"href" || a.name() == u"src")) ||
                      (a.namespaceUri() == u"http://www.w3.org/1999/xlink" && a.name() == u"href");
    return link ? relinked(from, a.value().toString()) : a.value().toString();
  };
}

QString BookReadAlong::fresh_item_id(const QString& wanted) {
  QString id = wanted;
  for (int n = 2; ids_.contains(id); ++n) id = wanted + u'-' + QString::number(n);
  ids_.insert(id);
  return id;
}

QStringList BookReadAlong::notes() const {
  if (unplaced_ == 0) return {};
  return {QStringLiteral("有声电子书：%1/%2 句无法在原文中精确定位，改为指向所在段落")
              .arg(unplaced_)
              .arg(cues_)};
}

QByteArray BookReadAlong::nav_document(const QString& nav_part) const {
  // Each chapter links to where its first cue stands.
  QHash<size_t, std::pair<QString, QString>> target_of_cue;
  for (const Doc& doc : docs_) {
    for (const OverlayPar& par : doc.overlay.pars) {
      if (!target_of_cue.contains(par.cue))
        target_of_cue.insert(par.cue, {doc.overlay.part, par.target});
    }
  }
  QByteArray out;
  QXmlStreamWriter xml(&out);
  xml.writeStartDocument();
  xml.writeDTD(QStringLiteral("<!DOCTYPE html>"));
  xml.writeDefaultNamespace(kXhtml);
  xml.writeNamespace(kOps, QStringLiteral("epub"));
  xml.writeStartElement(kXhtml, QStringLiteral("html"));
  xml.writeStartElement(kXhtml, QStringLiteral("head"));
  xml.writeTextElement(kXhtml, QStringLiteral("title"), job_.timed->meta.title);
  xml.writeEndElement();
  xml.writeStartElement(kXhtml, QStringLiteral("body"));
  xml.writeStartElement(kXhtml, QStringLiteral("nav"));
  xml.writeAttribute(kOps, QStringLiteral("type"), QStringLiteral("toc"));
  xml.writeStartElement(kXhtml, QStringLiteral("ol"));
  int links = 0;
  for (const TimedChapter& chapter : job_.timed->chapters) {
    const auto target = target_of_cue.constFind(static_cast<size_t>(chapter.first_cue));
    if (target == target_of_cue.constEnd()) continue;
    xml.writeStartElement(kXhtml, QStringLiteral("li"));
    xml.writeStartElement(kXhtml, QStringLiteral("a"));
    xml.writeAttribute(QStringLiteral("href"),
                       relative_href(nav_part, target->first) + u'#' + target->second);
    xml.writeCharacters(chapter.title.trimmed().isEmpty() ? job_.timed->meta.title : chapter.title);
    xml.writeEndElement();
    xml.writeEndElement();
    ++links;
  }
  if (links == 0) {  // a nav list is never empty
    xml.writeStartElement(kXhtml, QStringLiteral("li"));
    xml.writeStartElement(kXhtml, QStringLiteral("a"));
    xml.writeAttribute(QStringLiteral("href"), relative_href(nav_part, docs_.front().overlay.part));
    xml.writeCharacters(job_.timed->meta.title);
  }
  xml.writeEndDocument();
  return out;
}

QByteArray BookReadAlong::package_document(
    const std::vector<Item>& added, const QHash<QString, QString>& overlays,
    const std::vector<std::pair<QString, int64_t>>& durations) const {
  QByteArray out;
  QXmlStreamWriter writer(&out);
  QXmlStreamReader xml(opf_);
  QString prefix;
  while (!xml.atEnd()) {
    const QXmlStreamReader::TokenType token = xml.readNext();
    if (token == QXmlStreamReader::Invalid) break;
    const QStringView name = xml.name();
    // The package namespace's prefix, for the elements added.
    if (token == QXmlStreamReader::StartElement && name == u"package") {
      prefix = xml.prefix().toString();
    }
    if (token == QXmlStreamReader::StartElement && name == u"package" && epub2_) {
      copy_start_tag(writer, xml,
                     [](const QXmlStreamAttribute& a) -> std::optional<QString> {
                       if (a.name() == u"version") return std::nullopt;
                       return a.value().toString();
                     },
                     {{QStringLiteral("version"), QStringLiteral("3.0")}});
    } else if (token == QXmlStreamReader::StartElement && name == u"item") {
      const QString id = xml.attributes().value(QStringLiteral("id")).toString();
      std::vector<std::pair<QString, QString>> extra;
      QString properties = xml.attributes().value(QStringLiteral("properties")).toString();
      if (extra_properties_.contains(id)) {
        properties = QString(properties + u' ' + extra_properties_.value(id)).trimmed();
      }
      if (!properties.isEmpty()) extra.emplace_back(QStringLiteral("properties"), properties);
      if (overlays.contains(id))
        extra.emplace_back(QStringLiteral("media-overlay"), overlays.value(id));
      copy_start_tag(
          writer, xml,
          [this](const QXmlStreamAttribute& a) -> std::optional<QString> {
            if (a.name() == u"properties" || a.name() == u"media-overlay") return std::nullopt;
            if (a.name() == u"href") return relinked(opf_part_, a.value().toString());
            return a.value().toString();
          },
          extra);
    } else if (token == QXmlStreamReader::StartElement && name == u"reference") {
      copy_start_tag(writer, xml, links_of(opf_part_));
    } else if (token == QXmlStreamReader::StartElement && epub2_ && xml.namespaceUri() == kDc) {
      // EPUB 3 has no opf: attributes on the book's metadata.
      copy_start_tag(writer, xml, [](const QXmlStreamAttribute& a) -> std::optional<QString> {
        if (a.namespaceUri() == kOpf) return std::nullopt;
        return a.value().toString();
      });
    } else if (token == QXmlStreamReader::EndElement && name == u"metadata") {
      if (!has_modified_) {
        writer.writeStartElement(qualified(prefix, QStringLiteral("meta")));
        writer.writeAttribute(QStringLiteral("property"), QStringLiteral("dcterms:modified"));
        writer.writeCharacters(
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));
        writer.writeEndElement();
      }
      write_overlay_metadata(writer, qualified(prefix, QStringLiteral("meta")), durations);
      writer.writeEndElement();
    } else if (token == QXmlStreamReader::EndElement && name == u"manifest") {
      for (const Item& item : added) {
        writer.writeEmptyElement(qualified(prefix, QStringLiteral("item")));
        writer.writeAttribute(QStringLiteral("id"), item.id);
        writer.writeAttribute(QStringLiteral("href"), relative_href(opf_part_, item.part));
        writer.writeAttribute(QStringLiteral("media-type"), item.media_type);
        if (!item.properties.isEmpty()) {
          writer.writeAttribute(QStringLiteral("properties"), item.properties);
        }
      }
      writer.writeEndElement();
    } else {
      copy_token(writer, xml);
    }
  }
  return out;
}

void BookReadAlong::write(EpubWriter& archive) {
  const QString css_part = folder_ + QStringLiteral("readalong.css");
  const QStringList audio = chapter_audio_parts(job_, folder_);
  const ClipOf clip = clips_for(job_, audio);

  // A document changes where it gets spans (or, from EPUB 2, its document type).
  const auto changes = [this](const Doc& doc) { return !doc.overlay.pars.empty() || epub2_; };
  QSet<QString> replaced{opf_part_};
  for (const Doc& doc : docs_) {
    if (changes(doc)) replaced.insert(doc.source_part);
  }
  for (auto it = upgraded_.constBegin(); it != upgraded_.constEnd(); ++it)
    replaced.insert(it.key());
  archive.copy_parts(job_.input, replaced);

  std::vector<Item> added;
  QHash<QString, QString> overlays;
  std::vector<std::pair<QString, int64_t>> durations;
  int n = 0;
  for (const Doc& doc : docs_) {
    const bool overlaid = !doc.overlay.pars.empty();
    if (changes(doc)) {
      archive.add(
          doc.overlay.part,
          doc.marked->write(overlaid ? relative_href(doc.overlay.part, css_part) : QString(),
                            epub2_, links_of(doc.source_part)));
    }
    if (!overlaid) continue;
    const QString smil_part =
        folder_ + QStringLiteral("mo%1.smil").arg(++n, 4, 10, QLatin1Char('0'));
    int64_t duration = 0;
    const QByteArray smil = smil_document(doc.overlay, smil_part, clip, duration);
    if (duration <= 0) continue;
    const QString id = fresh_item_id(QStringLiteral("vq-mo%1").arg(n));
    added.push_back({id, smil_part, QStringLiteral("application/smil+xml"), {}});
    overlays.insert(doc.item_id, id);
    durations.emplace_back(id, duration);
    archive.add(smil_part, smil);
  }
  for (auto it = upgraded_.constBegin(); it != upgraded_.constEnd(); ++it) {
    archive.add(renamed_.value(it.key(), it.key()), it.value());
  }
  for (qsizetype a = 0; a < audio.size(); ++a) {
    added.push_back(
        {fresh_item_id(QStringLiteral("vq-audio%1").arg(a + 1)),
         audio[a],
         audio[a].endsWith(u".m4a") ? QStringLiteral("audio/mp4") : QStringLiteral("audio/mpeg"),
         {}});
    archive.add_file(audio[a], job_.audio[static_cast<size_t>(a)].file);
  }
  added.push_back(
      {fresh_item_id(QStringLiteral("vq-css")), css_part, QStringLiteral("text/css"), {}});
  archive.add(css_part, read_along_stylesheet());
  if (!has_nav_) {
    const QString nav_part = folder_ + QStringLiteral("nav.xhtml");
    added.push_back(
        {fresh_item_id(QStringLiteral("vq-nav")), nav_part, kXhtmlType, QStringLiteral("nav")});
    archive.add(nav_part, nav_document(nav_part));
  }
  archive.add(opf_part_, package_document(added, overlays, durations));
}

}  // namespace vq
