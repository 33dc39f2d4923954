#pragma once

#include <QString>
#include <QStringList>

#include "batch/run_snapshot.h"

namespace vq {

// One log line for each value of `snap` that the service of `backend_key` or the video cannot
// read, naming the value and what is used in its place. The run goes on with those values;
// nothing for values that are read, or whose failure reports itself later.
QStringList unreadable_value_notes(const RunSnapshot& snap, const QString& backend_key);

}  // namespace vq
