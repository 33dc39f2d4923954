#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QXmlStreamAttribute;
class QXmlStreamReader;
class QXmlStreamWriter;

namespace vq {

// Copies what a reader reads to a writer as the document has it: every name with its own
// prefix and every namespace declaration where it stood. (QXmlStreamWriter's own copy invents
// prefixes such as "n1:" for a default namespace, which XHTML reading systems do not take.)
// The writer must be used with qualified names only.

// What becomes of an attribute: its value as written (the same, or another), or nothing to
// leave it out.
using AttributeMap = std::function<std::optional<QString>(const QXmlStreamAttribute&)>;
using ExtraAttributes = std::vector<std::pair<QString, QString>>;

// The start tag the reader is on, its attributes through `map` (all as they are without it),
// then `extra` (qualified name, value).
void copy_start_tag(QXmlStreamWriter& out, const QXmlStreamReader& xml,
                    const AttributeMap& map = {}, const ExtraAttributes& extra = {});
// Any other token the reader is on (entity references are the caller's to resolve).
void copy_token(QXmlStreamWriter& out, const QXmlStreamReader& xml);

// The element's qualified name with `prefix` ("opf" → "opf:meta"; empty → "meta").
QString qualified(const QString& prefix, const QString& name);

}  // namespace vq
