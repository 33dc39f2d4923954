// Renders the main window (with its first option page, with "角色配音" and with "有声书"), the
// settings window (its first service page and its pronunciation page) and the Edge voice picker
// into PNG files for the documentation:
//   vq_app_screenshots OUT_DIR [--first-size]
// Run under the offscreen platform from an empty folder (config.json is read there). With
// --first-size the window keeps the size it takes on the screen it finds, as on a laptop.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "dialogs/edge_voice_dialog.h"
#include "dialogs/preview_dialog.h"
#include "dialogs/pronunciation_tab.h"
#include "dialogs/settings_dialog.h"
#include "main_window/app.h"
#include "main_window/audiobook_panel.h"
#include "main_window/path_rows.h"
#include "main_window/roles_panel.h"
#include "main_window/style_panel.h"
#include "main_window/synthesis_panel.h"
#include "main_window/video_panel.h"
#include "video/subtitle_timing.h"
#include "video/video_renderer.h"
#include "widgets/chinese_ui.h"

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
  const bool first_size = argc > 2 && QByteArray(argv[2]) == "--first-size";
  if (!first_size) window.resize(1030, 800);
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
  // The subtitle style page, with karaoke and three subtitle files chosen.
  window.options_tabs()->setCurrentWidget(window.style_panel());
  vq::UiStateCfg subtitles = window.cfg.ui_state;
  subtitles.sub_karaoke = true;
  subtitles.subtitle_formats = {QStringLiteral("srt"), QStringLiteral("ass"),
                                QStringLiteral("json")};
  window.style_panel()->show_subtitle_options(subtitles);
  QApplication::processEvents();
  if (!window.grab().save(out.filePath(QStringLiteral("main_window_style.png")))) return 1;
  window.options_tabs()->setCurrentIndex(0);

  // The page "视频导出（可选）" with a picture behind the words, music and a title card, and the
  // first frame of that video as "预览第一帧" shows it.
  const QTemporaryDir video_dir;
  const QString picture = video_dir.filePath(QStringLiteral("天空.png"));
  {
    QImage image(1600, 1000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 1000);
    sky.setColorAt(0, QColor(40, 90, 170));
    sky.setColorAt(1, QColor(240, 190, 120));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(60, 120, 60));
    painter.drawEllipse(QPoint(500, 1150), 900, 400);
    painter.end();
    image.save(picture);
  }
  vq::VideoPanel* video = window.video_panel();
  video->make_video_check->setChecked(true);
  video->bg_kind_box->setCurrentIndex(1);
  video->bg_path_entry->setText(QStringLiteral("/home/user/图片/天空.jpg"));
  video->bg_fit_box->setCurrentIndex(1);
  video->bgm_entry->setText(QStringLiteral("/home/user/音乐/春天.mp3"));
  video->title_card_entry->setText(QStringLiteral("第一课 春天"));
  window.options_tabs()->setCurrentWidget(video);
  QApplication::processEvents();
  if (!window.grab().save(out.filePath(QStringLiteral("main_window_video.png")))) return 1;
  {
    vq::VideoJob job;
    job.cues = {vq::preview_cue(QStringLiteral("春天来了，河边的柳树发芽了。"))};
    job.style.karaoke = true;
    job.style.fontsize = 72;
    job.bg_image = picture;
    job.bg_fit = vq::BackgroundFit::Blur;
    const QString frame = video_dir.filePath(QStringLiteral("preview.png"));
    vq::render_video_frame(job, frame);
    vq::PreviewDialog preview(&window);
    preview.show_png(frame);
    QApplication::processEvents();
    if (!preview.grab().save(out.filePath(QStringLiteral("preview_dialog.png")))) return 1;
  }
  video->make_video_check->setChecked(false);
  video->bg_kind_box->setCurrentIndex(0);
  video->bgm_entry->clear();
  video->title_card_entry->clear();

  // The page "有声书" with the chapters of a book listed before the run.
  const QTemporaryDir book_dir;
  const QString book = book_dir.filePath(QStringLiteral("春晓.txt"));
  {
    QFile f(book);
    f.open(QIODevice::WriteOnly);
    f.write(
        QStringLiteral("书名：春晓\n作者：孟浩然\n序章\n春眠不觉晓。\n第一章 啼鸟\n处处闻啼鸟。\n"
                       "鸟鸣山更幽。\n第二章 风雨\n夜来风雨声。\n第三章 花落\n花落知多少。\n"
                       "后记\n完。")
            .toUtf8());
  }
  vq::AudiobookPanel* audiobook = window.audiobook_panel();
  QEventLoop listed;
  QObject::connect(audiobook, &vq::AudiobookPanel::chapters_listed, &listed, &QEventLoop::quit);
  QTimer::singleShot(10000, &listed, &QEventLoop::quit);
  window.input_row()->input_entry->setText(book);
  listed.exec();
  window.input_row()->input_entry->setText(QStringLiteral("/home/user/文稿/春晓.txt"));
  audiobook->m4b_check->setChecked(true);
  audiobook->split_check->setChecked(true);
  audiobook->loudness_box->setCurrentIndex(1);
  window.options_tabs()->setCurrentWidget(audiobook);
  QApplication::processEvents();
  if (!window.grab().save(out.filePath(QStringLiteral("main_window_audiobook.png")))) return 1;

  // The page "角色配音" after "检测角色", one voice on another service, one still being typed.
  vq::RolesPanel* roles = window.roles_panel();
  roles->add_role({QStringLiteral("旁白"), QStringLiteral("volcengine"),
                   QStringLiteral("zh_female_cancan_mars_bigtts")});
  roles->add_role({QStringLiteral("小明"), QStringLiteral("edge"),
                   QStringLiteral("zh-CN-YunxiNeural"), QStringLiteral("+10%")});
  roles->add_role({QStringLiteral("小红"), QStringLiteral("baidu"), QStringLiteral("xiaoyu")});
  roles->show_counts(
      {{QStringLiteral("旁白"), 120}, {QStringLiteral("小明"), 48}, {QStringLiteral("小红"), 35}},
      {});
  roles->speaker_names_check->setChecked(true);
  roles->table->setCurrentCell(1, vq::RolesPanel::NameColumn);
  window.options_tabs()->setCurrentWidget(roles);
  for (const char* line : {"估算费用（未发送请求）：1 个文件，缓存已有 0 个请求的音频",
                           "预计请求 火山/豆包：120 句，3612 字",
                           "  约 ¥1.81（3612 字，单价 ¥5/万字）", "预计请求 edge：83 句，2210 字",
                           "  约 ¥0.00（6630 字节，单价 ¥0/万字节）", "合计约 ¥1.81"}) {
    window.log_line(QString::fromUtf8(line));
  }
  window._process_ui_queue();
  QApplication::processEvents();
  if (!window.grab().save(out.filePath(QStringLiteral("main_window_roles.png")))) return 1;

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
