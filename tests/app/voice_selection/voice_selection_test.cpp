/*
 * Runs an App and checks that the voice name box, the code field and the saved configuration agree
 * after a backend change, typed input, closing the window or an answer from the voice picker. Each
 * test declares a TempCwd before its App, and a second App started in the same scope shows what
 * was remembered. The click that opens the picker blocks until the picker ends, so with_picker()
 * drives the dialog from a timer. What is kept depends on the backend: Baidu's voice is forgotten,
 * while the Volcengine, Aliyun and Tencent voices are stored.
 */
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <functional>
#include <optional>

#include "app/app_test_support.h"
#include "dialogs/volcengine_voice_dialog.h"

using namespace vq;
using namespace vq::test;

namespace {

// These must equal the entries of the backend box exactly, as they are also compared with its text
// and with ui_state.backend_display.
const QString kVolc = QStringLiteral("火山/豆包");
const QString kAliyun = QStringLiteral("阿里云");
const QString kBaidu = QStringLiteral("百度云");
const QString kTencent = QStringLiteral("腾讯云");

const QString kBeijing = QStringLiteral("zh_male_beijingxiaoye_moon_bigtts");
const QString kBeijingLabel = QStringLiteral("北京小爷｜趣味方言｜中文");
const QString kNainai = QStringLiteral("ICL_zh_female_heainainai_tob");
const QString kNainaiLabel = QStringLiteral("和蔼奶奶｜角色扮演｜中文");

QComboBox* name_box(App& app) {
  return app.synthesis_panel()->voice_row->cb_voice;
}
QLineEdit* code_field(App& app) {
  return app.synthesis_panel()->voice_code_row->voice_code_entry;
}

// Runs the change handler itself after the selection, so on return the name box, the code field
// and the saved configuration can be checked.
void choose_backend(App& app, const QString& display) {
  select_backend(app, display);
  app.on_backend_change();
}

// The user leaves the name box (tabbing on), which is when a typed voice is taken.
void type_and_leave(App& app, const QString& text) {
  name_box(app)->setEditText(text);
  // sendEvent() delivers synchronously and a made-up event needs no real focus, so callers can
  // check the outcome on the next line, even with a hidden window.
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(name_box(app), &out);
}

// The voice config.json remembers for a backend; none for Baidu.
std::optional<QString> remembered(const AppCfg& cfg, const QString& display) {
  if (display == kAliyun) return cfg.aliyun.speaker;
  if (display == kTencent) return cfg.tencent.voice_type;
  if (display == kVolc) return cfg.volcengine.voice_type;
  return std::nullopt;
}

// Points into `cfg`, so that a test can plant a voice before choosing the backend; null for a
// backend without such a field. It has to cover the same backends as remembered().
QString* configured_voice(AppCfg& cfg, const QString& display) {
  if (display == kAliyun) return &cfg.aliyun.speaker;
  if (display == kTencent) return &cfg.tencent.voice_type;
  if (display == kVolc) return &cfg.volcengine.voice_type;
  return nullptr;
}

// Finds the row by identifier, because rows move when favourites change. A failed check leaves
// just this function and marks the test as failed, while the caller carries on.
void select_voice_row(VolcengineVoiceDialog& dialog, const QString& voice_type) {
  auto* table = dialog.findChild<QTreeWidget*>(QStringLiteral("table"));
  QVERIFY(table);
  for (int i = 0; i < table->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = table->topLevelItem(i);
    if (row->text(4) == voice_type) {
      table->clearSelection();
      table->setCurrentItem(row);
      row->setSelected(true);
      return;
    }
  }
  QFAIL(qPrintable(QStringLiteral("voice not listed: ") + voice_type));
}

void press(VolcengineVoiceDialog& dialog, const char* button) {
  auto* b = dialog.findChild<QPushButton*>(QString::fromLatin1(button));
  QVERIFY(b);
  b->click();
}

// Presses "选择音色" and, once the picker shows, hands it to `drive`, which must end it.
bool with_picker(App& app, const std::function<void(VolcengineVoiceDialog&)>& drive) {
  // The click below returns only once the picker has ended, so the timer must already be running
  // and fires in the picker's event loop. The result is false when no visible picker was ever
  // found.
  bool driven = false;
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* dialog = app.findChild<VolcengineVoiceDialog*>();
    if (driven || dialog == nullptr || !dialog->isVisible()) return;
    // Set before the call, since the timer can tick again if `drive` runs an event loop; the
    // dialog is driven at most once.
    driven = true;
    drive(*dialog);
  });
  timer.start();
  app.synthesis_panel()->voice_row->voice_picker_button->click();
  return driven;
}

}  // namespace

class VoiceSelectionTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void backend_change_shows_its_remembered_voice();
  void baidu_voice_is_never_remembered();
  void voice_typed_into_the_name_box();
  void code_typed_into_the_code_field();
  void favourites_lead_the_volcengine_list();
  void picker_choice_is_applied();
  void picker_closed_without_choice_keeps_only_the_stars();
  void picker_is_only_for_volcengine();
  void picker_answer_after_a_backend_change_keeps_that_backend();
};

void VoiceSelectionTest::backend_change_shows_its_remembered_voice() {
  // `configured` goes into the configuration before the backend is chosen; `shown` and `code` are
  // what the name box and the code field must hold afterwards. For example, " 101002 " loses its
  // spaces, is shown as 通用男声(101002) and is saved back as 101002.
  const struct {
    QString backend;
    QString configured;
    QString shown;
    QString code;
  } cases[] = {
      {kAliyun, QStringLiteral("longxiaomu"), QStringLiteral("龙小木（男）"),
       QStringLiteral("longxiaomu")},
      // A speaker entered in the settings, outside the fixed list.
      {kAliyun, QStringLiteral("longwan"), QStringLiteral("longwan"), QStringLiteral("longwan")},
      {kAliyun, QString(), QStringLiteral("龙小春（女）"), QStringLiteral("longxiaochun")},
      // The default that earlier versions stored names no DashScope voice.
      {kAliyun, QStringLiteral("longxiaochu"), QStringLiteral("龙小春（女）"),
       QStringLiteral("longxiaochun")},
      {kTencent, QStringLiteral(" 101002 "), QStringLiteral("通用男声(101002)"),
       QStringLiteral("101002")},
      {kVolc, QString(), QString(), QString()},
      {kVolc, kBeijing, kBeijingLabel, kBeijing},
      {kVolc, QStringLiteral("my_cloned_voice"), QStringLiteral("my_cloned_voice"),
       QStringLiteral("my_cloned_voice")},
      {kEspeak, QString(), QStringLiteral("普通话(cmn)"), QStringLiteral("cmn")},
  };
  for (const auto& c : cases) {
    const QString tag = c.backend + u' ' + c.configured;
    // Outlives both App objects, so the second one reads what the first one saved.
    TempCwd cwd;
    {
      App app;
      if (QString* voice = configured_voice(app.cfg, c.backend)) *voice = c.configured;
      choose_backend(app, c.backend);
      QVERIFY2(name_box(app)->currentText() == c.shown, qPrintable(tag));
      QVERIFY2(code_field(app)->text() == c.code, qPrintable(tag));

      // Loaded while the app is still running: choosing a backend saves by itself, including the
      // voice it filled in.
      const AppCfg saved = AppCfg::load();
      QVERIFY2(saved.ui_state.backend_display == c.backend, qPrintable(tag));
      if (auto voice = remembered(saved, c.backend)) QVERIFY2(*voice == c.code, qPrintable(tag));
    }
    // The next start shows the same backend and voice.
    App again;
    QVERIFY2(again.synthesis_panel()->voice_row->backend_box->currentText() == c.backend,
             qPrintable(tag));
    QVERIFY2(name_box(again)->currentText() == c.shown, qPrintable(tag));
    QVERIFY2(code_field(again)->text() == c.code, qPrintable(tag));
  }
}

void VoiceSelectionTest::baidu_voice_is_never_remembered() {
  TempCwd cwd;
  {
    App app;
    choose_backend(app, kBaidu);
    type_and_leave(app, QStringLiteral("度丫丫(4)"));
    QCOMPARE(code_field(app)->text(), QStringLiteral("4"));
    // Going to another backend and back discards the typed 度丫丫(4) and returns to the default
    // 女声(0).
    choose_backend(app, kTencent);
    choose_backend(app, kBaidu);
    QCOMPARE(name_box(app)->currentText(), QStringLiteral("女声(0)"));
    QCOMPARE(code_field(app)->text(), QStringLiteral("0"));
    // Typed last, so the restart below would show it had it been saved. Only the backend itself
    // comes back.
    type_and_leave(app, QStringLiteral("男声(1)"));
  }
  App again;
  QCOMPARE(again.synthesis_panel()->voice_row->backend_box->currentText(), kBaidu);
  QCOMPARE(name_box(again)->currentText(), QStringLiteral("女声(0)"));
  QCOMPARE(code_field(again)->text(), QStringLiteral("0"));
}

void VoiceSelectionTest::voice_typed_into_the_name_box() {
  const struct {
    QString backend;
    QString code_before;  // typed into the code field first; empty: as the backend filled it
    QString typed;
    QString shown;
    QString code;
  } cases[] = {
      {kVolc, {}, kBeijing, kBeijingLabel, kBeijing},
      {kVolc, {}, kNainaiLabel, kNainaiLabel, kNainai},
      {kVolc,
       {},
       QStringLiteral(" my voice "),
       QStringLiteral(" my voice "),
       QStringLiteral("my voice")},
      // Clearing the box keeps the previous code.
      {kVolc, kBeijing, QString(), QString(), kBeijing},
      {kTencent,
       {},
       QStringLiteral("通用男声(101002)"),
       QStringLiteral("通用男声(101002)"),
       QStringLiteral("101002")},
      // No display name of the list: the code field stays and is what a run uses.
      {kTencent, {}, QStringLiteral("101002"), QStringLiteral("101002"), QStringLiteral("101004")},
      {kAliyun,
       {},
       QStringLiteral("龙小玄（男）"),
       QStringLiteral("龙小玄（男）"),
       QStringLiteral("longxiaoxuan")},
  };
  // For Volcengine, an identifier is replaced by its label, a label yields its identifier, and
  // unknown text becomes the code without its outer spaces while the box keeps it as typed.
  for (const auto& c : cases) {
    const QString tag = c.backend + QStringLiteral(" typed '") + c.typed + u'\'';
    TempCwd cwd;
    App app;
    choose_backend(app, c.backend);
    // Puts the code into the field only. The last check of the loop then shows that leaving the
    // name box saves it, even when the name is empty.
    if (!c.code_before.isEmpty()) code_field(app)->setText(c.code_before);
    type_and_leave(app, c.typed);
    QVERIFY2(name_box(app)->currentText() == c.shown, qPrintable(tag));
    QVERIFY2(code_field(app)->text() == c.code, qPrintable(tag));
    // An empty optional never equals a code, so these cases can only list backends that
    // remembered() covers.
    QVERIFY2(remembered(AppCfg::load(), c.backend) == c.code, qPrintable(tag));
  }
}

void VoiceSelectionTest::code_typed_into_the_code_field() {
  const struct {
    // Closing stores a typed code. A backend change drops it instead: 101099 gives way to 101004,
    // the default saved when Tencent was first chosen.
    bool switch_backend_first;
    QString remembered;
  } cases[] = {{false, QStringLiteral("101099")}, {true, QStringLiteral("101004")}};
  for (const auto& c : cases) {
    TempCwd cwd;
    App app;
    choose_backend(app, kTencent);
    code_field(app)->setText(QStringLiteral("101099"));
    if (c.switch_backend_first) {
      choose_backend(app, kAliyun);
      choose_backend(app, kTencent);
    } else {
      QVERIFY(app.close());  // closing saves the interface state
    }
    QCOMPARE(code_field(app)->text(), c.remembered);
    QCOMPARE(AppCfg::load().tencent.voice_type, c.remembered);
  }
}

void VoiceSelectionTest::favourites_lead_the_volcengine_list() {
  TempCwd cwd;
  App app;
  // Assigned before the backend is chosen, because that is what fills the list. A set has no
  // order, so the first two rows get theirs from sorting.
  app.volcengine_favorites = {kBeijing, kNainai};
  choose_backend(app, kVolc);
  QComboBox* box = name_box(app);
  QCOMPARE(box->count(), 37);
  // Favourites by scene, then name: 角色扮演 sorts before 趣味方言.
  QCOMPARE(box->itemText(0), kNainaiLabel);
  QCOMPARE(box->itemText(1), kBeijingLabel);
}

void VoiceSelectionTest::picker_choice_is_applied() {
  TempCwd cwd;
  App app;
  app.show();
  app.volcengine_favorites = {kBeijing};
  choose_backend(app, kVolc);
  // Stars a second voice and confirms that same voice, so one answer must update the name, the
  // code, the list order and the favourites.
  QVERIFY(with_picker(app, [](VolcengineVoiceDialog& dialog) {
    select_voice_row(dialog, kNainai);
    press(dialog, "toggle_favorite");
    press(dialog, "confirm");
  }));
  QCOMPARE(name_box(app)->currentText(), kNainaiLabel);
  QCOMPARE(code_field(app)->text(), kNainai);
  QCOMPARE(name_box(app)->itemText(0), kNainaiLabel);
  QCOMPARE(app.volcengine_favorites, (QSet<QString>{kBeijing, kNainai}));

  const AppCfg saved = AppCfg::load();
  QCOMPARE(saved.volcengine.voice_type, kNainai);
  QCOMPARE(saved.volcengine.favorite_voice_types, (QStringList{kNainai, kBeijing}));
  QCOMPARE(saved.ui_state.backend_display, kVolc);
}

void VoiceSelectionTest::picker_closed_without_choice_keeps_only_the_stars() {
  TempCwd cwd;
  App app;
  app.show();
  app.volcengine_favorites = {kBeijing};
  app.cfg.volcengine.favorite_voice_types = {kBeijing};
  choose_backend(app, kVolc);
  // Gives the app a current voice, which must survive a picker that closes without an answer.
  type_and_leave(app, kBeijing);
  // A picker closed this way returns no result, so the app has to learn of each star while the
  // picker is still open.
  QVERIFY(with_picker(app, [](VolcengineVoiceDialog& dialog) {
    select_voice_row(dialog, kNainai);
    press(dialog, "toggle_favorite");
    // The star button acts on the selected row, so the second voice must be selected before the
    // next press.
    select_voice_row(dialog, kBeijing);
    press(dialog, "toggle_favorite");
    // Each star is saved as it is set, before the picker closes.
    QCOMPARE(AppCfg::load().volcengine.favorite_voice_types, QStringList{kNainai});
    press(dialog, "close");
  }));
  QCOMPARE(app.volcengine_favorites, QSet<QString>{kNainai});
  QCOMPARE(code_field(app)->text(), kBeijing);
  const AppCfg saved = AppCfg::load();
  QCOMPARE(saved.volcengine.favorite_voice_types, QStringList{kNainai});
  QCOMPARE(saved.volcengine.voice_type, kBeijing);
  // The next picker shows them starred.
  QCOMPARE(App().volcengine_favorites, QSet<QString>{kNainai});
}

void VoiceSelectionTest::picker_is_only_for_volcengine() {
  TempCwd cwd;
  App app;
  choose_backend(app, kTencent);
  // Without a catalogue the button is off; reached anyway, the picker still says why not.
  QVERIFY(!app.synthesis_panel()->voice_row->voice_picker_button->isEnabled());
  // Created before the call, so that it is in place when the message box opens.
  MessageBoxWatcher boxes;
  app.open_voice_picker();
  QCOMPARE(boxes.seen.size(), 1);
  QCOMPARE(boxes.seen.first().title, QStringLiteral("提示"));
  QCOMPARE(
      boxes.seen.first().text,
      QStringLiteral("当前“选择音色”窗口只用于火山/豆包。其他后端可直接在音色名称里选或填写。"));
  QVERIFY(app.findChild<VolcengineVoiceDialog*>() == nullptr);
  QCOMPARE(code_field(app)->text(), QStringLiteral("101004"));
}

void VoiceSelectionTest::picker_answer_after_a_backend_change_keeps_that_backend() {
  TempCwd cwd;
  App app;
  app.show();
  choose_backend(app, kVolc);
  QVERIFY(with_picker(app, [&app](VolcengineVoiceDialog& dialog) {
    // The window stays usable: a second press brings the open picker forward.
    app.synthesis_panel()->voice_row->voice_picker_button->click();
    QCOMPARE(app.findChildren<VolcengineVoiceDialog*>().size(), 1);
    // The picker was opened for Volcengine, but its answer arrives after the app has moved on to
    // Aliyun.
    choose_backend(app, kAliyun);
    select_voice_row(dialog, kNainai);
    press(dialog, "confirm");
  }));
  QCOMPARE(app.synthesis_panel()->voice_row->backend_box->currentText(), kAliyun);
  QCOMPARE(name_box(app)->currentText(), QStringLiteral("龙小春（女）"));
  QCOMPARE(code_field(app)->text(), QStringLiteral("longxiaochun"));
  const AppCfg saved = AppCfg::load();
  // The answer is stored under Volcengine, the backend it belongs to, while the visible fields and
  // Aliyun's own speaker stay as they were.
  QCOMPARE(saved.volcengine.voice_type, kNainai);
  QCOMPARE(saved.aliyun.speaker, QStringLiteral("longxiaochun"));
  QCOMPARE(saved.ui_state.backend_display, kAliyun);
}

QTEST_MAIN(VoiceSelectionTest)
#include "voice_selection_test.moc"
