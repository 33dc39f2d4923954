/*
 * Marks number fields whose text cannot be read as an integer, keeps that mark as a property on
 * the field itself, and words the warning for them.
 */
#include "number_fields.h"

#include <QColor>
#include <QLineEdit>
#include <QPalette>

#include "common/value_reading.h"

namespace vq {

namespace {

const char* const kUnreadable = "vq_unreadable";

// The early return matters: marking a field twice would otherwise add a second textChanged
// connection. A marked field has exactly one, which fires once and removes the mark.
void set_marked(QLineEdit* edit, bool marked) {
  if (edit->property(kUnreadable).toBool() == marked) return;
  edit->setProperty(kUnreadable, marked);
  if (!marked) {
    edit->setPalette(QPalette());  // back to the inherited colours
    return;
  }
  QPalette palette = edit->palette();
  palette.setColor(QPalette::Base, QColor(0xFF, 0xD6, 0xD6));
  palette.setColor(QPalette::Text, Qt::black);
  edit->setPalette(palette);
  // The mark goes with the next change of the text, typed or set.
  QObject::connect(
      edit, &QLineEdit::textChanged, edit, [edit] { set_marked(edit, false); },
      Qt::SingleShotConnection);
}

}  // namespace

QString number_field_warning(const NumberField& field) {
  return QStringLiteral("%1：请输入 %2–%3 的整数").arg(field.name).arg(field.from).arg(field.to);
}

// Fields that read well are unmarked in the same pass. The result keeps the order of `fields`;
// `from` and `to` play no part in the test.
QList<NumberField> mark_unreadable_fields(const QList<NumberField>& fields) {
  QList<NumberField> unreadable;
  for (const NumberField& field : fields) {
    const bool bad = !read_int_text(field.edit->text());
    set_marked(field.edit, bad);
    if (bad) unreadable.append(field);
  }
  return unreadable;
}

bool is_marked_unreadable(const QLineEdit* edit) {
  return edit->property(kUnreadable).toBool();
}

}  // namespace vq
