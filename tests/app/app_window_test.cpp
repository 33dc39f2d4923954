#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "app.h"
#include "app_icon.h"
#include "app_test_support.h"
#include "bottom_bar.h"
#include "color_swatch.h"
#include "loose_spin_box.h"
#include "path_rows.h"
#include "preview_job.h"
#include "style_panel.h"
#include "support/scripted_backend.h"
#include "support/test_util.h"
#include "synthesis_panel.h"
#include "value_reading.h"
#include "video_panel.h"

using namespace vq;
using namespace vq::test;

namespace {

const QString kEspeak = QStringLiteral("离线(eSpeak)");

QStringList log_lines(const App& app) {
  QStringList lines = app.log_area()->toPlainText().split(u'\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

void select_backend(App& app, const QString& display) {
  QComboBox* box = app.synthesis_panel()->voice_row->backend_box;
  box->setCurrentIndex(box->findText(display));
}

// Input folder with the given TXT files, output folder beside it, offline backend chosen.
void prepare_run(App& app, const TempCwd& cwd, const QStringList& names) {
  for (const QString& name : names) {
    write_file(cwd.file(QStringLiteral("in/") + name), QStringLiteral("第一句。第二句。").toUtf8());
  }
  app.input_row()->input_entry->setText(cwd.file(QStringLiteral("in")));
  app.output_row()->output_entry->setText(cwd.file(QStringLiteral("out")));
  app.output_row()->open_after_check->setChecked(false);
  select_backend(app, kEspeak);
  app.on_backend_change();
}

void use_scripted_backend(App& app) {
  app.runner_setup = [](BatchRunner& runner) {
    runner.backend_maker = [](const QString&, const BackendArgs& args) {
      return std::make_unique<ScriptedBackend>(QList<QByteArray>{wav_of_ms(150)}, args);
    };
  };
}

bool wait_until_idle(App& app) {
  return QTest::qWaitFor([&] { return app.bottom_bar()->btn_start->isEnabled(); }, 20000);
}

}  // namespace

class AppWindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void first_start_shows_the_initial_values();
  void saved_backend_display_is_checked();
  void whole_numbers_are_read_from_typed_text();
  void unreadable_number_field_fails_the_snapshot();
  void typed_text_survives_focus_loss_and_arrows_respect_the_range();
  void start_refuses_empty_fields();
  void unreadable_number_starts_nothing();
  void run_reports_through_the_queue_in_order();
  void stop_ends_the_run_after_the_current_file();
  void queued_messages_drive_the_window();
  void closing_saves_interface_state();
  void quit_button_saves_nothing();
  void settings_refused_during_a_run();
  void settings_close_refreshes_the_voice();
  void chosen_input_replaces_the_output();
  void choosers_fill_their_fields();
  void preset_sets_the_picture_size();
  void preview_runs_beside_the_window();
  void preview_takes_its_text_and_target_from_the_fields();
  void own_icon_replaces_the_window_icon();
};

void AppWindowTest::first_start_shows_the_initial_values() {
  TempCwd cwd;
  App app;
  QCOMPARE(app.windowTitle(), QStringLiteral("Voxquill"));
  QCOMPARE(app.size(), QSize(1030, 800));
  const auto snap = app._snapshot_ui();
  QVERIFY(snap);
  // The record's defaults are the window's initial values.
  QVERIFY(*snap == RunSnapshot{});
  QCOMPARE(app.video_panel()->preset_box->currentText(), QStringLiteral("1080×1920（竖屏常用）"));
  QVERIFY(app.bottom_bar()->btn_start->isEnabled());
  QVERIFY(!app.bottom_bar()->btn_stop->isEnabled());
  QVERIFY(!QFile::exists(cwd.file(QStringLiteral("config.json"))));
}

void AppWindowTest::saved_backend_display_is_checked() {
  const struct {
    QString stored;
    QString shown;
  } cases[] = {
      {QStringLiteral("腾讯云"), QStringLiteral("腾讯云")},
      {QStringLiteral("  阿里云 "), QStringLiteral("阿里云")},
      {kEspeak, kEspeak},
      {QStringLiteral("Edge"), QStringLiteral("火山/豆包")},
      {QString(), QStringLiteral("火山/豆包")},
  };
  for (const auto& c : cases) {
    TempCwd cwd;
    AppCfg cfg;
    cfg.ui_state.backend_display = c.stored;
    cfg.ui_state.open_after = false;
    cfg.save();
    App app;
    QCOMPARE(app.synthesis_panel()->voice_row->backend_box->currentText(), c.shown);
    QVERIFY(!app.output_row()->open_after_check->isChecked());
  }
}

void AppWindowTest::whole_numbers_are_read_from_typed_text() {
  const struct {
    QString text;
    std::optional<int> value;
  } cases[] = {
      {QStringLiteral("12"), 12},
      {QStringLiteral(" 7 "), 7},
      {QStringLiteral("12.7"), 12},
      {QStringLiteral("-3.9"), -3},
      {QStringLiteral("9"), 9},
      {QStringLiteral("abc"), std::nullopt},
      {QString(), std::nullopt},
      {QStringLiteral("1 2"), std::nullopt},
      {QStringLiteral("99999999999"), std::nullopt},
  };
  for (const auto& c : cases) {
    QVERIFY2(read_int_text(c.text) == c.value, qPrintable(c.text));
  }

  TempCwd cwd;
  App app;
  LimitsRow* limits = app.synthesis_panel()->limits_row;
  limits->max_chars_spin->lineEdit()->setText(QStringLiteral("12.7"));
  limits->retry_count_spin->lineEdit()->setText(QStringLiteral("9"));
  app.video_panel()->video_w_entry->setText(QStringLiteral("7680"));
  const auto snap = app._snapshot_ui();
  QVERIFY(snap);
  QCOMPARE(snap->max_chars, 12);
  QCOMPARE(snap->retry_count, 9);  // outside the box's range, used as typed
  QCOMPARE(snap->video_w, 7680);
}

void AppWindowTest::unreadable_number_field_fails_the_snapshot() {
  TempCwd cwd;
  App app;
  const LimitsRow* limits = app.synthesis_panel()->limits_row;
  const StylePanel* style = app.style_panel();
  const QList<QLineEdit*> fields = {
      limits->max_chars_spin->lineEdit(),   limits->pause_ms_spin->lineEdit(),
      limits->retry_count_spin->lineEdit(), limits->retry_wait_ms_spin->lineEdit(),
      app.video_panel()->video_w_entry,     app.video_panel()->video_h_entry,
      style->fontsize_spin->lineEdit(),     style->outline_spin->lineEdit(),
      style->margin_v_spin->lineEdit(),     style->box_alpha_spin->lineEdit(),
      style->box_pad_spin->lineEdit(),
  };
  for (QLineEdit* field : fields) {
    const QString before = field->text();
    field->setText(QStringLiteral("abc"));
    QVERIFY2(!app._snapshot_ui(), qPrintable(field->parentWidget()->objectName()));
    field->setText(before);
    QVERIFY(app._snapshot_ui());
  }
}

void AppWindowTest::typed_text_survives_focus_loss_and_arrows_respect_the_range() {
  TempCwd cwd;
  App app;
  app.show();
  QVERIFY(QTest::qWaitForWindowExposed(&app));
  LooseSpinBox* retries = app.synthesis_panel()->limits_row->retry_count_spin;
  retries->setFocus();
  retries->lineEdit()->selectAll();
  QTest::keyClicks(retries, QStringLiteral("9"));
  QTest::keyClick(retries, Qt::Key_Return);
  app.input_row()->input_entry->setFocus();
  QCOMPARE(retries->text(), QStringLiteral("9"));

  // The arrows bring a value back into the range and stop at its ends.
  const struct {
    QString text;
    int steps;
    QString after;
  } cases[] = {
      {QStringLiteral("9"), -1, QStringLiteral("5")},
      {QStringLiteral("2"), 1, QStringLiteral("3")},
      {QStringLiteral("5"), 1, QStringLiteral("5")},
      {QStringLiteral("0"), -1, QStringLiteral("0")},
  };
  for (const auto& c : cases) {
    retries->lineEdit()->setText(c.text);
    retries->stepBy(c.steps);
    QCOMPARE(retries->text(), c.after);
  }
}

void AppWindowTest::start_refuses_empty_fields() {
  const struct {
    QString input;
    QString output;
    QString warning;
  } cases[] = {
      {QString(), QStringLiteral("out"), QStringLiteral("请先选择 TXT 文件或 TXT 文件夹")},
      {QStringLiteral("   "), QString(), QStringLiteral("请先选择 TXT 文件或 TXT 文件夹")},
      {QStringLiteral("in"), QStringLiteral("  "), QStringLiteral("请先选择 输出文件夹")},
  };
  for (const auto& c : cases) {
    TempCwd cwd;
    App app;
    app.input_row()->input_entry->setText(c.input);
    app.output_row()->output_entry->setText(c.output);
    MessageBoxWatcher boxes;
    app.bottom_bar()->btn_start->click();
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.first().title, QStringLiteral("提示"));
    QCOMPARE(boxes.seen.first().text, c.warning);
    QVERIFY(!app.runner());
    QVERIFY(app.bottom_bar()->btn_start->isEnabled());
  }
}

void AppWindowTest::unreadable_number_starts_nothing() {
  TempCwd cwd;
  App app;
  prepare_run(app, cwd, {QStringLiteral("a.txt")});
  use_scripted_backend(app);
  app.synthesis_panel()->limits_row->pause_ms_spin->lineEdit()->setText(QStringLiteral("abc"));
  app.bottom_bar()->btn_start->click();
  app.style_panel()->preview_button->click();
  QVERIFY(!app.runner());
  QVERIFY(!app.preview_running());
  QTest::qWait(200);
  QVERIFY(app.log_area()->toPlainText().isEmpty());
  QVERIFY(app.bottom_bar()->btn_start->isEnabled());
}

void AppWindowTest::run_reports_through_the_queue_in_order() {
  TempCwd cwd;
  App app;
  prepare_run(app, cwd, {QStringLiteral("b.txt"), QStringLiteral("a.txt")});
  use_scripted_backend(app);
  QList<UiMessage> applied;
  connect(&app, &App::ui_message_applied, this, [&](const UiMessage& m) { applied.append(m); });

  app.bottom_bar()->btn_start->click();
  // A second press right away finds Start disabled.
  QVERIFY(!app.bottom_bar()->btn_start->isEnabled());
  QVERIFY(app.bottom_bar()->btn_stop->isEnabled());
  const auto first_runner = app.runner();
  app.bottom_bar()->btn_start->click();
  QCOMPARE(app.runner(), first_runner);

  QVERIFY(wait_until_idle(app));
  QVERIFY(!app.bottom_bar()->btn_stop->isEnabled());
  QStringList actions;
  for (const UiMessage& m : applied) {
    if (m.action != ui_action::LOG) actions.append(m.action + u' ' + m.arg(0).toString());
  }
  QCOMPARE(actions, (QStringList{QStringLiteral("running true"), QStringLiteral("progress_max 2"),
                                 QStringLiteral("progress 1"), QStringLiteral("progress 2"),
                                 QStringLiteral("running false")}));
  QCOMPARE(
      log_lines(app),
      (QStringList{QStringLiteral("使用后端：离线(eSpeak)  音色：cmn  语速：+0%  音量：+0%"),
                   QStringLiteral("[1/2] 处理：a.txt"), QStringLiteral("  ✓ 输出：a.mp3，a.srt"),
                   QStringLiteral("[2/2] 处理：b.txt"), QStringLiteral("  ✓ 输出：b.mp3，b.srt"),
                   QStringLiteral("完成！")}));
  QCOMPARE(app.progress_bar()->maximum(), 2);
  QCOMPARE(app.progress_bar()->value(), 2);
  QVERIFY(QFile::exists(cwd.file(QStringLiteral("out/a.mp3"))));
}

void AppWindowTest::stop_ends_the_run_after_the_current_file() {
  TempCwd cwd;
  App app;
  prepare_run(app, cwd, {QStringLiteral("a.txt"), QStringLiteral("b.txt")});
  auto gate = std::make_shared<GatedBackend::Gate>();
  app.runner_setup = [gate](BatchRunner& runner) {
    runner.backend_maker = [gate](const QString&, const BackendArgs& args) {
      return std::make_unique<GatedBackend>(gate, args);
    };
  };
  app.bottom_bar()->btn_start->click();
  QVERIFY(QTest::qWaitFor([&] { return gate->entered.load() > 0; }, 10000));
  app.bottom_bar()->btn_stop->click();
  gate->open.release(100);
  QVERIFY(wait_until_idle(app));
  const QStringList lines = log_lines(app);
  QVERIFY(lines.contains(QStringLiteral("已请求停止：当前文件处理完后会自动停下。")));
  QVERIFY(lines.contains(QStringLiteral("  ✓ 输出：a.mp3，a.srt")));
  QVERIFY(!lines.contains(QStringLiteral("[2/2] 处理：b.txt")));
  QCOMPARE(lines.last(), QStringLiteral("已按请求停止。"));
}

void AppWindowTest::queued_messages_drive_the_window() {
  TempCwd cwd;
  App app;
  QList<QUrl> opened;
  app.open_url = [&](const QUrl& url) { opened.append(url); };
  UiQueue& q = app.ui_queue();
  _enqueue_ui(q, ui_action::PROGRESS_MAX, {7});
  _enqueue_ui(q, ui_action::PROGRESS, {3});
  _enqueue_ui(q, QStringLiteral("unknown"), {QStringLiteral("x")});
  log_line(q, QStringLiteral("第一行"));
  log_line(q, QStringLiteral("轨迹 1\n轨迹 2"));
  _enqueue_ui(q, ui_action::OPEN_DIR, {cwd.path()});
  _enqueue_ui(q, ui_action::RUNNING, {true});
  // Everything waiting is applied at the next poll, 80 ms after the last one.
  QVERIFY(QTest::qWaitFor([&] { return q.empty(); }, 1000));
  QCOMPARE(app.progress_bar()->maximum(), 7);
  QCOMPARE(app.progress_bar()->value(), 3);
  QCOMPARE(log_lines(app), (QStringList{QStringLiteral("第一行"), QStringLiteral("轨迹 1"),
                                        QStringLiteral("轨迹 2")}));
  QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(cwd.path())});
  QVERIFY(app.is_running());
  QVERIFY(!app.bottom_bar()->btn_start->isEnabled());
  _enqueue_ui(q, ui_action::PROGRESS_MAX, {2});
  _enqueue_ui(q, ui_action::RUNNING, {false});
  QVERIFY(QTest::qWaitFor([&] { return q.empty(); }, 1000));
  QCOMPARE(app.progress_bar()->value(), 0);
  QVERIFY(app.bottom_bar()->btn_start->isEnabled());
  QVERIFY(!app.bottom_bar()->btn_stop->isEnabled());
}

void AppWindowTest::closing_saves_interface_state() {
  TempCwd cwd;
  {
    App app;
    app.show();
    select_backend(app, QStringLiteral("腾讯云"));
    app.synthesis_panel()->voice_code_row->voice_code_entry->setText(QStringLiteral(" 101002 "));
    app.output_row()->open_after_check->setChecked(false);
    QVERIFY(app.close());
  }
  const AppCfg saved = AppCfg::load();
  QCOMPARE(saved.ui_state.backend_display, QStringLiteral("腾讯云"));
  QCOMPARE(saved.ui_state.open_after, false);
  QCOMPARE(saved.tencent.voice_type, QStringLiteral("101002"));

  // The next start shows what was saved.
  App again;
  QCOMPARE(again.synthesis_panel()->voice_row->backend_box->currentText(),
           QStringLiteral("腾讯云"));
  QCOMPARE(again.synthesis_panel()->voice_code_row->voice_code_entry->text(),
           QStringLiteral("101002"));
  QVERIFY(!again.output_row()->open_after_check->isChecked());
}

void AppWindowTest::quit_button_saves_nothing() {
  TempCwd cwd;
  App app;
  app.show();
  int left = 0;
  app.leave_event_loop = [&] { ++left; };
  select_backend(app, QStringLiteral("百度云"));
  app.output_row()->open_after_check->setChecked(false);
  app.bottom_bar()->btn_quit->click();
  QCOMPARE(left, 1);
  QVERIFY(app.isVisible());  // not closed: closing would save
  QVERIFY(!QFile::exists(cwd.file(QStringLiteral("config.json"))));
}

void AppWindowTest::settings_refused_during_a_run() {
  TempCwd cwd;
  App app;
  prepare_run(app, cwd, {QStringLiteral("a.txt")});
  auto gate = std::make_shared<GatedBackend::Gate>();
  app.runner_setup = [gate](BatchRunner& runner) {
    runner.backend_maker = [gate](const QString&, const BackendArgs& args) {
      return std::make_unique<GatedBackend>(gate, args);
    };
  };
  app.bottom_bar()->btn_start->click();
  {
    MessageBoxWatcher boxes;
    app.bottom_bar()->settings_button->click();
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.first().text, QStringLiteral("处理中不能修改设置，请先停止或等待完成。"));
    QVERIFY(!app.settings_dialog());
  }
  gate->open.release(100);
  QVERIFY(wait_until_idle(app));
  app.bottom_bar()->settings_button->click();
  QVERIFY(app.settings_dialog());
  QVERIFY(app.settings_dialog()->isVisible());
  QVERIFY(!app.settings_dialog()->isModal());
}

void AppWindowTest::settings_close_refreshes_the_voice() {
  TempCwd cwd;
  App app;
  select_backend(app, QStringLiteral("腾讯云"));
  app.on_backend_change();
  QCOMPARE(app.synthesis_panel()->voice_code_row->voice_code_entry->text(),
           QStringLiteral("101004"));
  app.bottom_bar()->settings_button->click();
  SettingsDialog* settings = app.settings_dialog();
  QVERIFY(settings);
  settings->field(QStringLiteral("默认 VoiceType："))->setText(QStringLiteral("101001"));
  {
    MessageBoxWatcher boxes;
    settings->save_button()->click();
  }
  settings->close_button()->click();
  QVERIFY(QTest::qWaitFor([&] { return !app.settings_dialog(); }, 2000));
  QCOMPARE(app.synthesis_panel()->voice_row->cb_voice->currentText(),
           QStringLiteral("通用女声(101001)"));
  QCOMPARE(app.synthesis_panel()->voice_code_row->voice_code_entry->text(),
           QStringLiteral("101001"));
}

void AppWindowTest::chosen_input_replaces_the_output() {
  TempCwd cwd;
  App app;
  write_file(cwd.file(QStringLiteral("books/a.txt")), "x");
  app.output_row()->output_entry->setText(QStringLiteral("somewhere"));
  app._apply_chosen_input(cwd.file(QStringLiteral("books/a.txt")));
  QCOMPARE(app.input_row()->input_entry->text(), cwd.file(QStringLiteral("books/a.txt")));
  QCOMPARE(QDir::fromNativeSeparators(app.output_row()->output_entry->text()),
           cwd.file(QStringLiteral("books/a_outputs")));
}

void AppWindowTest::choosers_fill_their_fields() {
  TempCwd cwd;
  write_file(cwd.file(QStringLiteral("books/a.txt")), "x");
  write_file(cwd.file(QStringLiteral("fonts/x.ttf")), "x");
  const QString books = cwd.file(QStringLiteral("books"));
  using A = DialogAnswerer;
  App app;
  app.output_row()->output_entry->setText(QStringLiteral("old"));
  {
    // Cancelling the file chooser offers a folder chooser.
    A answers({A::cancel(), A::choose_path(books)});
    app.pick_input();
    QCOMPARE(answers.titles, (QStringList{QStringLiteral("选择 TXT 文件（取消后可选文件夹）"),
                                          QStringLiteral("选择TXT文件夹")}));
    QCOMPARE(app.input_row()->input_entry->text(), books);
    QCOMPARE(QDir::fromNativeSeparators(app.output_row()->output_entry->text()),
             cwd.file(QStringLiteral("books_outputs")));
  }
  {
    A answers({A::cancel(), A::cancel()});
    app.pick_input();
    QCOMPARE(app.input_row()->input_entry->text(), books);
  }
  {
    A answers({A::choose_path(cwd.file(QStringLiteral("fonts")))});
    app.pick_output();
    QCOMPARE(answers.titles, QStringList{QStringLiteral("选择输出文件夹")});
    QCOMPARE(app.output_row()->output_entry->text(), cwd.file(QStringLiteral("fonts")));
  }
  {
    A answers({A::choose_path(cwd.file(QStringLiteral("fonts/x.ttf")))});
    app.pick_font();
    QCOMPARE(answers.titles, QStringList{QStringLiteral("选择字体文件")});
    QCOMPARE(app.video_panel()->fontfile_entry->text(), cwd.file(QStringLiteral("fonts/x.ttf")));
  }
  {
    A answers({A::choose_color(QColor(0x12, 0x34, 0xab))});
    app.pick_color();
    QCOMPARE(answers.titles, QStringList{QStringLiteral("选择背景色")});
    QCOMPARE(app.video_panel()->bg_entry->text(), QStringLiteral("#1234AB"));
    QCOMPARE(app.video_panel()->color_preview->color(), QColor(0x12, 0x34, 0xab));
  }
  QLineEdit* outline = app.style_panel()->sub_outline_color_entry;
  {
    A answers({A::choose_color(QColor(0xff, 0x80, 0x00)), A::cancel()});
    app.pick_hex(outline);
    QCOMPARE(answers.titles, QStringList{QStringLiteral("选择颜色")});
    QCOMPARE(outline->text(), QStringLiteral("#FF8000"));
    app.pick_hex(outline);
    QCOMPARE(outline->text(), QStringLiteral("#FF8000"));
  }
}

void AppWindowTest::preset_sets_the_picture_size() {
  TempCwd cwd;
  App app;
  QComboBox* presets = app.video_panel()->preset_box;
  presets->setCurrentIndex(presets->findText(QStringLiteral("1280×720（横屏）")));
  Q_EMIT presets->activated(presets->currentIndex());
  const auto snap = app._snapshot_ui();
  QCOMPARE(QSize(snap->video_w, snap->video_h), QSize(1280, 720));
  // The swatch keeps the colour it had; typing a colour does not repaint it.
  app.video_panel()->bg_entry->setText(QStringLiteral("#FFFFFF"));
  QCOMPARE(app.video_panel()->color_preview->color(), QColor(0x11, 0x11, 0x11));
}

void AppWindowTest::preview_runs_beside_the_window() {
  TempCwd cwd;
  App app;
  QList<QUrl> opened;
  app.open_url = [&](const QUrl& url) { opened.append(url); };
  auto gate = std::make_shared<QSemaphore>();
  QString rendered_text;
  QString rendered_path;
  app.preview_job()->renderer = [&, gate](const QString& out_png, const QString& text, const QSize&,
                                          const QString&, const QString&, const SubtitleStyle&) {
    gate->acquire();
    rendered_text = text;
    rendered_path = out_png;
    write_file(out_png, "png");
  };

  app.style_panel()->preview_button->click();
  QVERIFY(app.preview_running());
  // The window keeps working meanwhile, and a second preview is turned away.
  app.style_panel()->preview_button->click();
  QVERIFY(QTest::qWaitFor(
      [&] { return log_lines(app).contains(QStringLiteral("预览仍在生成中，请稍候。")); }, 2000));
  gate->release();
  QVERIFY(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 5000));
  QCOMPARE(rendered_text, QStringLiteral("预览字幕示例"));
  QCOMPARE(rendered_path, QStringLiteral("preview.png"));
  QCOMPARE(opened.first(),
           QUrl::fromLocalFile(QFileInfo(QStringLiteral("preview.png")).absoluteFilePath()));
  QVERIFY(QTest::qWaitFor(
      [&] { return log_lines(app).contains(QStringLiteral("预览已生成：preview.png")); }, 2000));

  // A failed render is logged, and nothing is opened.
  app.output_row()->output_entry->setText(QStringLiteral("shots"));
  app.preview_job()->renderer = [](const QString&, const QString&, const QSize&, const QString&,
                                   const QString&, const SubtitleStyle&) {
    throw RenderError(QStringLiteral("ffmpeg 退出码 1"));
  };
  app.style_panel()->preview_button->click();
  QVERIFY(QTest::qWaitFor(
      [&] { return log_lines(app).contains(QStringLiteral("预览失败：ffmpeg 退出码 1")); }, 5000));
  QVERIFY(QDir(cwd.file(QStringLiteral("shots"))).exists());
  QCOMPARE(opened.size(), 1);
}

void AppWindowTest::preview_takes_its_text_and_target_from_the_fields() {
  TempCwd cwd;
  const QString long_line = QStringLiteral(
      "这一行足足有四十五个字，用来检查预览字幕只取前四十个字的规则是否被遵守，多出来的不显示。");
  write_file(cwd.file(QStringLiteral("in/a.txt")), long_line.toUtf8());
  write_file(cwd.file(QStringLiteral("in/b.txt")), QStringLiteral("别的文件。").toUtf8());
  const struct {
    QString input;
    QString output;
    QString text;
    QString target;
  } cases[] = {
      {QString(), QString(), QStringLiteral("预览字幕示例"), QStringLiteral("preview.png")},
      {cwd.file(QStringLiteral("in")), QStringLiteral("shots/"), long_line.left(40),
       QStringLiteral("shots/preview.png")},
      {cwd.file(QStringLiteral("in/b.txt")), QStringLiteral("a/b"), QStringLiteral("别的文件。"),
       QStringLiteral("a/b/preview.png")},
      {cwd.file(QStringLiteral("missing")), QString(), QStringLiteral("预览字幕示例"),
       QStringLiteral("preview.png")},
  };
  App app;
  app.open_url = [](const QUrl&) {};
  for (const auto& c : cases) {
    QString text;
    QString target;
    app.preview_job()->renderer = [&](const QString& out_png, const QString& sample, const QSize&,
                                      const QString&, const QString&, const SubtitleStyle&) {
      text = sample;
      target = out_png;
    };
    app.input_row()->input_entry->setText(c.input);
    app.output_row()->output_entry->setText(c.output);
    QSignalSpy done(app.preview_job(), &PreviewJob::finished);
    app.style_panel()->preview_button->click();
    QVERIFY(done.wait(5000));
    QCOMPARE(text, c.text);
    QCOMPARE(QDir::fromNativeSeparators(target), c.target);
    QVERIFY(QFileInfo(c.target).dir().exists());
  }
}

void AppWindowTest::own_icon_replaces_the_window_icon() {
  TempCwd cwd;
  const QString ico = cwd.file(QStringLiteral("my_icon.ico"));
  set_window_icon(ico);
  const QList<QSize> builtin = QApplication::windowIcon().availableSizes();
  QVERIFY(!builtin.isEmpty());

  write_file(ico, "not an icon");
  set_window_icon(ico);
  QCOMPARE(QApplication::windowIcon().availableSizes(), builtin);

  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QVERIFY(image.save(ico, "ICO"));
  set_window_icon(ico);
  QCOMPARE(QApplication::windowIcon().availableSizes(), QList<QSize>{QSize(32, 32)});
}

QTEST_MAIN(AppWindowTest)
#include "app_window_test.moc"
