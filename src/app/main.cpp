// The desktop application's entry point.
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <cstdio>
#include <cstdlib>

#include "app.h"
#include "audio/launcher.h"

int main(int argc, char** argv) {
  vq::install_hidden_console_rule();
  QApplication qt_app(argc, argv);
  // The icon lives in the static widget library; without this the linker may drop it.
  Q_INIT_RESOURCE(voxquill);
  QApplication::setApplicationName(QStringLiteral("voxquill"));
  QApplication::setDesktopFileName(QStringLiteral("voxquill"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/voxquill/voxquill.png")));

  // A user's own icon beside config.json wins; an unusable file is ignored.
  const QString own_icon = QStringLiteral("my_icon.ico");
  if (QFileInfo(own_icon).isFile()) {
    const QIcon icon(own_icon);
    if (!icon.availableSizes().isEmpty()) QApplication::setWindowIcon(icon);
  }

  auto* window = new vq::App;
  // exit(), not quit(): quit() would close the window first, and closing saves the state.
  QObject::connect(window, &vq::App::quit_requested, &qt_app, [] { QCoreApplication::exit(0); });
  window->show();
  const int rc = QApplication::exec();

  // A run still going does not hold the program open, and its thread must not meet the
  // teardown of the libraries it is using.
  const std::shared_ptr<vq::BatchRunner> runner = window->runner();
  if (runner && runner->worker_alive()) {
    std::fflush(nullptr);
    std::_Exit(rc);
  }
  delete window;
  return rc;
}
