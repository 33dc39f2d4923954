// The page "角色配音" and "估算费用": what is typed reaches the run and config.json, an entry
// that cannot be used is refused where it is typed, "检测角色" fills the table from the input,
// "试听" speaks with the role's voice, and the bill reaches the log without a request.
#include <QHeaderView>
#include <QLabel>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <mutex>

#include "app_test_support.h"
#include "jobs/audition_job.h"
#include "jobs/estimate_job.h"
#include "main_window/roles_panel.h"
#include "widgets/loose_spin_box.h"

using namespace vq;
using namespace vq::test;

// The slots drive the RolesPanel widgets as a user would and then look at what comes out
// elsewhere: the RunSnapshot, the saved AppCfg, the log, or the key and arguments handed to a
// replaced backend_maker.
class AppRolesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void table_reaches_the_run_and_config();
  void unusable_entry_is_refused_where_it_is_typed();
  void detect_roles_lists_and_adds_the_roles_of_the_input();
  void role_audition_speaks_with_the_roles_voice();
  void estimate_writes_the_bill_without_a_request();
};

namespace {

// Goes through the existing item, so it suits the text columns of a row the panel has already
// filled; item() is null for a cell without one. Changing the item's text also makes the table
// report a change, much as typing does.
void set_cell(QTableWidget* table, int row, int column, const QString& text) {
  table->item(row, column)->setText(text);
}

// For the columns that hold a combo box instead of an item. The result is null when the cell has
// no widget or a different kind of widget.
QComboBox* cell_box(QTableWidget* table, int row, int column) {
  return qobject_cast<QComboBox*>(table->cellWidget(row, column));
}

}  // namespace

void AppRolesTest::table_reaches_the_run_and_config() {
  TempCwd cwd;
  {
    // The first App lives in its own block, so it is closed and destroyed before the configuration
    // is loaded and a second App is built.
    App app;
    QTabWidget* tabs = app.options_tabs();
    QCOMPARE(tabs->tabText(tabs->indexOf(app.roles_panel())), QStringLiteral("角色配音"));
    RolesPanel* roles = app.roles_panel();
    roles->add_button->click();
    QCOMPARE(roles->table->rowCount(), 1);
    set_cell(roles->table, 0, RolesPanel::NameColumn, QStringLiteral("小明"));
    // The engine is chosen before the voice, because index 3 on the next line counts within the
    // voices of this engine.
    cell_box(roles->table, 0, RolesPanel::BackendColumn)->setCurrentText(QStringLiteral("百度云"));
    cell_box(roles->table, 0, RolesPanel::VoiceColumn)->setCurrentIndex(3);  // 度丫丫(4)
    set_cell(roles->table, 0, RolesPanel::RateColumn, QStringLiteral("+10%"));
    roles->speaker_names_check->setChecked(true);
    roles->quoted_dialogue_check->setChecked(true);
    roles->dialogue_backend_box->setCurrentText(QStringLiteral("离线(eSpeak)"));
    roles->dialogue_voice_box->setEditText(QStringLiteral("yue"));
    app.synthesis_panel()->limits_row->clause_pause_ms_spin->set_value(120);
    QVERIFY(!roles->problem());

    const std::optional<RunSnapshot> snap = app._snapshot_ui();
    QVERIFY(snap);
    // The snapshot holds keys, not the labels on screen: 百度云 becomes "baidu" and the fourth voice,
    // 度丫丫(4), becomes "4". The volume was left alone and arrives as "+0%".
    QCOMPARE(snap->roles, (QList<RoleVoice>{{QStringLiteral("小明"), QStringLiteral("baidu"),
                                             QStringLiteral("4"), QStringLiteral("+10%"),
                                             QStringLiteral("+0%")}}));
    // The third option was not ticked, so it must stay false beside the two that were.
    QVERIFY(snap->speaker_names && snap->quoted_dialogue && !snap->only_configured_roles);
    QCOMPARE(snap->dialogue_voice.backend, QStringLiteral("espeak"));
    QCOMPARE(snap->dialogue_voice.voice, QStringLiteral("yue"));
    QCOMPARE(snap->clause_pause_ms, 120);
    app.show();
    QVERIFY(app.close());  // closing saves the interface state
  }
  const AppCfg saved = AppCfg::load();
  QCOMPARE(saved.roles.size(), 1);
  QCOMPARE(saved.roles.first().voice, QStringLiteral("4"));
  QVERIFY(saved.role_options.speaker_names && saved.role_options.quoted_dialogue);
  QCOMPARE(saved.pauses.clause_ms, 120);
  App again;  // and the next start shows it again
  // Compares the whole list, so a field lost between the table, the file and the table again would
  // show here.
  QCOMPARE(again.roles_panel()->roles(), saved.roles);
  QCOMPARE(again.synthesis_panel()->limits_row->clause_pause_ms_spin->value(), 120);
}

void AppRolesTest::unusable_entry_is_refused_where_it_is_typed() {
  TempCwd cwd;
  App app;
  prepare_run(app, cwd, {QStringLiteral("a.txt")});
  RolesPanel* roles = app.roles_panel();
  // "Yunxi" is just a part of a voice name that this engine knows, zh-CN-YunxiNeural, and a part
  // is not accepted.
  roles->add_role({QStringLiteral("小明"), QStringLiteral("edge"), QStringLiteral("Yunxi")});
  // Rows are counted from 1 for the reader: table row 0 is "第 1 行".
  QCOMPARE(roles->problem_label->text(),
           QStringLiteral("角色配音第 1 行：微软Edge(在线) 没有音色 Yunxi"));
  // A default QBrush paints nothing, so any difference means that the cell is marked.
  QVERIFY(roles->table->item(0, RolesPanel::NameColumn)->background() != QBrush());

  // Start stops at the entry, shows its page and runs nothing.
  app.options_tabs()->setCurrentIndex(0);
  // Set up before the press, so that the box the press opens is recorded.
  MessageBoxWatcher boxes;
  app.bottom_bar()->btn_start->click();
  QTRY_COMPARE(boxes.seen.size(), 1);
  QCOMPARE(boxes.seen.first().text,
           QStringLiteral("角色配音第 1 行：微软Edge(在线) 没有音色 Yunxi"));
  // The first tab was selected before the press, so it is Start that brought the roles page to the
  // front.
  QCOMPARE(app.options_tabs()->currentWidget(), roles);
  QVERIFY(!app.runner());

  cell_box(roles->table, 0, RolesPanel::VoiceColumn)
      ->setEditText(QStringLiteral("zh-CN-YunxiNeural"));
  // The complete voice name clears the complaint at once, without another press of Start.
  QCOMPARE(roles->problem_label->text(), QString());
  // The second 小明 has a valid voice on another engine and is still refused: the name alone decides
  // what counts as a duplicate.
  roles->add_role({QStringLiteral("小明"), QStringLiteral("espeak"), QStringLiteral("cmn")});
  QCOMPARE(roles->problem().value_or(QString()), QStringLiteral("角色配音第 2 行：角色 小明 重复"));
}

void AppRolesTest::detect_roles_lists_and_adds_the_roles_of_the_input() {
  TempCwd cwd;
  App app;
  // 小明 speaks on two lines here; 小红 speaks on one here and one in b.txt, which makes 2 each over
  // the folder. "旁白。" has no colon, and "10:30 出发。" has one but is a time, so neither adds a role.
  write_file(cwd.file(QStringLiteral("in/a.txt")),
             QStringLiteral("小明：一。\n旁白。\n小红：二。\n小明：三。\n10:30 出发。\n").toUtf8());
  write_file(cwd.file(QStringLiteral("in/b.txt")), QStringLiteral("小红：四。\n").toUtf8());
  app.input_row()->input_entry->setText(cwd.file(QStringLiteral("in")));
  select_backend(app, kEspeak);
  app.on_backend_change();
  RolesPanel* roles = app.roles_panel();
  roles->add_role(
      {QStringLiteral("小红"), QStringLiteral("edge"), QStringLiteral("zh-CN-XiaoyiNeural")});
  clear_log(app);

  // The queue is drained straight after the click with no wait between, so the result must already
  // be queued when click() returns.
  roles->detect_button->click();
  app._process_ui_queue();
  QCOMPARE(log_lines(app),
           QStringList{QStringLiteral("检测到 2 个角色：小明（2 行）、小红（2 行）")});
  // 小红 was in the table before and is not added twice: one old row and one new row make 2.
  QCOMPARE(roles->table->rowCount(), 2);
  // The role already there keeps its voice; the new one starts with the run's.
  const QList<RoleVoice> table = roles->roles();
  QCOMPARE(table.at(0).voice, QStringLiteral("zh-CN-XiaoyiNeural"));
  QCOMPARE(table.at(1).name, QStringLiteral("小明"));
  QCOMPARE(table.at(1).backend, QStringLiteral("espeak"));
  QCOMPARE(table.at(1).voice, QStringLiteral("cmn"));
  // The count is filled in for the row that existed before as well as for the new one.
  QCOMPARE(roles->table->item(0, RolesPanel::LinesColumn)->text(), QStringLiteral("2"));
  QCOMPARE(roles->table->item(1, RolesPanel::LinesColumn)->text(), QStringLiteral("2"));
}

void AppRolesTest::role_audition_speaks_with_the_roles_voice() {
  TempCwd cwd;
  App app;
  select_backend(app, kEspeak);
  app.on_backend_change();
  RolesPanel* roles = app.roles_panel();
  // The role uses a different engine from the one selected for the run, so the captured key shows
  // which of the two was taken.
  roles->add_role({QStringLiteral("小明"), QStringLiteral("aliyun"), QStringLiteral("longxiaomu"),
                   QStringLiteral("+20%")});
  app.cfg.aliyun.api_key = QStringLiteral("k");
  app.cfg.aliyun.speaker = QStringLiteral("longxiaochun");  // the configured one must not win

  QString key;
  BackendArgs args;
  AuditionJob* job = app.audition_job();
  job->player = [](const QString&) {};
  // Takes the place of the real factory and keeps what it was asked for. key and args are read
  // after finished has arrived, when the maker has run.
  job->backend_maker = [&](const QString& k, const BackendArgs& a) {
    key = k;
    args = a;
    return std::make_unique<ScriptedBackend>(QList<QByteArray>{wav_of_ms(200)}, a);
  };
  QSignalSpy finished(job, &AuditionJob::finished);
  // The button speaks for the current row, so a row has to be selected first.
  roles->table->setCurrentCell(0, RolesPanel::NameColumn);
  roles->audition_button->click();
  QVERIFY(finished.wait(20000));
  QCOMPARE(key, QStringLiteral("aliyun"));
  // The role's voice travels under "speaker", the same setting that cfg.aliyun fills with
  // longxiaochun, so a wrong precedence would show up here.
  QCOMPARE(args.value(QStringLiteral("speaker")), QStringLiteral("longxiaomu"));
  QCOMPARE(args.value(QStringLiteral("rate")), QStringLiteral("+20%"));
}

void AppRolesTest::estimate_writes_the_bill_without_a_request() {
  TempCwd cwd;
  App app;
  prepare_run(app, cwd, {QStringLiteral("a.txt")});
  int made = 0;
  int spoken = 0;
  app.estimate_job()->backend_maker = [&](const QString&, const BackendArgs& args) {
    ++made;
    // Counts into the slot's own variable through a reference, so the number outlives the backend
    // object that the job owns.
    struct Counting : ScriptedBackend {
      Counting(const BackendArgs& a, int& n)
          : ScriptedBackend(QList<QByteArray>{wav_of_ms(100)}, a), n_(n) {}
      void tts_to_file(const QString& text, const QString& out) override {
        ++n_;
        ScriptedBackend::tts_to_file(text, out);
      }
      int& n_;
    };
    return std::make_unique<Counting>(args, spoken);
  };
  // Watches before the click; a spy created later could miss a job that ends quickly.
  QSignalSpy finished(app.estimate_job(), &EstimateJob::finished);
  app.bottom_bar()->estimate_button->click();
  QVERIFY(finished.wait(20000));
  app._process_ui_queue();
  const QStringList lines = log_lines(app);
  QVERIFY2(lines.contains(QStringLiteral("预计请求 离线(eSpeak)：1 句，8 字")),
           qPrintable(lines.join(u'\n')));
  QVERIFY(lines.contains(QStringLiteral("合计约 ¥0.00")));
  // An engine object is made once, but its tts_to_file is not called, so the figures come without
  // speaking the text.
  QCOMPARE(made, 1);
  QCOMPARE(spoken, 0);
}

QTEST_MAIN(AppRolesTest)
#include "app_roles_test.moc"
