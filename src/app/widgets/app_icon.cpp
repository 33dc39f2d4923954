#include "widgets/app_icon.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>

// The icon is compiled into the static widget library; without this the linker may drop it.
// (The macro cannot stand inside a namespace.)
static void init_icon_resource() {
  Q_INIT_RESOURCE(voxquill);
}

namespace vq {

void set_window_icon(const QString& own_icon) {
  init_icon_resource();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/voxquill/voxquill.png")));
  if (!QFileInfo(own_icon).isFile()) return;
  const QIcon icon(own_icon);
  if (!icon.availableSizes().isEmpty()) QApplication::setWindowIcon(icon);
}

}  // namespace vq
