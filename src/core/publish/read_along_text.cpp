// The read-along EPUB of a TXT: the narration's text as one XHTML document per chapter, its
// headings as h1 and every cue in a span, the paragraphs as the TXT has its lines.
#include <QDateTime>
#include <QUuid>
#include <QXmlStreamWriter>

#include "publish/cue_locator.h"
#include "publish/epub_writer.h"
#include "publish/read_along_parts.h"
#include "text/segmentation.h"
#include "tts/timed_script.h"

namespace vq {

namespace {

const QString kOpfPart = QStringLiteral("OEBPS/content.opf");
const QString kNavPart = QStringLiteral("OEBPS/nav.xhtml");
const QString kCssPart = QStringLiteral("OEBPS/styles/readalong.css");
const QString kCoverPart = QStringLiteral("OEBPS/images/cover.jpg");

QString numbered(const QString& folder, size_t n, const QString& suffix) {
  return QStringLiteral("OEBPS/%1/c%2.%3")
      .arg(folder)
      .arg(n + 1, 4, 10, QLatin1Char('0'))
      .arg(suffix);
}

// The line of the TXT each cue starts in; a cue not found there stays with the one before.
std::vector<qsizetype> paragraph_of_cues(const ReadAlongJob& job) {
  QStringList lines;
  try {
    lines = readable_lines(read_text_file(job.input));
  } catch (const Error&) {
    // The text is gone since it was read: every cue a paragraph of its own.
  }
  CueLocator locator(lines);
  std::vector<qsizetype> paragraph;
  qsizetype last = -1;
  for (size_t c = 0; c < job.timed->cues.size(); ++c) {
    const std::optional<TextStretch> at = locator.find(job.timed->cues[c].text);
    last = at ? at->begin.piece : lines.isEmpty() ? static_cast<qsizetype>(c) : last;
    paragraph.push_back(last);
  }
  return paragraph;
}

// Latin words need a space between the sentences of a paragraph; Chinese, Japanese and
// Korean text none.
bool needs_space(const QString& before, const QString& after) {
  if (before.isEmpty() || after.isEmpty()) return false;
  const QChar a = before.back();
  const QChar b = after.front();
  return !a.isSpace() && !b.isSpace() && a.unicode() < 0x2E80 && b.unicode() < 0x2E80;
}

void start_html(QXmlStreamWriter& xml, const QString& language, const QString& title,
                const QString& stylesheet) {
  xml.writeStartDocument();
  xml.writeDTD(QStringLiteral("<!DOCTYPE html>"));
  xml.writeDefaultNamespace(kXhtml);
  xml.writeNamespace(kOps, QStringLiteral("epub"));
  xml.writeStartElement(kXhtml, QStringLiteral("html"));
  xml.writeAttribute(QStringLiteral("lang"), language);
  xml.writeAttribute(QStringLiteral("http://www.w3.org/XML/1998/namespace"), QStringLiteral("lang"),
                     language);
  xml.writeStartElement(kXhtml, QStringLiteral("head"));
  xml.writeEmptyElement(kXhtml, QStringLiteral("meta"));
  xml.writeAttribute(QStringLiteral("charset"), QStringLiteral("utf-8"));
  xml.writeTextElement(kXhtml, QStringLiteral("title"), title);
  if (!stylesheet.isEmpty()) {
    xml.writeEmptyElement(kXhtml, QStringLiteral("link"));
    xml.writeAttribute(QStringLiteral("rel"), QStringLiteral("stylesheet"));
    xml.writeAttribute(QStringLiteral("type"), QStringLiteral("text/css"));
    xml.writeAttribute(QStringLiteral("href"), stylesheet);
  }
  xml.writeEndElement();  // head
  xml.writeStartElement(kXhtml, QStringLiteral("body"));
}

// A cue's text in its span; with `words`, each timed word in a span of its own inside it.
void write_cue(QXmlStreamWriter& xml, const TimedCue& cue, size_t index, bool words,
               OverlayDoc& doc) {
  const QString id = cue_span_id(index);
  xml.writeStartElement(kXhtml, QStringLiteral("span"));
  xml.writeAttribute(QStringLiteral("id"), id);
  if (!words || cue.words.empty()) {
    xml.writeCharacters(cue.text);
    doc.pars.push_back({id, index, -1});
    xml.writeEndElement();
    return;
  }
  qsizetype done = 0;
  for (size_t w = 0; w < cue.words.size(); ++w) {
    const WordTiming& word = cue.words[w];
    const qsizetype begin = std::clamp(word.begin, done, cue.text.size());
    const qsizetype end = std::clamp(word.end, begin, cue.text.size());
    if (end == begin) continue;
    xml.writeCharacters(cue.text.mid(done, begin - done));
    const QString word_id = word_span_id(index, w);
    xml.writeStartElement(kXhtml, QStringLiteral("span"));
    xml.writeAttribute(QStringLiteral("id"), word_id);
    xml.writeCharacters(cue.text.mid(begin, end - begin));
    xml.writeEndElement();
    doc.pars.push_back({word_id, index, static_cast<int>(w)});
    done = end;
  }
  xml.writeCharacters(cue.text.mid(done));
  xml.writeEndElement();
}

OverlayDoc chapter_document(const ReadAlongJob& job, size_t chapter, const QString& language,
                            const std::vector<qsizetype>& paragraph_of) {
  const TimedScript& timed = *job.timed;
  OverlayDoc doc;
  doc.part = numbered(QStringLiteral("text"), chapter, QStringLiteral("xhtml"));
  QXmlStreamWriter xml(&doc.xhtml);
  start_html(xml, language, timed.chapters[chapter].title, relative_href(doc.part, kCssPart));
  xml.writeStartElement(kXhtml, QStringLiteral("section"));
  xml.writeAttribute(kOps, QStringLiteral("type"), QStringLiteral("chapter"));
  const size_t first = static_cast<size_t>(timed.chapters[chapter].first_cue);
  const size_t end = chapter + 1 < timed.chapters.size()
                         ? static_cast<size_t>(timed.chapters[chapter + 1].first_cue)
                         : timed.cues.size();
  QString open;  // "h1" or "p" while one is open
  QString last_text;
  for (size_t c = first; c < end && c < timed.cues.size(); ++c) {
    const TimedCue& cue = timed.cues[c];
    const QString block = cue.heading ? QStringLiteral("h1") : QStringLiteral("p");
    const bool new_paragraph = c > first && paragraph_of[c] != paragraph_of[c - 1];
    if (!open.isEmpty() && (open != block || (!cue.heading && new_paragraph))) {
      xml.writeEndElement();
      open.clear();
    }
    if (open.isEmpty()) {
      xml.writeStartElement(kXhtml, block);
      open = block;
    } else if (needs_space(last_text, cue.text)) {
      xml.writeCharacters(QStringLiteral(" "));
    }
    write_cue(xml, cue, c, job.words, doc);
    last_text = cue.text;
  }
  xml.writeEndDocument();  // closes every element still open
  return doc;
}

QByteArray nav_document(const ReadAlongJob& job, const QString& language,
                        const std::vector<OverlayDoc>& docs) {
  QByteArray out;
  QXmlStreamWriter xml(&out);
  const QString contents =
      language.startsWith(u"zh") ? QStringLiteral("目录") : QStringLiteral("Contents");
  start_html(xml, language, contents, {});
  xml.writeStartElement(kXhtml, QStringLiteral("nav"));
  xml.writeAttribute(kOps, QStringLiteral("type"), QStringLiteral("toc"));
  xml.writeAttribute(QStringLiteral("id"), QStringLiteral("toc"));
  xml.writeTextElement(kXhtml, QStringLiteral("h1"), contents);
  xml.writeStartElement(kXhtml, QStringLiteral("ol"));
  for (size_t c = 0; c < docs.size(); ++c) {
    xml.writeStartElement(kXhtml, QStringLiteral("li"));
    xml.writeStartElement(kXhtml, QStringLiteral("a"));
    xml.writeAttribute(QStringLiteral("href"), relative_href(kNavPart, docs[c].part));
    const QString title = job.timed->chapters[c].title.trimmed();
    xml.writeCharacters(title.isEmpty() ? QString::number(c + 1) : title);
    xml.writeEndElement();
    xml.writeEndElement();
  }
  xml.writeEndDocument();
  return out;
}

struct ManifestItem {
  QString id;
  QString part;
  QString media_type;
  QString properties;
  QString overlay;
};

QByteArray package_document(const ReadAlongJob& job, const QString& language,
                            const std::vector<ManifestItem>& items, const QStringList& spine,
                            const std::vector<std::pair<QString, int64_t>>& durations) {
  const ScriptMeta& meta = job.timed->meta;
  QByteArray out;
  QXmlStreamWriter xml(&out);
  xml.setAutoFormatting(true);
  xml.setAutoFormattingIndent(1);
  xml.writeStartDocument();
  xml.writeDefaultNamespace(kOpf);
  xml.writeStartElement(kOpf, QStringLiteral("package"));
  xml.writeAttribute(QStringLiteral("version"), QStringLiteral("3.0"));
  xml.writeAttribute(QStringLiteral("unique-identifier"), QStringLiteral("book-id"));
  xml.writeAttribute(QStringLiteral("http://www.w3.org/XML/1998/namespace"), QStringLiteral("lang"),
                     language);
  xml.writeStartElement(kOpf, QStringLiteral("metadata"));
  xml.writeNamespace(kDc, QStringLiteral("dc"));
  // The same book keeps its identifier from run to run.
  const QUuid uuid =
      QUuid::createUuidV5(QUuid(QStringLiteral("{6f1f4c5e-3a52-4bb8-9d0a-2c1f0e6d7b90}")),
                          meta.title + u'\n' + meta.author);
  xml.writeStartElement(kDc, QStringLiteral("identifier"));
  xml.writeAttribute(QStringLiteral("id"), QStringLiteral("book-id"));
  xml.writeCharacters(QStringLiteral("urn:uuid:") + uuid.toString(QUuid::WithoutBraces));
  xml.writeEndElement();
  xml.writeTextElement(kDc, QStringLiteral("title"),
                       meta.title.trimmed().isEmpty() ? QStringLiteral("Untitled") : meta.title);
  if (!meta.author.trimmed().isEmpty()) {
    xml.writeTextElement(kDc, QStringLiteral("creator"), meta.author);
  }
  xml.writeTextElement(kDc, QStringLiteral("language"), language);
  xml.writeStartElement(kOpf, QStringLiteral("meta"));
  xml.writeAttribute(QStringLiteral("property"), QStringLiteral("dcterms:modified"));
  xml.writeCharacters(
      QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));
  xml.writeEndElement();
  write_overlay_metadata(xml, QStringLiteral("meta"), durations);
  xml.writeEndElement();  // metadata
  xml.writeStartElement(kOpf, QStringLiteral("manifest"));
  for (const ManifestItem& item : items) {
    xml.writeEmptyElement(kOpf, QStringLiteral("item"));
    xml.writeAttribute(QStringLiteral("id"), item.id);
    xml.writeAttribute(QStringLiteral("href"), relative_href(kOpfPart, item.part));
    xml.writeAttribute(QStringLiteral("media-type"), item.media_type);
    if (!item.properties.isEmpty()) {
      xml.writeAttribute(QStringLiteral("properties"), item.properties);
    }
    if (!item.overlay.isEmpty()) xml.writeAttribute(QStringLiteral("media-overlay"), item.overlay);
  }
  xml.writeEndElement();
  xml.writeStartElement(kOpf, QStringLiteral("spine"));
  for (const QString& id : spine) {
    xml.writeEmptyElement(kOpf, QStringLiteral("itemref"));
    xml.writeAttribute(QStringLiteral("idref"), id);
  }
  xml.writeEndDocument();
  return out;
}

QByteArray container_document() {
  return QByteArrayLiteral(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
      " <rootfiles>\n"
      "  <rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
      " </rootfiles>\n"
      "</container>\n");
}

}  // namespace

void write_text_read_along(const ReadAlongJob& job, EpubWriter& archive) {
  const TimedScript& timed = *job.timed;
  const QString language = book_language(job);
  const std::vector<qsizetype> paragraph_of = paragraph_of_cues(job);
  std::vector<OverlayDoc> docs;
  for (size_t c = 0; c < timed.chapters.size(); ++c) {
    docs.push_back(chapter_document(job, c, language, paragraph_of));
  }
  const QStringList audio = chapter_audio_parts(job, QStringLiteral("OEBPS/audio/"));
  const ClipOf clip = clips_for(job, audio);

  std::vector<ManifestItem> items{
      {QStringLiteral("nav"),
       kNavPart,
       QStringLiteral("application/xhtml+xml"),
       QStringLiteral("nav"),
       {}},
      {QStringLiteral("css"), kCssPart, QStringLiteral("text/css"), {}, {}}};
  QStringList spine;
  std::vector<std::pair<QString, int64_t>> durations;
  archive.add(QStringLiteral("META-INF/container.xml"), container_document());
  for (size_t c = 0; c < docs.size(); ++c) {
    const QString id = QStringLiteral("c%1").arg(c + 1, 4, 10, QLatin1Char('0'));
    const QString smil_part = numbered(QStringLiteral("smil"), c, QStringLiteral("smil"));
    int64_t duration = 0;
    const QByteArray smil = smil_document(docs[c], smil_part, clip, duration);
    const bool overlaid = duration > 0;
    items.push_back({id,
                     docs[c].part,
                     QStringLiteral("application/xhtml+xml"),
                     {},
                     overlaid ? QStringLiteral("mo-") + id : QString()});
    if (overlaid) {
      items.push_back(
          {QStringLiteral("mo-") + id, smil_part, QStringLiteral("application/smil+xml"), {}, {}});
      durations.emplace_back(QStringLiteral("mo-") + id, duration);
      archive.add(smil_part, smil);
    }
    spine.append(id);
    archive.add(docs[c].part, docs[c].xhtml);
  }
  for (qsizetype a = 0; a < audio.size(); ++a) {
    const auto at = static_cast<size_t>(a);
    items.push_back(
        {QStringLiteral("audio%1").arg(a + 1),
         audio[a],
         audio[a].endsWith(u".m4a") ? QStringLiteral("audio/mp4") : QStringLiteral("audio/mpeg"),
         {},
         {}});
    archive.add_file(audio[a], job.audio[at].file);
  }
  if (!job.cover_jpeg.isEmpty()) {
    items.push_back({QStringLiteral("cover"),
                     kCoverPart,
                     QStringLiteral("image/jpeg"),
                     QStringLiteral("cover-image"),
                     {}});
    archive.add(kCoverPart, job.cover_jpeg);
  }
  archive.add(kNavPart, nav_document(job, language, docs));
  archive.add(kCssPart, read_along_stylesheet());
  archive.add(kOpfPart, package_document(job, language, items, spine, durations));
}

}  // namespace vq
