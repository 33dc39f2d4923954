#pragma once

#include <QList>
#include <QString>

#include "batch/number_settings.h"

class QLineEdit;
class QWidget;

namespace vq {

// A whole-number field of the window and the setting it edits (its name and range).
struct NumberField {
  QLineEdit* edit = nullptr;
  const NumberSetting* setting = nullptr;
};

// The window's typed field for each row of NUMBER_SETTINGS that has one, found under `window`
// by the row's widget name (the text field inside a spin box).
QList<NumberField> find_number_fields(const QWidget* window);

// The fields whose text is no number or lies outside the range, each marked until its text
// changes; the others unmarked.
QList<NumberField> mark_refused_fields(const QList<NumberField>& fields);

// Marks `edit` as holding a value that is refused, until its text changes.
void mark_refused(QLineEdit* edit);

// Whether `edit` is marked as holding a value that is refused.
bool is_marked_refused(const QLineEdit* edit);

}  // namespace vq
