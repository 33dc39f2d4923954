/*
 * Supplies two rules for turning XHTML into text: what replaces a named entity the XML parser has
 * no declaration for, and which elements contribute no text. Both depend on the name alone and
 * keep no state between calls.
 */
#include "text/xhtml_text.h"

#include <QHash>

namespace vq {

QString HtmlEntities::resolveUndeclaredEntity(const QString& name) {
  // Built on the first call and only read afterwards. amp, lt, gt, quot and apos need no entry
  // because XML predefines them.
  static const QHash<QString, QString> kEntities{
      {QStringLiteral("nbsp"), QStringLiteral("\u00A0")},
      {QStringLiteral("ensp"), QStringLiteral("\u2002")},
      {QStringLiteral("emsp"), QStringLiteral("\u2003")},
      {QStringLiteral("thinsp"), QStringLiteral("\u2009")},
      {QStringLiteral("mdash"), QStringLiteral("\u2014")},
      {QStringLiteral("ndash"), QStringLiteral("\u2013")},
      {QStringLiteral("hellip"), QStringLiteral("\u2026")},
      {QStringLiteral("middot"), QStringLiteral("\u00B7")},
      {QStringLiteral("ldquo"), QStringLiteral("\u201C")},
      {QStringLiteral("rdquo"), QStringLiteral("\u201D")},
      {QStringLiteral("lsquo"), QStringLiteral("\u2018")},
      {QStringLiteral("rsquo"), QStringLiteral("\u2019")},
      {QStringLiteral("laquo"), QStringLiteral("\u00AB")},
      {QStringLiteral("raquo"), QStringLiteral("\u00BB")},
      {QStringLiteral("copy"), QStringLiteral("\u00A9")},
      {QStringLiteral("reg"), QStringLiteral("\u00AE")},
      {QStringLiteral("trade"), QStringLiteral("\u2122")},
      {QStringLiteral("deg"), QStringLiteral("\u00B0")},
      {QStringLiteral("times"), QStringLiteral("\u00D7")},
      {QStringLiteral("bull"), QStringLiteral("\u2022")},
      {QStringLiteral("shy"), QString()},
      {QStringLiteral("zwj"), QStringLiteral("\u200D")},
      {QStringLiteral("zwnj"), QStringLiteral("\u200C")},
  };
  // The lookup is case-sensitive. A miss gives a space, which keeps the neighbours apart:
  // "a&foo;b" becomes "a b".
  return kEntities.value(name, QStringLiteral(" "));
}

// Matches exact lower-case names and knows nothing of ancestors: a "p" inside "nav" gives false,
// so skipping a whole subtree is up to the caller. For ruby, "rt" and "rp" match but "ruby" does
// not, which leaves the base characters readable.
bool is_unread_element(QStringView name) {
  return name == u"head" || name == u"script" || name == u"style" || name == u"rt" ||
         name == u"rp" || name == u"nav";
}

}  // namespace vq
