/*
 * Finds the window's number fields and marks those whose text is refused. find_number_fields pairs
 * each settings row with its field, and mark_refused_fields reads and checks the texts. The mark
 * lives on the line edit itself, as a dynamic property and a changed palette, so no list of marked
 * fields is kept.
 */
#include "widgets/number_fields.h"

#include <QColor>
#include <QLineEdit>
#include <QPalette>

#include "common/value_reading.h"
#include "widgets/loose_spin_box.h"

namespace vq {

namespace {

const char* const kRefused = "vq_refused";

void set_marked(QLineEdit* edit, bool marked) {
  // A field that is refused again while still marked gains no second connection.
  if (edit->property(kRefused).toBool() == marked) return;
  edit->setProperty(kRefused, marked);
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

QList<NumberField> find_number_fields(const QWidget* window) {
  QList<NumberField> fields;
  for (const NumberSetting& setting : NUMBER_SETTINGS) {
    const QString name = QString::fromLatin1(setting.key);
    QLineEdit* edit = nullptr;
    if (auto* spin = window->findChild<LooseSpinBox*>(name)) {
      // The spin box carries the object name, but the text to read and colour belongs to the line
      // edit inside it.
      edit = spin->lineEdit();
    } else {
      edit = window->findChild<QLineEdit*>(name);
    }
    if (edit) fields.append({edit, &setting});
  }
  return fields;
}

// Both pointers of each field must be set, as they are in the list from find_number_fields.
QList<NumberField> mark_refused_fields(const QList<NumberField>& fields) {
  QList<NumberField> refused;
  for (const NumberField& field : fields) {
    const std::optional<int> value = read_int_text(field.edit->text());
    const bool bad = !value || !in_range(*field.setting, *value);
    set_marked(field.edit, bad);
    if (bad) refused.append(field);
  }
  return refused;
}

bool is_marked_refused(const QLineEdit* edit) {
  return edit->property(kRefused).toBool();
}

}  // namespace vq
