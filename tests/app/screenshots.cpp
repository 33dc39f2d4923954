// Renders the main window and the settings window into PNG files for the documentation:
//   vq_app_screenshots OUT_DIR
// Run under the offscreen platform from an empty folder (config.json is read there).
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>

#include "app.h"
#include "settings_dialog.h"

int main(int argc, char** argv) {
  QApplication qt_app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: vq_app_screenshots OUT_DIR\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  vq::App window;
  window.show();
  window.log_line(QStringLiteral("[1/2] 处理：第一课.txt"));
  window.log_line(QStringLiteral("  ✓ 输出：第一课.mp3，第一课.srt"));
  window._process_ui_queue();
  QApplication::processEvents();
  if (!window.grab().save(out.filePath(QStringLiteral("main_window.png")))) return 1;

  vq::SettingsDialog settings(&window, window.cfg);
  settings.show();
  QApplication::processEvents();
  if (!settings.grab().save(out.filePath(QStringLiteral("settings.png")))) return 1;
  return 0;
}
