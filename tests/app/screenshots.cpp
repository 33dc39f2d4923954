// Renders the main window, the settings window (its Volcengine page and its pronunciation
// page) and the Edge voice picker into PNG files for the documentation:
//   vq_app_screenshots OUT_DIR
// Run under the offscreen platform from an empty folder (config.json is read there).
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QTabWidget>
#include <cstdio>

#include "app.h"
#include "chinese_ui.h"
#include "edge_voice_dialog.h"
#include "path_rows.h"
#include "pronunciation_tab.h"
#include "settings_dialog.h"
#include "synthesis_panel.h"

int main(int argc, char** argv) {
  QApplication qt_app(argc, argv);
  vq::install_chinese_ui(qt_app);
  if (argc < 2) {
    std::fprintf(stderr, "usage: vq_app_screenshots OUT_DIR\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  vq::App window;
  // The size the window takes on a screen with room for it (the offscreen screen is smaller).
  window.resize(1030, 800);
  window.show();
  window.input_row()->input_entry->setText(QStringLiteral("/home/user/文稿/第一课.txt"));
  window.output_row()->output_entry->setText(QStringLiteral("/home/user/文稿/第一课_outputs"));
  QComboBox* backend = window.synthesis_panel()->voice_row->backend_box;
  backend->setCurrentIndex(backend->findText(QStringLiteral("火山/豆包")));
  window.cfg.volcengine.voice_type = QStringLiteral("zh_female_cancan_mars_bigtts");
  window._set_voice_options_for_backend(window.current_backend_key());
  for (const char* line :
       {"使用后端：火山/豆包  音色：zh_female_cancan_mars_bigtts  语速：+0%  音量：+0%",
        "[1/1] 处理：第一课.txt", "  ✓ 输出：第一课.mp3，第一课.srt", "完成！"}) {
    window.log_line(QString::fromUtf8(line));
  }
  vq::_enqueue_ui(window.ui_queue(), vq::ui_action::SUMMARY,
                  {QStringLiteral("成功 1 个，失败 0 个，未处理 0 个，用时 0:42"), true});
  window._process_ui_queue();
  QApplication::processEvents();
  if (!window.grab().save(out.filePath(QStringLiteral("main_window.png")))) return 1;

  vq::AppCfg cfg = window.cfg;
  cfg.volcengine.app_id = QStringLiteral("1234567890");
  cfg.volcengine.access_token = QStringLiteral("not-a-real-token");
  vq::SettingsDialog settings(&window, cfg);
  settings.tabs()->setCurrentIndex(3);
  settings.show();
  QApplication::processEvents();
  if (!settings.grab().save(out.filePath(QStringLiteral("settings.png")))) return 1;

  cfg.pronunciations = {
      {QStringLiteral("重庆"), QStringLiteral("崇庆"), false},
      {QStringLiteral("乐队"), QStringLiteral("月队"), false},
      {QStringLiteral("Qt"), QStringLiteral("cute"), false},
      {QStringLiteral("第(\\d+)章"), QStringLiteral("第\\1张"), true},
  };
  vq::SettingsDialog rules(&window, cfg);
  rules.tabs()->setCurrentWidget(rules.pronunciation_tab());
  // A pattern being typed with a missing bracket: the page says why it cannot be kept.
  rules.pronunciation_tab()->add_row({QStringLiteral("(\\d+号"), QStringLiteral("号"), true});
  rules.pronunciation_tab()->rules();
  rules.show();
  QApplication::processEvents();
  if (!rules.grab().save(out.filePath(QStringLiteral("settings_pronunciations.png")))) return 1;

  vq::EdgeVoiceDialog edge(&window, QStringLiteral("zh-CN-XiaoxiaoNeural"));
  QApplication::processEvents();
  if (!edge.grab().save(out.filePath(QStringLiteral("edge_voice_picker.png")))) return 1;
  return 0;
}
