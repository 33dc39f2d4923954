/*
 * Opens the settings window on a local AppCfg and checks what typing, saving, closing, importing
 * rules and clearing the cache do to it. Results are read from the window, from the AppCfg in
 * memory and from config.json in the working folder. Every test creates its TempCwd first, so the
 * dialog finds no settings from another test and the folder outlives the dialogs on the stack.
 * Message boxes open while a click is still being handled, so a MessageBoxWatcher or
 * DialogAnswerer has to exist before that click. Fields are looked up by their visible label,
 * which makes the label texts part of what these tests depend on.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <functional>

#include "app_test_support.h"
#include "dialogs/pronunciation_tab.h"
#include "dialogs/settings_dialog.h"
#include "tts/clip_cache.h"

using namespace vq;
using namespace vq::test;

namespace {

// Presses the message box button that reads `text`.
DialogAnswerer::Answer answer_with(const QString& text) {
  // Captures the text by value, because the returned function runs after answer_with has ended.
  return [text](QDialog* d) {
    for (QAbstractButton* button : d->findChildren<QAbstractButton*>()) {
      if (button->text() == text) {
        button->click();
        // Stops at the first match: the click can close the box, so its other buttons are not
        // touched afterwards.
        return;
      }
    }
    // Marks the test as failed but leaves only this function; no button has been pressed then.
    QFAIL(qPrintable(QStringLiteral("no button ") + text));
  };
}

}  // namespace

class SettingsDialogTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void opens_with_the_stored_values();
  void save_trims_and_fills_defaults();
  void close_without_save_changes_nothing();
  void failed_save_keeps_the_window_open();
  void rules_are_checked_where_typed_and_only_usable_ones_saved();
  void rules_import_and_export_as_text();
  void cache_size_and_clearing();
  void close_with_unsaved_edits_asks_first();
  void edge_needs_no_credentials();
};

void SettingsDialogTest::opens_with_the_stored_values() {
  TempCwd cwd;
  AppCfg cfg;
  // Emptied so that the "Cluster：" row below can tell a default that is merely shown from one that
  // is stored.
  cfg.volcengine.cluster.clear();
  cfg.tencent.secret_key = QStringLiteral("tk");
  // The version belongs to the whole process and is set before the dialog is built, so that the
  // label can be checked against a known number.
  QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
  SettingsDialog dialog(nullptr, cfg);
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));

  QCOMPARE(dialog.windowTitle(), QStringLiteral("设置（云厂商密钥）"));
  const auto* version = dialog.findChild<QLabel*>(QStringLiteral("version_label"));
  QVERIFY(version);
  QCOMPARE(version->text(), QStringLiteral("Voxquill 9.8.7"));
  // Collects the titles in order, so moving a page fails the test as well as renaming one.
  QStringList tabs;
  for (int i = 0; i < dialog.tabs()->count(); ++i) tabs.append(dialog.tabs()->tabText(i));
  QCOMPARE(tabs, (QStringList{QStringLiteral("阿里云"), QStringLiteral("腾讯云"),
                              QStringLiteral("百度云"), QStringLiteral("火山/豆包"),
                              QStringLiteral("微软Edge"), QStringLiteral("读音修正")}));
  QCOMPARE(dialog.minimumSize(), dialog.maximumSize());  // not resizable
  QVERIFY(!dialog.isModal());

  // "SecretKey：" and "Secret Key：" are two different fields, told apart by the blank alone.
  const struct {
    QString label;
    QString shown;
    bool masked;
  } cases[] = {
      {QStringLiteral("DashScope API Key："), QString(), true},
      {QStringLiteral("模型 model："), QStringLiteral("cosyvoice-v1"), false},
      {QStringLiteral("SecretId："), QString(), false},
      {QStringLiteral("SecretKey："), QStringLiteral("tk"), true},
      {QStringLiteral("Secret Key："), QString(), true},
      {QStringLiteral("API Key："), QString(), false},
      {QStringLiteral("Access Token："), QString(), true},
      {QStringLiteral("Cluster："), QStringLiteral("volcano_tts"), false},
  };
  for (const auto& c : cases) {
    QLineEdit* edit = dialog.field(c.label);
    // Stops with the label's name if no such field exists, before the pointer is used.
    QVERIFY2(edit, qPrintable(c.label));
    // text() returns the real content even for a masked field, so the stored "tk" can be compared
    // directly.
    QCOMPARE(edit->text(), c.shown);
    QCOMPARE(edit->echoMode() == QLineEdit::Password, c.masked);
  }
  // Opening alone writes nothing, not even the shown cluster default.
  QVERIFY(cfg.volcengine.cluster.isEmpty());
}

void SettingsDialogTest::save_trims_and_fills_defaults() {
  TempCwd cwd;
  AppCfg cfg;
  // The test does not edit this value in the dialog; it is set to show that saving keeps the rest
  // of the configuration.
  cfg.ui_state.backend_display = QStringLiteral("腾讯云");
  SettingsDialog dialog(nullptr, cfg);
  dialog.show();

  // Typed text is trimmed first, and an empty result is then replaced by the default where there
  // is one. "\t42\t" is stored as "42", two blanks for the model become "cosyvoice-v1", and a
  // blank voice_type stays empty because it has no default.
  const struct {
    QString label;
    QString typed;
    // Reads one setting from whichever AppCfg it is given, so the same row checks both the memory
    // and the reloaded file.
    std::function<QString(const AppCfg&)> stored;
    QString expected;
  } cases[] = {
      {QStringLiteral("DashScope API Key："), QStringLiteral("  sk-1 "),
       [](const AppCfg& c) { return c.aliyun.api_key; }, QStringLiteral("sk-1")},
      {QStringLiteral("模型 model："), QStringLiteral("  "),
       [](const AppCfg& c) { return c.aliyun.model; }, QStringLiteral("cosyvoice-v1")},
      {QStringLiteral("默认发音人 speaker："), QString(),
       [](const AppCfg& c) { return c.aliyun.speaker; }, QStringLiteral("longxiaochun")},
      {QStringLiteral("Region："), QString(), [](const AppCfg& c) { return c.tencent.region; },
       QStringLiteral("ap-guangzhou")},
      {QStringLiteral("默认 VoiceType："), QString(),
       [](const AppCfg& c) { return c.tencent.voice_type; }, QStringLiteral("101004")},
      {QStringLiteral("AppID："), QStringLiteral("\t42\t"),
       [](const AppCfg& c) { return c.baidu.app_id; }, QStringLiteral("42")},
      {QStringLiteral("Cluster："), QString(), [](const AppCfg& c) { return c.volcengine.cluster; },
       QStringLiteral("volcano_tts")},
      {QStringLiteral("默认 voice_type："), QStringLiteral(" "),
       [](const AppCfg& c) { return c.volcengine.voice_type; }, QString()},
  };
  // All fields are filled before the single save, so the rows are stored together and must not
  // disturb each other.
  for (const auto& c : cases) dialog.field(c.label)->setText(c.typed);

  MessageBoxWatcher boxes;
  dialog.save_button()->click();
  QCOMPARE(boxes.seen.size(), 1);
  QCOMPARE(boxes.seen.first().title, QStringLiteral("提示"));
  // The working folder is where the file went, whatever folder holds the program.
  QCOMPARE(boxes.seen.first().text,
           QStringLiteral("设置已保存到：") +
               QDir::toNativeSeparators(
                   QFileInfo(cwd.file(QStringLiteral("config.json"))).absoluteFilePath()));
  QVERIFY(QFileInfo::exists(cwd.file(QStringLiteral("config.json"))));
  QVERIFY(dialog.isVisible());

  // Read back from the working folder, to prove that the values reached the file and not just cfg.
  const AppCfg reloaded = AppCfg::load();
  for (const auto& c : cases) {
    QCOMPARE(c.stored(cfg), c.expected);
    QCOMPARE(c.stored(reloaded), c.expected);
    // The fields are not refreshed: a field left empty keeps showing empty.
    QCOMPARE(dialog.field(c.label)->text(), c.typed);
  }
  QCOMPARE(reloaded.ui_state.backend_display, QStringLiteral("腾讯云"));
}

void SettingsDialogTest::close_without_save_changes_nothing() {
  TempCwd cwd;
  AppCfg cfg;
  const AppCfg before = cfg;
  // Created with new because WA_DeleteOnClose deletes the dialog when it closes; one on the stack
  // would be destroyed twice.
  auto* dialog = new SettingsDialog(nullptr, cfg);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
  // This label leads to volcengine.app_id; "AppID：", spelled differently, is the field for
  // baidu.app_id.
  dialog->field(QStringLiteral("APP ID："))->setText(QStringLiteral("app"));
  dialog->field(QStringLiteral("模型 model："))->clear();
  // Turns null when the dialog is destroyed, which is how the test notices that it really closed.
  QPointer<SettingsDialog> alive(dialog);
  DialogAnswerer answers({answer_with(QStringLiteral("不保存"))});
  dialog->close_button()->click();
  // Waits with the event loop running, since WA_DeleteOnClose deletes the dialog later and not
  // inside the click.
  QVERIFY(QTest::qWaitFor([&] { return alive.isNull(); }, 2000));
  QCOMPARE(answers.titles, QStringList{QStringLiteral("提示")});
  QVERIFY(cfg == before);
  QVERIFY(!QFile::exists(cwd.file(QStringLiteral("config.json"))));
}

void SettingsDialogTest::close_with_unsaved_edits_asks_first() {
  TempCwd cwd;
  AppCfg cfg;
  auto* dialog = new SettingsDialog(nullptr, cfg);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
  QPointer<SettingsDialog> alive(dialog);
  // A field retyped as it was is no edit.
  dialog->field(QStringLiteral("Region："))->setText(QStringLiteral("ap-guangzhou "));
  // The retyped region ends in a blank that saving would trim, so it counts as unchanged.
  QVERIFY(!dialog->has_unsaved_edits());
  dialog->field(QStringLiteral("APP ID："))->setText(QStringLiteral("app-7"));
  // Edits a rule as well as a field, so that saving from the question has to store both pages.
  dialog->pronunciation_tab()->add_row({QStringLiteral("乐队"), QStringLiteral("月队"), false});
  QVERIFY(dialog->has_unsaved_edits());
  {
    QString question;
    // Takes the text before pressing the button, while the box is sure to exist, then leaves the
    // click to the function from answer_with.
    DialogAnswerer cancel({[&question](QDialog* d) {
      auto* box = qobject_cast<QMessageBox*>(d);
      question = box->text();
      answer_with(QStringLiteral("取消"))(d);
    }});
    // Esc leaves the dialog the same way as 关闭.
    QTest::keyClick(dialog, Qt::Key_Escape);
    // Keeps processing events until the one question has been answered.
    QTRY_COMPARE(cancel.titles.size(), 1);
    QCOMPARE(question, QStringLiteral("设置已修改，关闭前要保存吗？"));
  }
  // Checks the pointer first; after "取消" the dialog must still exist and be on screen.
  QVERIFY(alive && dialog->isVisible());
  QVERIFY(!QFile::exists(cwd.file(QStringLiteral("config.json"))));

  // The first answerer ended with its block, so this one alone answers the second question.
  DialogAnswerer save({answer_with(QStringLiteral("保存"))});
  dialog->close_button()->click();
  QVERIFY(QTest::qWaitFor([&] { return alive.isNull(); }, 2000));
  const AppCfg saved = AppCfg::load();
  QCOMPARE(saved.volcengine.app_id, QStringLiteral("app-7"));
  QCOMPARE(saved.pronunciations.size(), 1);
  // Saving from the question updates the caller's AppCfg as well as the file.
  QCOMPARE(cfg.volcengine.app_id, QStringLiteral("app-7"));
}

void SettingsDialogTest::failed_save_keeps_the_window_open() {
  TempCwd cwd;
  // A folder where config.json should be: no user can replace it with a file.
  QVERIFY(QDir(cwd.path()).mkdir(QStringLiteral("config.json")));
  AppCfg cfg;
  SettingsDialog dialog(nullptr, cfg);
  dialog.show();
  dialog.field(QStringLiteral("APP ID："))->setText(QStringLiteral(" app "));
  MessageBoxWatcher boxes;
  dialog.save_button()->click();
  // The box that reports a successful save must not appear.
  QVERIFY(boxes.seen.isEmpty());
  QVERIFY(dialog.isVisible());
  QCOMPARE(cfg.volcengine.app_id, QStringLiteral("app"));  // kept in memory for this session
}

namespace {

// Column 0 is the original text, column 1 its replacement, column 2 a check box for regular
// expressions. The row must already have its items, as item() returns null otherwise. The three
// cells change one after another, so the problem label is worth reading only after this returns.
void type_rule(QTableWidget* table, int row, const QString& from, const QString& to, bool regex) {
  table->item(row, 0)->setText(from);
  table->item(row, 1)->setText(to);
  table->item(row, 2)->setCheckState(regex ? Qt::Checked : Qt::Unchecked);
}

}  // namespace

void SettingsDialogTest::rules_are_checked_where_typed_and_only_usable_ones_saved() {
  TempCwd cwd;
  AppCfg cfg;
  cfg.pronunciations = {{QStringLiteral("重庆"), QStringLiteral("崇庆"), false}};
  SettingsDialog dialog(nullptr, cfg);
  dialog.show();
  PronunciationTab* tab = dialog.pronunciation_tab();
  QTableWidget* table = tab->table();
  QCOMPARE(table->rowCount(), 1);
  QCOMPARE(table->item(0, 0)->text(), QStringLiteral("重庆"));

  // Adds the row with index 1, which the loop retypes for each case; messages count rows from 1
  // and call it "第 2 行".
  tab->add_button()->click();
  tab->add_button()->click();  // a row left empty is no rule
  QCOMPARE(table->rowCount(), 3);
  // The texts are beginnings, compared with startsWith: the first one stops just before a position
  // inside the pattern. "a*" is a valid pattern and is refused for another reason, because it can
  // match empty text.
  const struct {
    QString from;
    bool regex;
    QString reason;  // shown at once; empty: none
  } cases[] = {
      // The reason in Chinese first, the library's own words after it.
      {QStringLiteral("(\\d+号"), true,
       QStringLiteral("第 2 行：正则表达式无效：缺少右括号“)”（第 ")},
      {QStringLiteral("号+*"), true,
       QStringLiteral("第 2 行：正则表达式无效：量词（* + ? {n}）前面没有可重复的内容")},
      {QString(), false, QStringLiteral("第 2 行：原文为空")},
      {QStringLiteral("a*"), true, QStringLiteral("第 2 行：正则表达式会匹配空文本")},
  };
  MessageBoxWatcher boxes;
  for (const auto& c : cases) {
    type_rule(table, 1, c.from, QStringLiteral("号"), c.regex);
    QVERIFY2(tab->problem_label()->text().startsWith(c.reason),
             qPrintable(tab->problem_label()->text()));
    // Only patterns that fail to compile carry the library's own words; an empty original or a
    // match on empty text has none to quote.
    if (c.reason.contains(QStringLiteral("无效"))) {
      QVERIFY2(tab->problem_label()->text().contains(QStringLiteral("。PCRE：")),
               qPrintable(tab->problem_label()->text()));
    }
    // A refused save shows no box, writes no file and leaves the rules page in front, where the
    // reason can be read.
    dialog.save_button()->click();
    QVERIFY(boxes.seen.isEmpty());
    QVERIFY(!QFile::exists(cwd.file(QStringLiteral("config.json"))));
    QCOMPARE(dialog.tabs()->currentWidget(), tab);
  }
  // None of the refused rules may have reached the configuration in memory.
  QCOMPARE(cfg.pronunciations.size(), 1);

  // Repairs the same row, which must clear the message and let the next save through.
  type_rule(table, 1, QStringLiteral("(\\d+)号"), QStringLiteral("\\1 hao"), true);
  QCOMPARE(tab->problem_label()->text(), QString());
  dialog.save_button()->click();
  // The watcher has been counting since before the loop, so this is the only box of all the saves
  // so far.
  QCOMPARE(boxes.seen.size(), 1);
  // Two rules from three rows: the row left empty is skipped without a complaint.
  const QList<PronunciationRule> expected = {
      {QStringLiteral("重庆"), QStringLiteral("崇庆"), false},
      {QStringLiteral("(\\d+)号"), QStringLiteral("\\1 hao"), true}};
  QCOMPARE(cfg.pronunciations, expected);
  QCOMPARE(AppCfg::load(cwd.file(QStringLiteral("config.json"))).pronunciations, expected);

  table->selectRow(0);
  tab->delete_button()->click();
  dialog.save_button()->click();
  // After the first row is deleted and saved, only the second rule may be left in the file.
  QCOMPARE(AppCfg::load(cwd.file(QStringLiteral("config.json"))).pronunciations, expected.mid(1));
}

void SettingsDialogTest::rules_import_and_export_as_text() {
  TempCwd cwd;
  AppCfg cfg;
  cfg.pronunciations = {{QStringLiteral("重庆"), QStringLiteral("崇庆"), false},
                        {QStringLiteral("第(\\d+)章"), QStringLiteral("第\\1张"), true}};
  SettingsDialog first(nullptr, cfg);
  const QString path = cwd.file(QStringLiteral("规则.txt"));
  QVERIFY(first.pronunciation_tab()->export_to(path));

  // A separate, default configuration, so that the rules found in the second dialog can only come
  // from the imported file.
  AppCfg other;
  SettingsDialog second(nullptr, other);
  PronunciationTab* tab = second.pronunciation_tab();
  QVERIFY(tab->import_from(path));
  // The round trip has to keep the regex flag and the "\1" in the replacement, not just the plain
  // words.
  QCOMPARE(tab->rules().value(), cfg.pronunciations);
  QCOMPARE(tab->notice_label()->text(), QStringLiteral("新增 2 条，跳过重复 0 条"));
  // Importing the same rules again adds none; a new one among them is added.
  QVERIFY(tab->import_from(path));
  QCOMPARE(tab->rules().value(), cfg.pronunciations);
  QCOMPARE(tab->notice_label()->text(), QStringLiteral("新增 0 条，跳过重复 2 条"));
  // The first line is already in the table, the second is new, and the third repeats the line just
  // added: 1 added, 2 skipped, and 2 + 1 = 3 rows.
  write_file(cwd.file(QStringLiteral("多.txt")), "重庆=崇庆\n乐队=月队\n乐队=月队\n");
  QVERIFY(tab->import_from(cwd.file(QStringLiteral("多.txt"))));
  QCOMPARE(tab->notice_label()->text(), QStringLiteral("新增 1 条，跳过重复 2 条"));
  QCOMPARE(tab->table()->rowCount(), 3);
  // Exporting says where the file went.
  const QString again = cwd.file(QStringLiteral("导出.txt"));
  QVERIFY(tab->export_to(again));
  QCOMPARE(tab->notice_label()->text(),
           QStringLiteral("已导出 3 条规则到：") + QDir::toNativeSeparators(again));
  // Takes 乐队 out again, so that the first line of the bad file below would count as new.
  tab->table()->removeRow(2);

  write_file(cwd.file(QStringLiteral("坏.txt")), "乐队=月队\n没有等号\n");
  QVERIFY(!tab->import_from(cwd.file(QStringLiteral("坏.txt"))));
  QVERIFY2(tab->problem_label()->text().contains(QStringLiteral("第 2 行缺少")),
           qPrintable(tab->problem_label()->text()));
  QCOMPARE(tab->table()->rowCount(), 2);  // nothing of a bad file is taken
}

void SettingsDialogTest::cache_size_and_clearing() {
  TempCwd cwd;
  ClipCache cache(ClipCache::default_dir());
  // Starts from an empty cache, since clips left there would add to the 3000 bytes expected below.
  cache.clear();
  const QByteArray key = ClipCache::make_key(QStringLiteral("espeak"), {}, QStringLiteral("一"));
  // Stored before the dialog is built, so that its label already counts this clip.
  cache.put(key, QByteArray(3000, 'x'));
  AppCfg cfg;
  SettingsDialog dialog(nullptr, cfg);
  // Uses the program's own size formatting, so the test does not depend on how 3000 bytes are
  // written.
  QVERIFY2(dialog.cache_label()->text().contains(cache_size_text(3000)),
           qPrintable(dialog.cache_label()->text()));
  QCOMPARE(dialog.clear_cache_button()->text(), QStringLiteral("清除缓存"));
  // It asks first, naming what would go; "No" keeps every clip.
  QString question;
  // Builds an answer that notes the question and then presses the given standard button. The
  // button is copied, but question is held by reference and so has to outlive the answerers.
  const auto noting = [&question](QMessageBox::StandardButton button) {
    return [&question, button](QDialog* d) {
      auto* box = qobject_cast<QMessageBox*>(d);
      QVERIFY(box);
      question = box->text();
      box->button(button)->click();
    };
  };
  {
    DialogAnswerer no({noting(QMessageBox::No)});
    dialog.clear_cache_button()->click();
    QCOMPARE(no.titles, QStringList{QStringLiteral("提示")});
  }
  QVERIFY2(question.contains(cache_size_text(3000)), qPrintable(question));
  // The clip must survive a "No".
  QVERIFY(cache.get(key));
  {
    DialogAnswerer yes({noting(QMessageBox::Yes)});
    dialog.clear_cache_button()->click();
  }
  // Asks the cache itself, so a label that merely shows zero would not be enough.
  QVERIFY(!cache.get(key));
  // The open dialog has to show the new size without being reopened.
  QVERIFY2(dialog.cache_label()->text().contains(cache_size_text(0)),
           qPrintable(dialog.cache_label()->text()));
}

void SettingsDialogTest::edge_needs_no_credentials() {
  TempCwd cwd;
  AppCfg cfg;
  SettingsDialog dialog(nullptr, cfg);
  QTabWidget* tabs = dialog.tabs();
  // Finds the page by its title and not by a fixed index; -1 means there is none and stops the
  // test before widget() is called.
  int edge = -1;
  for (int i = 0; i < tabs->count(); ++i) {
    if (tabs->tabText(i) == QStringLiteral("微软Edge")) edge = i;
  }
  QVERIFY(edge >= 0);
  QStringList texts;
  for (const QLabel* label : tabs->widget(edge)->findChildren<QLabel*>())
    texts.append(label->text());
  // The labels are joined so that the hint may stand in any of them, and a failure prints them
  // all.
  QVERIFY2(texts.join(u'|').contains(QStringLiteral("无需密钥")), qPrintable(texts.join(u'|')));
  QLineEdit* voice = dialog.field(QStringLiteral("默认音色 voice："));
  QCOMPARE(voice->text(), QStringLiteral("zh-CN-XiaoxiaoNeural"));
  voice->setText(QStringLiteral("zh-CN-YunxiNeural"));
  // Present because a successful save shows a box, also when _save() is called directly.
  MessageBoxWatcher boxes;
  QVERIFY(dialog._save());
  QCOMPARE(AppCfg::load().edge.voice, QStringLiteral("zh-CN-YunxiNeural"));
}

QTEST_MAIN(SettingsDialogTest)
#include "settings_dialog_test.moc"
