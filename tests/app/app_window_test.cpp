/*
 * Drives the real main window through its own widgets and checks what comes out of them. A test
 * sets fields or presses buttons, then reads the result back from the widgets, from the
 * RunSnapshot that _snapshot_ui() returns, or from the config.json in the test's temporary working
 * directory. Persistence is tested by closing one App and building another in the same directory.
 * Dialogs that block their caller are answered by timers set up before the call that opens them.
 * The slots share one QApplication, so what they set on it, such as the window icon or a
 * translation, carries over to the slots after them.
 */
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>

#include "app_test_support.h"
#include "batch/say.h"
#include "common/value_reading.h"
#include "dialogs/edge_voice_dialog.h"
#include "dialogs/volcengine_voice_dialog.h"
#include "main_window/audiobook_panel.h"
#include "main_window/style_panel.h"
#include "main_window/video_panel.h"
#include "support/test_util.h"
#include "tts/clip_cache.h"
#include "widgets/app_icon.h"
#include "widgets/chinese_ui.h"
#include "widgets/color_swatch.h"
#include "widgets/loose_spin_box.h"

using namespace vq;
using namespace vq::test;

// Qt Test runs the private slots in the order they are declared here, not in the order of their
// definitions below.
class AppWindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void first_start_shows_the_initial_values();
  void saved_backend_display_is_checked();
  void whole_numbers_are_read_from_typed_text();
  void unreadable_number_field_fails_the_snapshot();
  void typed_text_survives_focus_loss_and_arrows_respect_the_range();
  void closing_saves_interface_state();
  void paths_and_video_settings_are_remembered();
  void quit_button_saves_nothing();
  void settings_close_refreshes_the_voice();
  void chosen_input_replaces_the_output();
  void choosers_fill_their_fields();
  void preset_sets_the_picture_size();
  void own_icon_replaces_the_window_icon();
  void audiobook_page_lists_chapters_and_refuses_a_broken_rule();
  void edge_is_offered_with_its_voices();
  void volcengine_list_starts_with_chinese_voices();
  // Has to stay the last slot: it installs a translation on the application and does not take it
  // out, so a test after it would meet Chinese texts in Qt's own dialogs.
  void qt_texts_are_chinese();
};

// Starts with no config.json at all. Comparing the whole snapshot with a default-built RunSnapshot
// ties the two together: changing an initial value in a widget or a default in the record alone
// makes this fail.
void AppWindowTest::first_start_shows_the_initial_values() {
  // Declared before the App so that it is destroyed after it: the window lives its whole life
  // inside the temporary directory, and the old working directory comes back only once the window
  // is gone. The other tests keep the same order.
  TempCwd cwd;
  App app;
  QCOMPARE(app.windowTitle(), QStringLiteral("Voxquill"));
  // 1030x800 where the screen has room for it and a title bar; the offscreen screen of the
  // tests is smaller, and first_size_test checks a laptop's.
  const QSize room = app.screen()->availableGeometry().size();
  // The full size needs at least 1046x840 of free room. A 1366x768 screen is wide enough but too
  // low, so there the window must come out lower than 800 instead.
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
  // Merely opening the window and taking a snapshot must not write a configuration.
  QVERIFY(!QFile::exists(cwd.file(QStringLiteral("config.json"))));
}

// A stored backend name is used only if the box offers it once the blanks around it are trimmed.
// "Edge" is not the text of an entry (that is "微软Edge(在线)"), so it falls back to "火山/豆包", just as
// an empty name does.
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
    // A new directory for each case, so a case can't read the config.json the one before it saved.
    TempCwd cwd;
    AppCfg cfg;
    cfg.ui_state.backend_display = c.stored;
    cfg.ui_state.open_after = false;
    // Saved before the App is built, because the window takes its stored state while it is being
    // constructed.
    cfg.save();
    App app;
    QCOMPARE(app.synthesis_panel()->voice_row->backend_box->currentText(), c.shown);
    // The rest of the stored state still applies when the backend name is turned down.
    QVERIFY(!app.output_row()->open_after_check->isChecked());
  }
}

// Decimals are cut towards zero, not rounded down: "12.7" gives 12 and "-3.9" gives -3, where
// rounding down would give -4. Blanks around a number are ignored but one inside it makes it
// unreadable, and 99999999999 is refused because it doesn't fit an int.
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
  // Written into the inner line edit, as typing would leave it, so the spin box gets no chance to
  // turn the text into a number first.
  limits->max_chars_spin->lineEdit()->setText(QStringLiteral("12.7"));
  limits->retry_count_spin->lineEdit()->setText(QStringLiteral("9"));
  app.video_panel()->video_w_entry->setText(QStringLiteral("7680"));
  const auto snap = app._snapshot_ui();
  QVERIFY(snap);
  // The snapshot reads what is typed; the range is checked when a run or preview starts.
  QCOMPARE(snap->max_chars, 12);
  QCOMPARE(snap->retry_count, 9);
  QCOMPARE(snap->video_w, 7680);
}

// Breaks one number field at a time and expects the whole snapshot to come back empty, then gives
// the field its upper limit and expects that number in the matching member of the snapshot.
void AppWindowTest::unreadable_number_field_fails_the_snapshot() {
  TempCwd cwd;
  App app;
  // Every number field of the table is found in the window and read into its snapshot field.
  const QList<NumberField> fields = app._number_fields();
  // Only settings that name a widget count. A setting whose widget can't be found in the window
  // makes the two numbers differ, so it can't slip through the loop below untested.
  QCOMPARE(fields.size(), std::ranges::count_if(NUMBER_SETTINGS, [](const NumberSetting& s) {
             return s.widget != nullptr;
           }));
  for (const NumberField& field : fields) {
    if (!field.setting->field) continue;  // a decimal or a percentage: checked at Start
    const QString before = field.edit->text();
    field.edit->setText(QStringLiteral("abc"));
    // The setting's key is the failure message, which tells which pass of the loop went wrong.
    QVERIFY2(!app._snapshot_ui(), field.setting->key);
    field.edit->setText(QString::number(field.setting->to));
    // setting->field is a pointer to a member of RunSnapshot; -> binds tighter than .*, so the
    // member is looked up first and then read from the snapshot.
    QCOMPARE((*app._snapshot_ui()).*field.setting->field, int(field.setting->to));
    // Puts the first text back so that the next field is tested with the others at their initial
    // values.
    field.edit->setText(before);
  }
}

void AppWindowTest::typed_text_survives_focus_loss_and_arrows_respect_the_range() {
  TempCwd cwd;
  App app;
  app.show();
  // Keyboard focus works only in a window that is really on screen, so the test waits for that
  // before it moves the focus.
  QVERIFY(QTest::qWaitForWindowExposed(&app));
  LooseSpinBox* retries = app.synthesis_panel()->limits_row->retry_count_spin;
  retries->setFocus();
  // With the old text selected, the typed 9 replaces it instead of being added to it.
  retries->lineEdit()->selectAll();
  QTest::keyClicks(retries, QStringLiteral("9"));
  QTest::keyClick(retries, Qt::Key_Return);
  // Return and the loss of focus are the two moments at which a spin box normally reworks its
  // text; the 9 has to come through both unchanged.
  app.input_row()->input_entry->setFocus();
  QCOMPARE(retries->text(), QStringLiteral("9"));

  // The arrows bring a value back into the range (the one Start checks) and stop at its ends.
  const struct {
    QString text;
    int steps;
    QString after;
  } cases[] = {
      {QStringLiteral("19"), -1, QStringLiteral("10")},
      {QStringLiteral("2"), 1, QStringLiteral("3")},
      {QStringLiteral("10"), 1, QStringLiteral("10")},
      {QStringLiteral("0"), -1, QStringLiteral("0")},
  };
  // The range is 0 to 10. From 19 one step down would be 18, still too high, so it lands on 10;
  // from 2 one step up is simply 3; at 10 and at 0 a step outwards changes nothing.
  for (const auto& c : cases) {
    retries->lineEdit()->setText(c.text);
    retries->stepBy(c.steps);
    QCOMPARE(retries->text(), c.after);
  }
}

// The first window lives in its own block, so it is closed and destroyed before the file is read
// and a second window is built from it.
void AppWindowTest::closing_saves_interface_state() {
  TempCwd cwd;
  {
    App app;
    app.show();
    select_backend(app, QStringLiteral("腾讯云"));
    // The blanks must be gone in the file. The code is stored with the service that is selected,
    // here as tencent.voice_type, and not with the interface state.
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

// Three windows follow each other in one directory. The first saves paths and video settings, the
// second finds them and is closed with a width that can't be used, and the third starts after the
// input folder and the font have been deleted.
void AppWindowTest::paths_and_video_settings_are_remembered() {
  TempCwd cwd;
  write_file(cwd.file(QStringLiteral("books/a.txt")), "x");
  write_file(cwd.file(QStringLiteral("fonts/x.ttf")), "x");
  const QString books = cwd.file(QStringLiteral("books"));
  const QString out = cwd.file(QStringLiteral("books_outputs"));
  const QString font = cwd.file(QStringLiteral("fonts/x.ttf"));
  {
    App app;
    app.show();
    app.input_row()->input_entry->setText(books);
    app.output_row()->output_entry->setText(out);
    VideoPanel* video = app.video_panel();
    video->make_video_check->setChecked(true);
    video->preset_box->setCurrentIndex(
        video->preset_box->findText(QStringLiteral("1280×720（横屏）")));
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user,
    // so the test emits it to act as one.
    Q_EMIT video->preset_box->activated(video->preset_box->currentIndex());
    video->bg_entry->setText(QStringLiteral("#203040"));
    video->fontfile_entry->setText(font);
    QVERIFY(app.close());
  }
  {
    App again;
    QCOMPARE(again.input_row()->input_entry->text(), books);
    QCOMPARE(again.output_row()->output_entry->text(), out);
    VideoPanel* video = again.video_panel();
    QVERIFY(video->make_video_check->isChecked());
    QCOMPARE(video->preset_box->currentText(), QStringLiteral("1280×720（横屏）"));
    QCOMPARE(video->bg_entry->text(), QStringLiteral("#203040"));
    // At start the swatch takes the stored colour: #203040 is red 0x20, green 0x30 and blue 0x40.
    QCOMPARE(video->color_preview->color(), QColor(0x20, 0x30, 0x40));
    QCOMPARE(video->fontfile_entry->text(), font);
    const auto snap = again._snapshot_ui();
    QCOMPARE(QSize(snap->video_w, snap->video_h), QSize(1280, 720));
    // Paths that exist are not marked (the output folder is made by the first run).
    QVERIFY(!is_marked_missing(again.input_row()->input_entry));
    QVERIFY(!is_marked_missing(video->fontfile_entry));
    QVERIFY(is_marked_missing(again.output_row()->output_entry));
    // A size Start would refuse is not remembered.
    video->video_w_entry->setText(QStringLiteral("99999"));
    // The bad width doesn't stop the window from closing; the third window shows that the stored
    // width stayed 1280.
    QVERIFY(again.close());
  }
  // Gone since: the paths are kept as they were, and marked until they are changed.
  QVERIFY(QDir(books).removeRecursively());
  QVERIFY(QFile::remove(font));
  App third;
  QCOMPARE(third.input_row()->input_entry->text(), books);
  QVERIFY(is_marked_missing(third.input_row()->input_entry));
  QVERIFY(!third.input_row()->input_entry->toolTip().isEmpty());
  QVERIFY(is_marked_missing(third.video_panel()->fontfile_entry));
  QCOMPARE(third._snapshot_ui()->video_w, 1280);
  // Any existing path takes the mark away; the temporary directory itself will do.
  third.input_row()->input_entry->setText(cwd.path());
  QVERIFY(!is_marked_missing(third.input_row()->input_entry));
}

void AppWindowTest::quit_button_saves_nothing() {
  TempCwd cwd;
  App app;
  app.show();
  int left = 0;
  // Stands in for leaving the event loop, so the click is only counted and the test program runs
  // on.
  app.leave_event_loop = [&] { ++left; };
  select_backend(app, QStringLiteral("百度云"));
  app.output_row()->open_after_check->setChecked(false);
  app.bottom_bar()->btn_quit->click();
  QCOMPARE(left, 1);
  QVERIFY(app.isVisible());  // not closed: closing would save
  QVERIFY(!QFile::exists(cwd.file(QStringLiteral("config.json"))));
}

// Changes the default voice in the settings dialog and checks that closing the dialog brings it
// into both the voice list and the code field of the window, which showed 101004 before.
void AppWindowTest::settings_close_refreshes_the_voice() {
  TempCwd cwd;
  App app;
  select_backend(app, QStringLiteral("腾讯云"));
  app.on_backend_change();
  QCOMPARE(app.synthesis_panel()->voice_code_row->voice_code_entry->text(),
           QStringLiteral("101004"));
  app.bottom_bar()->settings_button->click();
  // The click returns while the dialog is still open, so the test can work in it directly, without
  // a timer to answer it.
  SettingsDialog* settings = app.settings_dialog();
  QVERIFY(settings);
  settings->field(QStringLiteral("默认 VoiceType："))->setText(QStringLiteral("101001"));
  {
    // Alive during the save so that a message box opened by it is closed; a modal one would keep
    // click() from returning.
    MessageBoxWatcher boxes;
    settings->save_button()->click();
  }
  settings->close_button()->click();
  // The window may let go of the dialog only after close has returned, so this waits up to two
  // seconds for the pointer to become null.
  QVERIFY(QTest::qWaitFor([&] { return !app.settings_dialog(); }, 2000));
  QCOMPARE(app.synthesis_panel()->voice_row->cb_voice->currentText(),
           QStringLiteral("通用女声(101001)"));
  QCOMPARE(app.synthesis_panel()->voice_code_row->voice_code_entry->text(),
           QStringLiteral("101001"));
}

// The output folder is derived from the input: books/a.txt loses its ending and gets "_outputs",
// which gives books/a_outputs beside it. What stood in the output field is overwritten.
void AppWindowTest::chosen_input_replaces_the_output() {
  TempCwd cwd;
  App app;
  write_file(cwd.file(QStringLiteral("books/a.txt")), "x");
  app.output_row()->output_entry->setText(QStringLiteral("somewhere"));
  app._apply_chosen_input(cwd.file(QStringLiteral("books/a.txt")));
  QCOMPARE(app.input_row()->input_entry->text(), cwd.file(QStringLiteral("books/a.txt")));
  // The field may hold the platform's own separators, backslashes on Windows, while the expected
  // path uses slashes.
  QCOMPARE(QDir::fromNativeSeparators(app.output_row()->output_entry->text()),
           cwd.file(QStringLiteral("books/a_outputs")));
}

void AppWindowTest::choosers_fill_their_fields() {
  TempCwd cwd;
  write_file(cwd.file(QStringLiteral("books/a.txt")), "x");
  write_file(cwd.file(QStringLiteral("fonts/x.ttf")), "x");
  const QString books = cwd.file(QStringLiteral("books"));
  using A = DialogAnswerer;
  // Each chooser opens where its field points, and says where it opened.
  QStringList opened_at;
  // Wraps choose_path() and notes the dialog's folder first, because afterwards the selection has
  // been made and the dialog is closed.
  const auto choose_noting = [&opened_at](const QString& path) {
    return [&opened_at, path](QDialog* d) {
      opened_at.append(qobject_cast<QFileDialog*>(d)->directory().absolutePath());
      A::choose_path(path)(d);
    };
  };
  App app;
  app.output_row()->output_entry->setText(QStringLiteral("old"));
  // A file or a folder: two entries of the button's menu, neither reached by cancelling.
  const QList<QAction*> entries = app.input_row()->choose_button->menu()->actions();
  QCOMPARE(entries.size(), 2);
  QCOMPARE(entries.at(0)->text(), QStringLiteral("选择文件…"));
  QCOMPARE(entries.at(1)->text(), QStringLiteral("选择文件夹…"));
  {
    // Has to exist before trigger(), which doesn't return until the dialog is closed; the
    // answerer's timer fires inside the dialog's own event loop.
    A answers({A::choose_path(cwd.file(QStringLiteral("books/a.txt")))});
    entries.at(0)->trigger();
    // Comparing the whole list also shows that exactly one dialog was opened.
    QCOMPARE(answers.titles, QStringList{QStringLiteral("选择 TXT/EPUB 文件")});
    QCOMPARE(app.input_row()->input_entry->text(), cwd.file(QStringLiteral("books/a.txt")));
    QCOMPARE(QDir::fromNativeSeparators(app.output_row()->output_entry->text()),
             cwd.file(QStringLiteral("books/a_outputs")));
  }
  {
    A answers({choose_noting(books)});
    entries.at(1)->trigger();
    QCOMPARE(answers.titles, QStringList{QStringLiteral("选择 TXT/EPUB 文件夹")});
    QCOMPARE(opened_at.takeLast(), books);  // where the chosen file is
    QCOMPARE(app.input_row()->input_entry->text(), books);
    // A folder gets its output beside it, not inside it: books gives books_outputs.
    QCOMPARE(QDir::fromNativeSeparators(app.output_row()->output_entry->text()),
             cwd.file(QStringLiteral("books_outputs")));
  }
  {
    // One cancel is enough, and changes nothing.
    A answers({A::cancel()});
    app.pick_input_file();
    QCOMPARE(answers.titles.size(), 1);
    QCOMPARE(app.input_row()->input_entry->text(), books);
  }
  {
    // The output folder does not exist yet: the chooser opens at the nearest folder above it.
    A answers({choose_noting(cwd.file(QStringLiteral("fonts")))});
    app.pick_output();
    QCOMPARE(answers.titles, QStringList{QStringLiteral("选择输出文件夹")});
    QCOMPARE(opened_at.takeLast(), cwd.path());
    QCOMPARE(app.output_row()->output_entry->text(), cwd.file(QStringLiteral("fonts")));
  }
  {
    // The field now holds a folder that exists, so the chooser opens in that folder itself and not
    // in the one above.
    A answers({choose_noting(cwd.file(QStringLiteral("fonts")))});
    app.pick_output();
    QCOMPARE(opened_at.takeLast(), cwd.file(QStringLiteral("fonts")));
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
    // The colour is written as # and six upper-case hex digits, so 0xab becomes AB.
    QCOMPARE(app.video_panel()->bg_entry->text(), QStringLiteral("#1234AB"));
    QCOMPARE(app.video_panel()->color_preview->color(), QColor(0x12, 0x34, 0xab));
  }
  QLineEdit* outline = app.style_panel()->sub_outline_color_entry;
  {
    // Two answers for two calls: the first pick_hex() accepts orange, the second is cancelled and
    // must leave the text alone. The titles are compared between the calls, because the second
    // dialog adds one more.
    A answers({A::choose_color(QColor(0xff, 0x80, 0x00)), A::cancel()});
    app.pick_hex(outline);
    QCOMPARE(answers.titles, QStringList{QStringLiteral("选择颜色")});
    QCOMPARE(outline->text(), QStringLiteral("#FF8000"));
    app.pick_hex(outline);
    QCOMPARE(outline->text(), QStringLiteral("#FF8000"));
  }
}

// Picking a preset must fill both numbers: "1280×720（横屏）" gives a width of 1280 and a height of
// 720.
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
  // Still the initial #111111 although the field says #FFFFFF. A colour from the colour dialog or
  // from config.json does reach the swatch, as other tests here check.
  QCOMPARE(app.video_panel()->color_preview->color(), QColor(0x11, 0x11, 0x11));
}

// Goes through three states of the icon file: absent, unreadable and valid. The first two must
// give the built-in icon. Icons have no equality operator, so the lists of their sizes are
// compared.
void AppWindowTest::own_icon_replaces_the_window_icon() {
  TempCwd cwd;
  const QString ico = cwd.file(QStringLiteral("my_icon.ico"));
  set_window_icon(ico);
  const QList<QSize> builtin = QApplication::windowIcon().availableSizes();
  QVERIFY(!builtin.isEmpty());

  write_file(ico, "not an icon");
  set_window_icon(ico);
  QCOMPARE(QApplication::windowIcon().availableSizes(), builtin);

  // One 32x32 picture, so the icon must offer exactly that one size and none of the built-in ones.
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QVERIFY(image.save(ico, "ICO"));
  set_window_icon(ico);
  QCOMPARE(QApplication::windowIcon().availableSizes(), QList<QSize>{QSize(32, 32)});
}

// Follows one service through the window: its voice list, its hint, the key a run would use, the
// voice picker, and a change to another service and back.
void AppWindowTest::edge_is_offered_with_its_voices() {
  TempCwd cwd;
  App app;
  const QString edge = QStringLiteral("微软Edge(在线)");
  VoiceRow* row = app.synthesis_panel()->voice_row;
  QLineEdit* code = app.synthesis_panel()->voice_code_row->voice_code_entry;
  QVERIFY(row->backend_box->findText(edge) >= 0);
  select_backend(app, edge);
  app.on_backend_change();
  // Its voice list, Chinese voices first, with the service's default voice chosen.
  QCOMPARE(row->cb_voice->itemText(0), QStringLiteral("晓晓（女，zh-CN）"));
  QCOMPARE(code->text(), QStringLiteral("zh-CN-XiaoxiaoNeural"));
  // The items read like "晓晓（女，zh-CN）", so a Chinese voice is known by the full-width comma
  // followed by "zh-".
  const auto chinese = [row](int i) {
    return row->cb_voice->itemText(i).contains(QStringLiteral("，zh-"));
  };
  int i = 0;
  while (i < row->cb_voice->count() && chinese(i)) ++i;
  // i is now the number of Chinese voices at the head of the list. At least 8 are expected, with
  // more than 10 others after them; the loop below then makes sure no Chinese voice comes later.
  QVERIFY(i >= 8);
  QVERIFY(row->cb_voice->count() > i + 10);
  for (; i < row->cb_voice->count(); ++i) QVERIFY2(!chinese(i), "a Chinese voice after the others");
  // No credentials, and it says so where the others name theirs.
  QVERIFY(row->voice_picker_button->isEnabled());
  QVERIFY(app.synthesis_panel()->voice_code_row->note->text().contains(QStringLiteral("无需密钥")));
  const auto snap = app._snapshot_ui();
  QCOMPARE(backend_choice_for_run(*snap, app.cfg)->key, QStringLiteral("edge"));

  // The picker filters by language and gender; the choice is remembered.
  QTimer::singleShot(0, &app, [&app] {
    auto* picker = app.findChild<EdgeVoiceDialog*>();
    QVERIFY(picker);
    QCOMPARE(picker->shown_voices().first(), QStringLiteral("zh-CN-XiaoxiaoNeural"));
    picker->locale_box()->setCurrentIndex(picker->locale_box()->findData(QStringLiteral("zh-HK")));
    picker->gender_box()->setCurrentIndex(picker->gender_box()->findData(QStringLiteral("Male")));
    // Both filters apply together: zh-HK and Male leave a single voice, which is therefore the one
    // confirm() takes.
    QCOMPARE(picker->shown_voices(), QStringList{QStringLiteral("zh-HK-WanLungNeural")});
    picker->confirm();
  });
  row->voice_picker_button->click();
  QCOMPARE(code->text(), QStringLiteral("zh-HK-WanLungNeural"));
  QCOMPARE(row->cb_voice->currentText(), QStringLiteral("雲龍（男，zh-HK）"));
  // Stored as soon as it is picked, with the window still open.
  QCOMPARE(AppCfg::load().edge.voice, QStringLiteral("zh-HK-WanLungNeural"));

  // Services without a catalogue have no picker, and their own hint.
  select_backend(app, QStringLiteral("百度云"));
  app.on_backend_change();
  QVERIFY(!row->voice_picker_button->isEnabled());
  QVERIFY(app.synthesis_panel()->voice_code_row->note->text().startsWith(QStringLiteral("百度云")));
  select_backend(app, edge);
  app.on_backend_change();
  // Coming back to the service shows the remembered voice, not its default zh-CN-XiaoxiaoNeural.
  QCOMPARE(code->text(), QStringLiteral("zh-HK-WanLungNeural"));
}

// The configured voice must be selected at start, although the list is ordered with the Chinese
// voices first.
void AppWindowTest::volcengine_list_starts_with_chinese_voices() {
  TempCwd cwd;
  AppCfg cfg;
  cfg.volcengine.voice_type = QStringLiteral("zh_male_beijingxiaoye_moon_bigtts");
  cfg.save();
  App app;
  VoiceRow* row = app.synthesis_panel()->voice_row;
  QVERIFY(row->voice_picker_button->isEnabled());
  QCOMPARE(row->cb_voice->currentText(), QStringLiteral("北京小爷｜趣味方言｜中文"));
  QVERIFY(row->cb_voice->itemText(0).contains(u'中'));
  // The position where the other languages begin. If this name were missing, findText() would give
  // -1 and the loop would fail at item 0, which contains 中.
  const int first_other = row->cb_voice->findText(QStringLiteral("あけみ｜多语种｜日语"));
  for (int i = 0; i < row->cb_voice->count(); ++i) {
    // One comparison checks both halves: every item before first_other must contain 中, and none
    // from there on may.
    QCOMPARE(row->cb_voice->itemText(i).contains(u'中'), i < first_other);
  }
  // The picker opens on the configured voice.
  QTimer::singleShot(0, &app, [&app] {
    auto* picker = app.findChild<VolcengineVoiceDialog*>();
    QVERIFY(picker);
    // Confirmed without touching the list, so getting the configured code back shows that the
    // picker had it selected.
    picker->findChild<QPushButton*>(QStringLiteral("confirm"))->click();
  });
  row->voice_picker_button->click();
  QCOMPARE(app.synthesis_panel()->voice_code_row->voice_code_entry->text(),
           QStringLiteral("zh_male_beijingxiaoye_moon_bigtts"));
}

void AppWindowTest::qt_texts_are_chinese() {
  // Last of this program: the translation stays installed.
  install_chinese_ui(*QCoreApplication::instance());
  QMessageBox box(QMessageBox::Question, QStringLiteral("提示"), QStringLiteral("?"),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  for (const QMessageBox::StandardButton b :
       {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}) {
    const QString text = box.button(b)->text();
    // A text passes if it has at least one character between U+4E00 and U+9FFF, the main block of
    // Chinese characters, so the exact wording of the translation doesn't matter.
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]"))),
             qPrintable(text));
  }
  QFileDialog files(nullptr, QStringLiteral("选择"));
  // A native dialog takes its labels from the system; only Qt's own goes through the installed
  // translation.
  files.setOption(QFileDialog::DontUseNativeDialog);
  QVERIFY2(files.labelText(QFileDialog::Reject).contains(QStringLiteral("取消")),
           qPrintable(files.labelText(QFileDialog::Reject)));
  QCOMPARE(cache_size_text(0), QStringLiteral("0 字节"));
  // Counted in units of 1024 x 1024 bytes: 7654321 / 1048576 is 7.2997, shown as 7.3. With units
  // of a million it would be 7.7.
  QCOMPARE(cache_size_text(7654321), QStringLiteral("7.3 MB"));
}

// Covers the page from the chapter list, through a broken and a repaired chapter rule, to the
// settings in the snapshot and in the saved file.
void AppWindowTest::audiobook_page_lists_chapters_and_refuses_a_broken_rule() {
  TempCwd cwd;
  const QString book = cwd.file(QStringLiteral("书.txt"));
  // Gives three chapters: the sentence before the first heading forms one named after the file,
  // and each heading starts another.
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
  // The heading counts as a sentence: "第一章 起", "甲。" and "乙。" make 3.
  QCOMPARE(list->topLevelItem(1)->text(1), QStringLiteral("3"));
  QCOMPARE(list->headerItem()->text(0), QStringLiteral("章节（3 章）"));

  // A broken rule is refused where it is typed, in Chinese, and no run starts with it.
  page->chapter_pattern_entry->setText(QStringLiteral("(第"));
  // The window isn't shown in this test, so isVisible() would be false in either case;
  // isVisibleTo() asks whether the label would appear if the page did.
  QVERIFY(page->pattern_error_label->isVisibleTo(page));
  QVERIFY(page->pattern_error_label->text().contains(QStringLiteral("缺少右括号")));
  QVERIFY(!app._snapshot_ui());
  page->chapter_pattern_entry->setText(QStringLiteral("^第二章"));
  QVERIFY(!page->pattern_error_label->isVisibleTo(page));
  QVERIFY(listed.wait(5000));
  // The rule now matches only the second heading, so everything before it becomes one chapter and
  // 3 turn into 2.
  QCOMPARE(list->topLevelItemCount(), 2);

  // Every setting reaches the snapshot and config.json.
  page->m4b_check->setChecked(true);
  // The entries are chosen by position and checked by value below: index 2 stands for 128 kbps
  // here and for -16 LUFS in the loudness box, and index 1 of the read-along unit means words.
  // Reordering a box breaks this test.
  page->m4b_bitrate_box->setCurrentIndex(2);
  page->split_check->setChecked(true);
  page->read_along_check->setChecked(true);
  page->read_along_unit_box->setCurrentIndex(1);
  page->loudness_box->setCurrentIndex(2);
  page->true_peak_entry->setText(QStringLiteral("-2"));
  page->head_silence_spin->set_value(500);
  page->title_entry->setText(QStringLiteral(" 书名 "));
  const std::optional<RunSnapshot> snap = app._snapshot_ui();
  QVERIFY(snap);
  QVERIFY(snap->output_m4b && snap->split_chapters);
  QVERIFY(snap->output_read_along && snap->read_along_words);
  QCOMPARE(snap->m4b_kbps, 128);
  QCOMPARE(snap->loudness_lufs, std::optional<double>(-16.0));
  QCOMPARE(snap->true_peak_dbtp, -2.0);
  QCOMPARE(snap->head_silence_ms, 500);
  QCOMPARE(snap->chapter_pattern, QStringLiteral("^第二章"));
  // The blanks typed around the title are trimmed.
  QCOMPARE(snap->book_title, QStringLiteral("书名"));
  QVERIFY(app.close());
  const AudiobookCfg saved = AppCfg::load().audiobook;
  QVERIFY(saved.output_m4b && saved.split_chapters && saved.output_read_along);
  // The same choice has two forms: a flag, read_along_words, in the snapshot and the text "word"
  // in the configuration.
  QCOMPARE(saved.read_along_unit, QStringLiteral("word"));
  QCOMPARE(saved.loudness_lufs, std::optional<double>(-16.0));
  QCOMPARE(saved.m4b_kbps, 128);
  QCOMPARE(saved.chapter_pattern, QStringLiteral("^第二章"));
}

QTEST_MAIN(AppWindowTest)
#include "app_window_test.moc"
