// The desktop application's entry point.
#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <cstdlib>

#include "app.h"
#include "app_icon.h"
#include "audio/launcher.h"

int main(int argc, char** argv) {
  vq::install_hidden_console_rule();
  QApplication qt_app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("voxquill"));
  QApplication::setDesktopFileName(QStringLiteral("voxquill"));
  QApplication::setApplicationVersion(QStringLiteral(VOXQUILL_VERSION));
  QCommandLineParser options;
  options.setApplicationDescription(
      QStringLiteral("Turns TXT scripts into narration MP3 and SRT subtitles."));
  options.addHelpOption();
  options.addVersionOption();
  options.process(qt_app);
  vq::set_window_icon();

  auto* window = new vq::App;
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
