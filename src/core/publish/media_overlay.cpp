/*
 * Builds the parts that let a reading system highlight text while its audio plays: the highlight
 * style, a SMIL document for each content document, and the package metadata. smil_document()
 * gives back the summed length of its clips, the kind of figure write_overlay_metadata() takes for
 * each overlay and adds up for the book. Both print times through smil_clock().
 */
#include "publish/media_overlay.h"

#include <QDir>
#include <QUrl>
#include <QXmlStreamWriter>

namespace vq {

// The selector repeats the value of READ_ALONG_ACTIVE_CLASS, which the package metadata announces;
// change both together or the highlight is lost.
QByteArray read_along_stylesheet() {
  return QByteArrayLiteral(
      "/* The sentence (or word) being read aloud. */\n"
      ".-epub-media-overlay-active {\n"
      "  background-color: #ffe58a;\n"
      "  color: #000000;\n"
      "  border-radius: 0.15em;\n"
      "}\n");
}

// Negative times become 0, and hours are neither padded nor capped: 3725045 ms gives
// "1:02:05.045".
QString smil_clock(int64_t ms) {
  ms = std::max<int64_t>(0, ms);
  return QStringLiteral("%1:%2:%3.%4")
      .arg(ms / 3600000)
      .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
      .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
      .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// Both paths get a leading slash, so the result does not depend on the working directory. From
// "a/smil/c.smil" to "a/audio/c 1.mp3" it is "../audio/c%201.mp3". A '#' or '?' in a file name is
// encoded too, as it would otherwise end the path.
QString relative_href(const QString& from, const QString& to) {
  const qsizetype slash = from.lastIndexOf(u'/');
  const QString folder = QStringLiteral("/") + (slash < 0 ? QString() : from.left(slash));
  const QString path = QDir(folder).relativeFilePath(QStringLiteral("/") + to);
  return QString::fromUtf8(QUrl::toPercentEncoding(path, "/!$&'()*+,;=:@-._~"));
}

QByteArray smil_document(const OverlayDoc& doc, const QString& smil_part, const ClipOf& clip,
                         int64_t& duration_ms) {
  duration_ms = 0;
  QByteArray out;
  QXmlStreamWriter xml(&out);
  xml.setAutoFormatting(true);
  xml.setAutoFormattingIndent(1);
  xml.writeStartDocument();
  // Declared before any element is open, both namespaces land on the smil start tag.
  xml.writeDefaultNamespace(QStringLiteral("http://www.w3.org/ns/SMIL"));
  xml.writeNamespace(QStringLiteral("http://www.idpf.org/2007/ops"), QStringLiteral("epub"));
  xml.writeStartElement(QStringLiteral("smil"));
  xml.writeAttribute(QStringLiteral("version"), QStringLiteral("3.0"));
  xml.writeStartElement(QStringLiteral("body"));
  const QString text_href = relative_href(smil_part, doc.part);
  int n = 0;
  for (const OverlayPar& par : doc.pars) {
    const OverlayClip c = clip(par);
    // Skipped steps add no time and use up no number, so the par ids run on without gaps.
    if (c.end_ms <= c.begin_ms) continue;
    duration_ms += c.end_ms - c.begin_ms;
    xml.writeStartElement(QStringLiteral("par"));
    xml.writeAttribute(QStringLiteral("id"), QStringLiteral("par%1").arg(++n));
    xml.writeEmptyElement(QStringLiteral("text"));
    xml.writeAttribute(QStringLiteral("src"), text_href + u'#' + par.target);
    xml.writeEmptyElement(QStringLiteral("audio"));
    xml.writeAttribute(QStringLiteral("src"), relative_href(smil_part, c.audio_part));
    xml.writeAttribute(QStringLiteral("clipBegin"), smil_clock(c.begin_ms));
    xml.writeAttribute(QStringLiteral("clipEnd"), smil_clock(c.end_ms));
    xml.writeEndElement();
  }
  xml.writeEndElement();
  xml.writeEndElement();
  xml.writeEndDocument();
  return out;
}

// `opf` must stand inside the metadata element, as only its children are written here.
void write_overlay_metadata(QXmlStreamWriter& opf, const QString& meta_tag,
                            const std::vector<std::pair<QString, int64_t>>& durations) {
  int64_t total = 0;
  for (const auto& [id, ms] : durations) {
    opf.writeStartElement(meta_tag);
    opf.writeAttribute(QStringLiteral("property"), QStringLiteral("media:duration"));
    opf.writeAttribute(QStringLiteral("refines"), u'#' + id);
    opf.writeCharacters(smil_clock(ms));
    opf.writeEndElement();
    total += ms;
  }
  // Without a `refines` attribute the duration applies to the whole book; with no overlays it is
  // "0:00:00.000".
  opf.writeStartElement(meta_tag);
  opf.writeAttribute(QStringLiteral("property"), QStringLiteral("media:duration"));
  opf.writeCharacters(smil_clock(total));
  opf.writeEndElement();
  opf.writeStartElement(meta_tag);
  opf.writeAttribute(QStringLiteral("property"), QStringLiteral("media:active-class"));
  opf.writeCharacters(QString::fromUtf16(READ_ALONG_ACTIVE_CLASS));
  opf.writeEndElement();
}

}  // namespace vq
