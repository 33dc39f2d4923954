#pragma once

#include <QString>
#include <QStringView>
#include <QXmlStreamEntityResolver>

namespace vq {

// What a book's XHTML reads as text, shared by the reader and by what marks the text up again.

// The named HTML entities that books use; XHTML files often carry them without declaring them.
// Any other undeclared entity stands for a space rather than failing the book.
class HtmlEntities : public QXmlStreamEntityResolver {
 public:
  QString resolveUndeclaredEntity(const QString& name) override;
};

// Elements whose text is never read aloud: the document head, code, ruby annotations (the
// reading shown above a character) and navigation lists.
bool is_unread_element(QStringView name);

}  // namespace vq
