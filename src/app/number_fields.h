#pragma once

#include <QList>
#include <QString>

class QLineEdit;

namespace vq {

// A whole-number field of the window: its text field, the name its warning gives and the
// range that warning suggests (typed values outside it are still taken).
struct NumberField {
  QLineEdit* edit = nullptr;
  QString name;
  int from = 0;
  int to = 0;
};

// "每段最大字数：请输入 40–1000 的整数".
QString number_field_warning(const NumberField& field);

// The fields whose text is no number, each marked until its text changes; the others unmarked.
QList<NumberField> mark_unreadable_fields(const QList<NumberField>& fields);

// Whether `edit` is marked as holding no number.
bool is_marked_unreadable(const QLineEdit* edit);

}  // namespace vq
