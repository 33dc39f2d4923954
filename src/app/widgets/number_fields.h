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

// The window's field for each row of NUMBER_SETTINGS, found under `window` by the row's key as
// object name (the text field inside a spin box); rows without a field are left out.
QList<NumberField> find_number_fields(const QWidget* window);

// The fields whose text is no number or lies outside the range, each marked until its text
// changes; the others unmarked.
QList<NumberField> mark_refused_fields(const QList<NumberField>& fields);

// Whether `edit` is marked as holding a value that is refused.
bool is_marked_refused(const QLineEdit* edit);

}  // namespace vq
