#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "app_icon.h"
#include "app_test_support.h"
#include "audiobook_panel.h"
#include "color_swatch.h"
#include "common/value_reading.h"
#include "loose_spin_box.h"
#include "style_panel.h"
#include "support/test_util.h"
#include "video_panel.h"

using namespace vq;
using namespace vq::test;

class AppWindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void first_start_shows_the_initial_values();
  void saved_backend_display_is_checked();
  void whole_numbers_are_read_from_typed_text();
  void unreadable_number_field_fails_the_snapshot();
  void typed_text_survives_focus_loss_and_arrows_respect_the_range();
  void closing_saves_interface_state();
  void quit_button_saves_nothing();
  void settings_close_refreshes_the_voice();
  void chosen_input_replaces_the_output();
  void choosers_fill_their_fields();
  void preset_sets_the_picture_size();
  void own_icon_replaces_the_window_icon();
  void audiobook_page_lists_chapters_and_refuses_a_broken_rule();
};

void AppWindowTest::first_start_shows_the_initial_values() {
  TempCwd cwd;
  App app;
  QCOMPARE(app.windowTitle(), QStringLiteral("Voxquill"));
  // 1030x800 where the screen has room for it and a title bar; the offscreen screen of the
  // tests is smaller, and first_size_test checks a laptop's.
  const QSize room = app.screen()->availableGeometry().size();
  if (room.width() >= 1030 + 16 && room.height() >= 800 + 40) {
    QCOMPARE(app.size(), QSize(1030, 800));
  } else {
    QVERIFY(app.height() < 800);
  }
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
      style->box_pad_spin->lineEdit(),      style->max_lines_spin->lineEdit(),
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

void AppWindowTest::closing_saves_interface_state() {
  TempCwd cwd;
  {
    App app;
    app.show();
    select_backend(app, QStringLiteral("腾讯云"));
    app.synthesis_panel()->voice_code_row->voice_code_entry->setText(QStringLiteral(" 101002 "));
    app.output_row()->open_after_check->setChecked(false);
    app.style_panel()->max_lines_spin->set_value(3);
    QVERIFY(app.close());
  }
  const AppCfg saved = AppCfg::load();
  QCOMPARE(saved.ui_state.backend_display, QStringLiteral("腾讯云"));
  QCOMPARE(saved.ui_state.open_after, false);
  QCOMPARE(saved.ui_state.sub_max_lines, 3);
  QCOMPARE(saved.tencent.voice_type, QStringLiteral("101002"));

  // The next start shows what was saved.
  App again;
  QCOMPARE(again.synthesis_panel()->voice_row->backend_box->currentText(),
           QStringLiteral("腾讯云"));
  QCOMPARE(again.synthesis_panel()->voice_code_row->voice_code_entry->text(),
           QStringLiteral("101002"));
  QVERIFY(!again.output_row()->open_after_check->isChecked());
  QCOMPARE(again._snapshot_ui()->sub_max_lines, 3);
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

void AppWindowTest::audiobook_page_lists_chapters_and_refuses_a_broken_rule() {
  TempCwd cwd;
  const QString book = cwd.file(QStringLiteral("书.txt"));
  write_file(book, QStringLiteral("开头一句。\n第一章 起\n甲。\n乙。\n第二章 落\n丙。").toUtf8());
  App app;
  AudiobookPanel* page = app.audiobook_panel();
  QCOMPARE(app.options_tabs()->tabText(app.options_tabs()->indexOf(page)),
           QStringLiteral("有声书"));

  // The chapters of the chosen input, with their sentence counts, before any run.
  QSignalSpy listed(page, &AudiobookPanel::chapters_listed);
  app.input_row()->input_entry->setText(book);
  QVERIFY(listed.wait(5000));
  QTreeWidget* list = page->chapter_list;
  QCOMPARE(list->topLevelItemCount(), 3);
  QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("书"));
  QCOMPARE(list->topLevelItem(1)->text(0), QStringLiteral("第一章 起"));
  QCOMPARE(list->topLevelItem(1)->text(1), QStringLiteral("3"));
  QCOMPARE(list->headerItem()->text(0), QStringLiteral("章节（3 章）"));

  // A broken rule is refused where it is typed, in Chinese, and no run starts with it.
  page->chapter_pattern_entry->setText(QStringLiteral("(第"));
  QVERIFY(page->pattern_error_label->isVisibleTo(page));
  QVERIFY(page->pattern_error_label->text().contains(QStringLiteral("缺少右括号")));
  QVERIFY(!app._snapshot_ui());
  page->chapter_pattern_entry->setText(QStringLiteral("^第二章"));
  QVERIFY(!page->pattern_error_label->isVisibleTo(page));
  QVERIFY(listed.wait(5000));
  QCOMPARE(list->topLevelItemCount(), 2);

  // Every setting reaches the snapshot and config.json.
  page->m4b_check->setChecked(true);
  page->m4b_bitrate_box->setCurrentIndex(2);
  page->split_check->setChecked(true);
  page->loudness_box->setCurrentIndex(2);
  page->true_peak_entry->setText(QStringLiteral("-2"));
  page->head_silence_spin->set_value(500);
  page->title_entry->setText(QStringLiteral(" 书名 "));
  const std::optional<RunSnapshot> snap = app._snapshot_ui();
  QVERIFY(snap);
  QVERIFY(snap->output_m4b && snap->split_chapters);
  QCOMPARE(snap->m4b_kbps, 128);
  QCOMPARE(snap->loudness_lufs, std::optional<double>(-16.0));
  QCOMPARE(snap->true_peak_dbtp, -2.0);
  QCOMPARE(snap->head_silence_ms, 500);
  QCOMPARE(snap->chapter_pattern, QStringLiteral("^第二章"));
  QCOMPARE(snap->book_title, QStringLiteral("书名"));
  QVERIFY(app.close());
  const AudiobookCfg saved = AppCfg::load().audiobook;
  QVERIFY(saved.output_m4b && saved.split_chapters);
  QCOMPARE(saved.loudness_lufs, std::optional<double>(-16.0));
  QCOMPARE(saved.m4b_kbps, 128);
  QCOMPARE(saved.chapter_pattern, QStringLiteral("^第二章"));
}

QTEST_MAIN(AppWindowTest)
#include "app_window_test.moc"
