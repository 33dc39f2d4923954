// The desktop application's entry point.
#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <cstdlib>

#include "audio/launcher.h"
#include "main_window/app.h"
#include "widgets/app_icon.h"
#include "widgets/chinese_ui.h"

namespace {

// --version and --help answer on the console before any window system is needed, so they
// work over SSH and in scripts. Qt's own options (-platform, ...) are left to QApplication.
bool answered_on_console(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
  QCommandLineParser options;
  options.setApplicationDescription(
      QStringLiteral("Turns TXT scripts into narration MP3 and SRT subtitles."));
  const QCommandLineOption help = options.addHelpOption();
  const QCommandLineOption version = options.addVersionOption();
  (void)options.parse(arguments);
  QString text;
  if (options.isSet(version)) {
    text = QStringLiteral("voxquill %1\n").arg(QStringLiteral(VOXQUILL_VERSION));
  } else if (options.isSet(help)) {
    // Without an application object Qt cannot know the program's name.
    text =
        options.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("voxquill"));
  } else {
    return false;
  }
  std::fputs(text.toLocal8Bit().constData(), stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  vq::install_hidden_console_rule();
  if (answered_on_console(argc, argv)) return 0;
  QApplication qt_app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("voxquill"));
  QApplication::setApplicationVersion(QStringLiteral(VOXQUILL_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("voxquill"));
  vq::install_chinese_ui(qt_app);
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
