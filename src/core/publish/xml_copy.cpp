/*
 * Replays the tokens of a stream reader on a stream writer, one token per call. The caller
 * advances the reader and picks the function: copy_token for a token as it stands, copy_start_tag
 * where attributes are to be changed, left out or added. End tags carry no name to the writer,
 * which closes the innermost open element, so a start tag left out needs its end tag left out too.
 */
#include "publish/xml_copy.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace vq {

void copy_start_tag(QXmlStreamWriter& out, const QXmlStreamReader& xml, const AttributeMap& map,
                    const ExtraAttributes& extra) {
  out.writeStartElement(xml.qualifiedName().toString());
  for (const QXmlStreamNamespaceDeclaration& ns : xml.namespaceDeclarations()) {
    // Declarations go out as ordinary attributes: the default one as "xmlns", the one for prefix
    // opf as "xmlns:opf".
    out.writeAttribute(
        qualified(ns.prefix().isEmpty() ? QString() : QStringLiteral("xmlns"),
                  ns.prefix().isEmpty() ? QStringLiteral("xmlns") : ns.prefix().toString()),
        ns.namespaceUri().toString());
  }
  for (const QXmlStreamAttribute& a : xml.attributes()) {
    const std::optional<QString> value = map ? map(a) : a.value().toString();
    if (value) out.writeAttribute(a.qualifiedName().toString(), *value);
  }
  // Not compared with the attributes already written, so the caller must not pass a name that
  // `map` kept.
  for (const auto& [name, value] : extra) out.writeAttribute(name, value);
}

void copy_token(QXmlStreamWriter& out, const QXmlStreamReader& xml) {
  switch (xml.tokenType()) {
    case QXmlStreamReader::StartDocument:
      // The version is empty when the document has no XML declaration, and then none is added.
      if (!xml.documentVersion().isEmpty()) out.writeStartDocument();
      break;
    case QXmlStreamReader::StartElement:
      copy_start_tag(out, xml);
      break;
    case QXmlStreamReader::EndElement:
      out.writeEndElement();
      break;
    case QXmlStreamReader::Characters:
      out.writeCharacters(xml.text().toString());
      break;
    case QXmlStreamReader::Comment:
      out.writeComment(xml.text().toString());
      break;
    case QXmlStreamReader::DTD:
      out.writeDTD(xml.text().toString());
      break;
    case QXmlStreamReader::ProcessingInstruction:
      out.writeProcessingInstruction(xml.processingInstructionTarget().toString(),
                                     xml.processingInstructionData().toString());
      break;
    case QXmlStreamReader::EndDocument:
      out.writeEndDocument();
      break;
    default:  // entity references are resolved by the caller; nothing else is written
      break;
  }
}

QString qualified(const QString& prefix, const QString& name) {
  return prefix.isEmpty() ? name : prefix + u':' + name;
}

}  // namespace vq
