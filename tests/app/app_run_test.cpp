/*
 * Drives the main window through whole runs and previews, pressing its real buttons and reading
 * back its widgets, message boxes and log. A run starts from Start, works on a BatchRunner whose
 * engine is swapped through runner_setup, and reports by messages in the UI queue, which the GUI
 * thread applies at a timed poll or when _process_ui_queue() is called. Previews go through
 * PreviewJob, whose renderer is replaced. Gates hold the background work at a known point, so that
 * Stop, Settings or a second preview arrives while it is busy. Waits therefore look for a state or
 * a log line instead of trusting a fixed delay.
 */
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QUrl>
#include <algorithm>
#include <functional>

#include "app_test_support.h"
#include "audio/launcher.h"
#include "dialogs/preview_dialog.h"
#include "jobs/preview_job.h"
#include "main_window/style_panel.h"
#include "main_window/synthesis_panel.h"
#include "main_window/video_panel.h"
#include "widgets/loose_spin_box.h"
#include "widgets/number_fields.h"

using namespace vq;
using namespace vq::test;

class AppRunTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void start_refuses_empty_fields();
  void number_fields_refuse_what_the_command_line_refuses();
  void run_reports_through_the_queue_in_order();
  void stop_ends_the_run_after_the_current_file();
  void queued_messages_drive_the_window();
  void traces_are_folded_under_their_message();
  void closing_during_a_run_ends_child_and_temporary_files();
  void failure_notice_names_the_fail_list();
  void settings_refused_during_a_run();
  void preview_runs_beside_the_window();
  void preview_takes_its_text_and_target_from_the_fields();
};

// Blank input means empty after trimming: three spaces are refused like no text at all. When both
// fields are missing, as in the second case, the input is the one named.
void AppRunTest::start_refuses_empty_fields() {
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
    // Must exist before the press. The count is checked directly after click() returns, so the box
    // has come and gone within the click.
    MessageBoxWatcher boxes;
    app.bottom_bar()->btn_start->click();
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.first().title, QStringLiteral("提示"));
    QCOMPARE(boxes.seen.first().text, c.warning);
    QVERIFY(!app.runner());
    QVERIFY(app.bottom_bar()->btn_start->isEnabled());
  }
}

void AppRunTest::number_fields_refuse_what_the_command_line_refuses() {
  // A few fields through Start and "预览第一帧": each refuses, marks the field and names it with
  // its range; a good value clears the mark and the run starts.
  const struct {
    // A function instead of a pointer, because each case builds a new App and its fields do not
    // exist yet when this table is written.
    std::function<QLineEdit*(App&)> field;
    QString typed;
    QString warning;
  } cases[] = {
      {[](App& a) { return a.synthesis_panel()->limits_row->max_chars_spin->lineEdit(); },
       QStringLiteral("abc"), QStringLiteral("每段最大字数：请输入 40–1000 的整数")},
      {[](App& a) { return a.video_panel()->video_w_entry; }, QStringLiteral("wide"),
       QStringLiteral("视频宽度：请输入 16–4096 的整数")},
      {[](App& a) { return a.synthesis_panel()->limits_row->concurrency_spin->lineEdit(); },
       QStringLiteral("99"), QStringLiteral("并发请求数：请输入 1–16 的整数")},
      {[](App& a) { return a.style_panel()->max_lines_spin->lineEdit(); }, QStringLiteral("9"),
       QStringLiteral("每屏行数：请输入 1–4 的整数")},
      {[](App& a) { return a.synthesis_panel()->limits_row->pause_ms_spin->lineEdit(); }, QString(),
       QStringLiteral("段间停顿(ms)：请输入 0–3000 的整数")},
  };
  for (const auto& c : cases) {
    TempCwd cwd;
    App app;
    prepare_run(app, cwd, {QStringLiteral("a.txt")});
    use_scripted_backend(app);
    QLineEdit* field = c.field(app);
    const QString good = field->text();
    // Written into the line edit itself, so a value such as 99 in a field for 1–16 stays as typed
    // and reaches the check.
    field->setText(c.typed);
    {
      MessageBoxWatcher boxes;
      app.bottom_bar()->btn_start->click();
      app.style_panel()->preview_button->click();
      // One notice from Start and one from the preview button, both with the same text.
      QCOMPARE(boxes.seen.size(), 2);
      for (const auto& seen : boxes.seen) {
        QCOMPARE(seen.title, QStringLiteral("提示"));
        QCOMPARE(seen.text, c.warning);
      }
    }
    QVERIFY(!app.runner());
    QVERIFY(!app.preview_running());
    QVERIFY(is_marked_refused(field));
    // The queue is polled every 80 ms, so 200 ms covers at least two polls; a line written by a
    // run that wrongly started would be in the log by then.
    QTest::qWait(200);
    QVERIFY(app.log_area()->toPlainText().isEmpty());
    QVERIFY(app.bottom_bar()->btn_start->isEnabled());
    // A refused value is not kept for the next start either.
    QVERIFY(app.close());
    const AppCfg saved = AppCfg::load();
    // Checked for each case: the 99 typed as concurrency and the 9 typed as lines per screen must
    // not turn up here in place of 4 and 2.
    QCOMPARE(saved.synthesis.concurrency, 4);
    QCOMPARE(saved.ui_state.sub_max_lines, 2);

    // A good value clears the mark, and the run starts.
    field->setText(good);
    // Setting the text clears the mark by itself, before Start is pressed again.
    QVERIFY(!is_marked_refused(field));
    app.bottom_bar()->btn_start->click();
    QVERIFY(app.runner());
    // Waits for the run to end, as the App and the folder it writes to go away at the end of this
    // pass.
    QVERIFY(wait_until_idle(app));
  }

  // Every number field of the window against letters, nothing, and the values just outside its
  // range: one notice naming the field and its range, and the field marked.
  TempCwd cwd;
  App app;
  prepare_run(app, cwd, {QStringLiteral("a.txt")});
  const QList<NumberField> fields = app._number_fields();
  // Ties the window to the table of settings: an entry in NUMBER_SETTINGS without a field of its
  // own would make the counts differ.
  QCOMPARE(fields.size(), qsizetype(std::size(NUMBER_SETTINGS)));
  for (const NumberField& field : fields) {
    const QString good = field.edit->text();
    const NumberSetting& setting = *field.setting;
    // For the concurrency field with its range 1–16 the last two values are 0 and 17.
    for (const QString& bad : {QStringLiteral("x1"), QString(), QString::number(setting.from - 1),
                               QString::number(setting.to + 1)}) {
      field.edit->setText(bad);
      // A new watcher for each value, so the count of 1 belongs to this press alone.
      MessageBoxWatcher boxes;
      app.bottom_bar()->btn_start->click();
      QCOMPARE(boxes.seen.size(), 1);
      QCOMPARE(boxes.seen.first().text, number_setting_notice(setting));
      QVERIFY2(is_marked_refused(field.edit), setting.key);
      QVERIFY(!app.runner());
    }
    // Both ends of the range are valid. They go to mark_refused_fields directly, since pressing
    // Start with a good value would begin a run.
    for (const int ok : {setting.from, setting.to}) {
      field.edit->setText(QString::number(ok));
      QVERIFY2(mark_refused_fields({field}).isEmpty(), setting.key);
    }
    // Puts the starting value back, so the next field is tried with the others as they were.
    field.edit->setText(good);
    QVERIFY(!is_marked_refused(field.edit));
  }

  // Every refused field is marked and named, in the table's order.
  app.style_panel()->box_pad_spin->lineEdit()->setText(QStringLiteral("x"));
  app.video_panel()->video_h_entry->setText(QStringLiteral("tall"));
  MessageBoxWatcher boxes;
  app.bottom_bar()->btn_start->click();
  QCOMPARE(boxes.seen.size(), 1);
  QCOMPARE(boxes.seen.first().text,
           QStringLiteral("视频高度：请输入 16–4096 的整数\n内边距(px)：请输入 0–60 的整数"));
  QVERIFY(is_marked_refused(app.video_panel()->video_h_entry));
  QVERIFY(is_marked_refused(app.style_panel()->box_pad_spin->lineEdit()));
  // A neighbour with a good value stays unmarked when others are refused.
  QVERIFY(!is_marked_refused(app.video_panel()->video_w_entry));
}

void AppRunTest::run_reports_through_the_queue_in_order() {
  TempCwd cwd;
  App app;
  // The files are named b before a, while the log expected below has a.txt as [1/2], so the run
  // orders them itself.
  prepare_run(app, cwd, {QStringLiteral("b.txt"), QStringLiteral("a.txt")});
  use_scripted_backend(app);
  QList<UiMessage> applied;
  // Records each message as the window applies it, which gives the order seen by the user and not
  // just the order of sending.
  connect(&app, &App::ui_message_applied, this, [&](const UiMessage& m) { applied.append(m); });

  app.bottom_bar()->btn_start->click();
  // A second press right away finds Start disabled.
  QVERIFY(!app.bottom_bar()->btn_start->isEnabled());
  QVERIFY(app.bottom_bar()->btn_stop->isEnabled());
  // Kept to compare with after the second press: the same pointer means that no second run
  // replaced the first.
  const auto first_runner = app.runner();
  app.bottom_bar()->btn_start->click();
  QCOMPARE(app.runner(), first_runner);

  QVERIFY(wait_until_idle(app));
  QVERIFY(!app.bottom_bar()->btn_stop->isEnabled());
  QStringList actions;
  QStringList sentence_counts;
  // Sentence counts are gathered apart because their number depends on the texts. Log and summary
  // messages are left out here and checked through the log itself.
  for (const UiMessage& m : applied) {
    if (m.action == ui_action::SENTENCE_PROGRESS) {
      sentence_counts.append(m.arg(0).toString() + u'/' + m.arg(1).toString());
    } else if (m.action != ui_action::LOG && m.action != ui_action::SUMMARY) {
      actions.append(m.action + u' ' + m.arg(0).toString());
    }
  }
  // The complete sequence for two files: the maximum comes once, before the progress, and "running
  // false" closes the list.
  QCOMPARE(actions, (QStringList{QStringLiteral("running true"), QStringLiteral("progress_max 2"),
                                 QStringLiteral("progress 1"), QStringLiteral("progress 2"),
                                 QStringLiteral("running false")}));
  QVERIFY(!sentence_counts.isEmpty());
  const auto* status = app.findChild<QLabel*>(QStringLiteral("sentence_status"));
  QVERIFY(status);
  // After the run the status keeps its last state: the second of two files with the last sentence
  // count that was sent.
  QCOMPARE(status->text(), QStringLiteral("第 2/2 个文件 · 第 ") + sentence_counts.last() + u" 句");
  QStringList lines = log_lines(app);
  QVERIFY(!lines.isEmpty());
  // The elapsed time varies, so its seconds are matched as any two digits. takeLast() also removes
  // the line from lines, which is why the failure text reads the log afresh.
  QVERIFY2(QRegularExpression(QStringLiteral("^成功 2 个，失败 0 个，未处理 0 个，用时 0:\\d\\d$"))
               .match(lines.takeLast())
               .hasMatch(),
           qPrintable(log_lines(app).join(u'\n')));
  // Whether a text's clips come from the cache depends on the tests before this one.
  lines.removeIf(
      [](const QString& line) { return line.startsWith(QStringLiteral("  · 缓存命中")); });
  // Each file says once where its subtitles' word times came from.
  const auto timing_line = [](const QString& line) {
    return QRegularExpression(QStringLiteral("^  · 字幕时间：\\d+/\\d+ 句来自服务$"))
        .match(line)
        .hasMatch();
  };
  // Counted first and then removed, because the figures within these lines may vary while there
  // must be one line per file.
  QCOMPARE(std::count_if(lines.cbegin(), lines.cend(), timing_line), 2);
  lines.removeIf(timing_line);
  QCOMPARE(lines, (QStringList{
                      QStringLiteral("使用后端：离线(eSpeak)  音色：cmn  语速：+0%  音量：+0%"),
                      QStringLiteral("[1/2] 处理：a.txt"), QStringLiteral("  ✓ 输出：a.mp3，a.srt"),
                      QStringLiteral("[2/2] 处理：b.txt"), QStringLiteral("  ✓ 输出：b.mp3，b.srt"),
                      QStringLiteral("完成！")}));
  // The bar works in thousandths of a file: 2 files give a maximum of 2000, and a finished run
  // stands at 2000.
  QCOMPARE(app.progress_bar()->maximum(), 2000);
  QCOMPARE(app.progress_bar()->value(), 2000);
  QVERIFY(QFile::exists(cwd.file(QStringLiteral("out/a.mp3"))));
}

void AppRunTest::stop_ends_the_run_after_the_current_file() {
  TempCwd cwd;
  App app;
  prepare_run(app, cwd, {QStringLiteral("a.txt"), QStringLiteral("b.txt")});
  // Shared and captured by value, so the gate lives as long as any backend on the worker side that
  // still waits on it.
  auto gate = std::make_shared<GatedBackend::Gate>();
  app.runner_setup = [gate](BatchRunner& runner) {
    runner.backend_maker = [gate](const QString&, const BackendArgs& args) {
      return std::make_unique<GatedBackend>(gate, args);
    };
  };
  app.bottom_bar()->btn_start->click();
  // Stop has to arrive while a.txt is being spoken. Pressed earlier it could end the run before
  // the first file, and the counts below would differ.
  QVERIFY(QTest::qWaitFor([&] { return gate->entered.load() > 0; }, 10000));
  app.bottom_bar()->btn_stop->click();
  // Far more permits than the short text needs, so no later request of the current file is held at
  // the gate.
  gate->open.release(100);
  QVERIFY(wait_until_idle(app));
  const QStringList lines = log_lines(app);
  QVERIFY(lines.contains(QStringLiteral("已请求停止：当前文件处理完后会自动停下。")));
  QVERIFY(lines.contains(QStringLiteral("  ✓ 输出：a.mp3，a.srt")));
  // The heading of a file is logged when it begins, so its absence shows that b.txt was not
  // started.
  QVERIFY(!lines.contains(QStringLiteral("[2/2] 处理：b.txt")));
  // One stop line, and the file never started is counted.
  QCOMPARE(lines.filter(QStringLiteral("停止。")), QStringList{QStringLiteral("已按请求停止。")});
  QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("已按请求停止。"));
  // One file done and one never begun: the second counts as unhandled, not as failed.
  QVERIFY2(lines.last().startsWith(QStringLiteral("成功 1 个，失败 0 个，未处理 1 个，用时 ")),
           qPrintable(lines.last()));
}

namespace {

// The child processes of this program still alive (Linux; empty elsewhere).
QStringList live_children() {
  QStringList pids;
  // Linux lists children by the thread that started them, so the files of all threads are read; a
  // child started from a worker would be missing from the main thread's list.
  const QString tasks = QStringLiteral("/proc/%1/task").arg(QCoreApplication::applicationPid());
  for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile children(tasks + u'/' + task + QStringLiteral("/children"));
    // A thread may end between the listing and this open, and some systems do not offer the file;
    // either way it is passed over.
    if (!children.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& pid : children.readAll().split(' ')) {
      // The list is separated by blanks and may end with one: "12 34 " splits into "12", "34" and
      // an empty piece, which is dropped.
      if (!pid.trimmed().isEmpty()) pids.append(QString::fromLatin1(pid.trimmed()));
    }
  }
  return pids;
}

// Fails on each request with the error type of a speech service, so a run over it ends with all
// its files failed.
class RefusingBackend : public BaseTTS {
 public:
  explicit RefusingBackend(const BackendArgs& args)
      : BaseTTS(QStringLiteral("RefusingBackend"), args, {}) {}
  QString name() const override { return QStringLiteral("refusing"); }
  void tts_to_file(const QString&, const QString&) override {
    throw TtsError(QStringLiteral("服务拒绝（测试）"));
  }
};

QStringList temporary_files(const QString& folder) {
  // QDir::Hidden is needed because the render's unfinished files begin with a dot and would
  // otherwise be left out on Unix. A folder that does not exist gives an empty list as well.
  return QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
}

}  // namespace

void AppRunTest::closing_during_a_run_ends_child_and_temporary_files() {
  // Closing the window and pressing "退出": each asks first; "No" leaves the run alone.
  for (const bool by_button : {false, true}) {
    TempCwd cwd;
    App app;
    app.show();
    prepare_run(app, cwd, {QStringLiteral("a.txt")});
    // A long narration, so that ffmpeg renders its video for a long while.
    app.runner_setup = [](BatchRunner& runner) {
      runner.backend_maker = [](const QString&, const BackendArgs& args) {
        // 90000 ms is a minute and a half of sound, and the video has to cover all of it.
        return std::make_unique<ScriptedBackend>(QList<QByteArray>{wav_of_ms(90000)}, args);
      };
    };
    app.video_panel()->make_video_check->setChecked(true);
    // A program that is closing opens no file manager, whatever the check box says.
    app.output_row()->open_after_check->setChecked(true);
    int opened = 0;
    app.open_url = [&opened](const QUrl&) { ++opened; };
    int left = 0;
    // Replaces leaving the event loop by a count; really leaving it would also end the loop in
    // which this slot waits.
    app.leave_event_loop = [&left] { ++left; };
    const QString out = cwd.file(QStringLiteral("out"));
    app.bottom_bar()->btn_start->click();
    // ffmpeg is rendering once the file it writes beside the video's reserved name is there.
    QVERIFY(QTest::qWaitFor(
        [&] {
          return !QDir(out)
                      .entryList({QStringLiteral(".*a_subtitled.mp4.*.part.*.part")},
                                 QDir::Files | QDir::Hidden)
                      .isEmpty();
        },
        60000));
    QVERIFY(QTest::qWaitFor([] { return running_child_processes() > 0; }, 10000));

    // Builds the handler for one question: it checks that the box is the expected one and presses
    // the given button. A QVERIFY that fails in here leaves the handler, not the slot.
    const auto answer = [](QMessageBox::StandardButton button) {
      return [button](QDialog* d) {
        auto* box = qobject_cast<QMessageBox*>(d);
        QVERIFY(box);
        QVERIFY(box->text().startsWith(QStringLiteral("正在处理中，确定要退出吗？")));
        box->button(button)->click();
      };
    };
    const auto quit = [&] {
      if (by_button) {
        app.bottom_bar()->btn_quit->click();
      } else {
        app.close();
      }
    };
    {
      // Its own block, so this answerer is gone before the one that says Yes is created and the
      // two cannot meet the same box.
      DialogAnswerer no({answer(QMessageBox::No)});
      quit();
      QTRY_COMPARE(no.titles.size(), 1);
    }
    QVERIFY(app.isVisible());
    QVERIFY(app.run_active());
    // After "No" the window, the run and the event loop must all go on as before.
    QCOMPARE(left, 0);

    DialogAnswerer yes({answer(QMessageBox::Yes)});
    quit();
    // The two ways end differently: the quit button leaves the event loop, which is counted, while
    // closing hides the window. The wait allows for the time the run needs to wind down.
    QVERIFY(QTest::qWaitFor([&] { return by_button ? left == 1 : !app.isVisible(); }, 30000));
    QVERIFY(!app.run_active());
    QCOMPARE(running_child_processes(), 0);
    // The first count is the program's own bookkeeping; this one asks the system, so a child lost
    // from the bookkeeping would still be found.
    QCOMPARE(live_children(), QStringList());
    QCOMPARE(temporary_files(out), QStringList());
    // The video was cut off halfway, so its final name must not exist.
    QVERIFY(!QFileInfo::exists(QDir(out).filePath(QStringLiteral("a_subtitled.mp4"))));
    // Leaves time for a late request to open the folder to come through the queue before the count
    // is read.
    QTest::qWait(200);
    QCOMPARE(opened, 0);
  }
}

void AppRunTest::failure_notice_names_the_fail_list() {
  TempCwd cwd;
  App app;
  app.show();
  prepare_run(app, cwd, {QStringLiteral("a.txt"), QStringLiteral("b.txt")});
  app.runner_setup = [](BatchRunner& runner) {
    runner.backend_maker = [](const QString&, const BackendArgs& args) {
      return std::make_unique<RefusingBackend>(args);
    };
  };
  // Without retries each file fails at its first attempt, which keeps the run short.
  app.synthesis_panel()->limits_row->retry_count_spin->set_value(0);
  app.bottom_bar()->btn_start->click();
  QVERIFY(wait_until_idle(app));
  // The notice may appear a little after the run is idle, so it is waited for and not read at
  // once.
  QVERIFY(QTest::qWaitFor([&] { return app.failure_notice() != nullptr; }, 5000));
  QMessageBox* notice = app.failure_notice();
  QVERIFY(notice->isVisible());
  QVERIFY(!notice->isModal());
  QVERIFY(notice->text().contains(QStringLiteral("fail_list.txt")));
  QVERIFY(notice->text().contains(
      QDir::toNativeSeparators(cwd.file(QStringLiteral("out/fail_list.txt")))));
  QVERIFY(
      log_lines(app).last().startsWith(QStringLiteral("成功 0 个，失败 2 个，未处理 0 个，用时 ")));
  // The window stays usable beside it.
  QVERIFY(app.bottom_bar()->btn_start->isEnabled());
}

void AppRunTest::queued_messages_drive_the_window() {
  TempCwd cwd;
  App app;
  clear_log(app);
  QList<QUrl> opened;
  app.open_url = [&](const QUrl& url) { opened.append(url); };
  UiQueue& q = app.ui_queue();
  _enqueue_ui(q, ui_action::PROGRESS_MAX, {7});
  _enqueue_ui(q, ui_action::PROGRESS, {3});
  // An action the window does not know is passed over, and the messages behind it are still
  // applied.
  _enqueue_ui(q, QStringLiteral("unknown"), {QStringLiteral("x")});
  log_line(q, QStringLiteral("第一行"));
  // One message with a line break becomes two lines in the log.
  log_line(q, QStringLiteral("轨迹 1\n轨迹 2"));
  _enqueue_ui(q, ui_action::OPEN_DIR, {cwd.path()});
  _enqueue_ui(q, ui_action::RUNNING, {true});
  // Everything waiting is applied at the next poll, 80 ms after the last one.
  QVERIFY(QTest::qWaitFor([&] { return q.empty(); }, 1000));
  // A maximum of 7 files shows as 7000 and 3 finished files as 3000, a thousand steps each.
  QCOMPARE(app.progress_bar()->maximum(), 7000);
  QCOMPARE(app.progress_bar()->value(), 3000);
  QCOMPARE(log_lines(app), (QStringList{QStringLiteral("第一行"), QStringLiteral("轨迹 1"),
                                        QStringLiteral("轨迹 2")}));
  QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(cwd.path())});
  QVERIFY(app.is_running());
  QVERIFY(!app.bottom_bar()->btn_start->isEnabled());
  _enqueue_ui(q, ui_action::PROGRESS_MAX, {2});
  _enqueue_ui(q, ui_action::RUNNING, {false});
  QVERIFY(QTest::qWaitFor([&] { return q.empty(); }, 1000));
  // The new maximum and the end of the run bring the bar from 3000 back to 0.
  QCOMPARE(app.progress_bar()->value(), 0);
  QVERIFY(app.bottom_bar()->btn_start->isEnabled());
  QVERIFY(!app.bottom_bar()->btn_stop->isEnabled());

  // While the service throttles, the status line says so instead of a time left.
  const auto* status = app.findChild<QLabel*>(QStringLiteral("sentence_status"));
  QVERIFY(status);
  // Sentence 3 of 10 with 5000 ms left, which the status line shows as 0:00:05 once the service no
  // longer throttles.
  _enqueue_ui(q, ui_action::SENTENCE_PROGRESS, {3, 10, qlonglong(5000)});
  _enqueue_ui(q, ui_action::THROTTLED, {true});
  app._process_ui_queue();
  // The file number is derived: the maximum is 2 and no file is finished since, so work is on file
  // 1 of 2. The sentence count stays while throttled; just the time left gives way.
  QCOMPARE(status->text(), QStringLiteral("第 1/2 个文件 · 第 3/10 句 · 服务限流，等待中…"));
  _enqueue_ui(q, ui_action::THROTTLED, {false});
  app._process_ui_queue();
  // The same sentence message is not sent again, so the time left was remembered while the
  // throttling notice stood in its place.
  QCOMPARE(status->text(), QStringLiteral("第 1/2 个文件 · 第 3/10 句 · 剩余约 0:00:05"));

  // A run that broke off ends with its summary, an empty bar and no status.
  _enqueue_ui(q, ui_action::PROGRESS, {1});
  _enqueue_ui(q, ui_action::SENTENCE_PROGRESS, {3, 10, qlonglong(5000)});
  log_line(q, QStringLiteral("运行异常：磁盘已满"));
  // With false as the second argument the summary clears the bar, which the progress message above
  // had set to one file, and empties the status line. A run that finishes leaves both as they are.
  _enqueue_ui(q, ui_action::SUMMARY,
              {QStringLiteral("成功 1 个，失败 0 个，未处理 1 个，用时 0:01"), false});
  app._process_ui_queue();
  QCOMPARE(log_lines(app).last(), QStringLiteral("成功 1 个，失败 0 个，未处理 1 个，用时 0:01"));
  QCOMPARE(app.progress_bar()->value(), 0);
  QCOMPARE(status->text(), QString());
}

void AppRunTest::traces_are_folded_under_their_message() {
  TempCwd cwd;
  App app;
  clear_log(app);
  UiQueue& q = app.ui_queue();
  log_line(q, QStringLiteral("  ✗ 第 1/1 次失败：服务拒绝"));
  // One message of two lines: both belong to the trace, so both have to fold together.
  log_line(q, QStringLiteral("追踪：vq::TtsError\n  位置：synthesize_with_srt（a.txt，第 1 次）"));
  log_line(q, QStringLiteral("  ✗ 最终失败：服务拒绝"));
  app._process_ui_queue();
  // The log keeps every line, the traces greyed and folded away until asked for.
  QCOMPARE(log_lines(app),
           (QStringList{QStringLiteral("  ✗ 第 1/1 次失败：服务拒绝"),
                        QStringLiteral("追踪：vq::TtsError"),
                        QStringLiteral("  位置：synthesize_with_srt（a.txt，第 1 次）"),
                        QStringLiteral("  ✗ 最终失败：服务拒绝")}));
  LogView* log = app.log_area();
  const QString text = log->toPlainText();
  // folded_at takes a position in the plain text, so each line is found by its beginning. The ✗
  // line is an ordinary message and must stay visible.
  const int message = static_cast<int>(text.indexOf(QStringLiteral("  ✗ 第")));
  const int trace = static_cast<int>(text.indexOf(QStringLiteral("追踪")));
  const int where = static_cast<int>(text.indexOf(QStringLiteral("  位置")));
  QCOMPARE(app.diagnostics_check()->text(), QStringLiteral("显示诊断信息"));
  QVERIFY(!app.diagnostics_check()->isChecked());
  QVERIFY(!log->folded_at(message));
  QVERIFY(log->folded_at(trace));
  QVERIFY(log->folded_at(where));
  app.diagnostics_check()->setChecked(true);
  QVERIFY(!log->folded_at(trace));
  QVERIFY(!log->folded_at(where));
  // Reads the colour from the first piece of text in the trace's block, where the grey is set as a
  // character format.
  QCOMPARE(log->document()->findBlock(trace).begin().fragment().charFormat().foreground().color(),
           QColor(0x99, 0x99, 0x99));
  // Traces that come later follow the box.
  log_line(q, QStringLiteral("追踪：vq::Error\n  位置：_run"));
  app._process_ui_queue();
  // The new trace arrives while the box is ticked and must be open at once. lastIndexOf picks the
  // newest line.
  QVERIFY(
      !log->folded_at(static_cast<int>(log->toPlainText().lastIndexOf(QStringLiteral("_run")))));
  app.diagnostics_check()->setChecked(false);
  // Unticking also folds the trace that came in while the box was ticked.
  QVERIFY(log->folded_at(static_cast<int>(log->toPlainText().lastIndexOf(QStringLiteral("_run")))));
}

void AppRunTest::settings_refused_during_a_run() {
  TempCwd cwd;
  App app;
  prepare_run(app, cwd, {QStringLiteral("a.txt")});
  // Holds the run on its first request, so it is certain to be active when the settings button is
  // pressed.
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
    // No dialog was even created; the refusal comes before that.
    QVERIFY(!app.settings_dialog());
  }
  gate->open.release(100);
  QVERIFY(wait_until_idle(app));
  // The same button works again once the run is over, and the dialog it opens leaves the window
  // usable.
  app.bottom_bar()->settings_button->click();
  QVERIFY(app.settings_dialog());
  QVERIFY(app.settings_dialog()->isVisible());
  QVERIFY(!app.settings_dialog()->isModal());
}

void AppRunTest::preview_runs_beside_the_window() {
  TempCwd cwd;
  App app;
  clear_log(app);
  QList<QUrl> opened;
  app.open_url = [&](const QUrl& url) { opened.append(url); };
  // Starts without a permit, so the renderer blocks until release() and the preview stays
  // "running" for as long as the slot needs.
  auto gate = std::make_shared<QSemaphore>();
  QString rendered_text;
  QString rendered_path;
  app.preview_job()->renderer = [&, gate](const VideoJob& job, const QString& out_png, int64_t) {
    gate->acquire();
    rendered_text = job.cues.at(0).text;
    rendered_path = out_png;
    // 90 by 160 is an upright picture, which makes a stretched display easy to notice further
    // down.
    QImage frame(90, 160, QImage::Format_RGB32);
    frame.fill(Qt::darkGreen);
    frame.save(out_png, "PNG");
  };

  app.style_panel()->preview_button->click();
  QVERIFY(app.preview_running());
  // The window keeps working meanwhile, and a second preview is turned away.
  app.style_panel()->preview_button->click();
  // Waits for the refusal while the first frame is still held, so it cannot have been logged for
  // any other reason.
  QVERIFY(QTest::qWaitFor(
      [&] { return log_lines(app).contains(QStringLiteral("预览仍在生成中，请稍候。")); }, 2000));
  // Lets the one waiting render go on; its captured text and path are read after the dialog has
  // appeared.
  gate->release();
  // The frame is shown inside the program, scaled to its dialog; nothing opens by itself.
  QVERIFY(QTest::qWaitFor([&] { return app.preview_dialog() != nullptr; }, 5000));
  PreviewDialog* dialog = app.preview_dialog();
  QVERIFY(dialog->isVisible());
  QVERIFY(!dialog->isModal());
  QCOMPARE(rendered_text, QStringLiteral("预览字幕示例"));
  QCOMPARE(rendered_path, QStringLiteral("preview.png"));
  QCOMPARE(dialog->file(), QStringLiteral("preview.png"));
  const QSize shown = dialog->shown_size();
  QVERIFY(!shown.isEmpty());
  QVERIFY(shown.width() <= dialog->picture_label->width());
  QVERIFY(shown.height() <= dialog->picture_label->height());
  // A picture of 225 by 400 gives 225 * 160 / 400 = 90 exactly. The margin of 3 allows for sizes
  // rounded to whole pixels.
  QVERIFY(std::abs(shown.width() * 160.0 / shown.height() - 90) < 3);  // its own shape
  QVERIFY(opened.isEmpty());
  dialog->open_button->click();
  // The dialog keeps the relative name, but the link is opened with the absolute path, resolved
  // against the current folder.
  QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(
                       QFileInfo(QStringLiteral("preview.png")).absoluteFilePath())});
  QVERIFY(QTest::qWaitFor(
      [&] { return log_lines(app).contains(QStringLiteral("预览已生成：preview.png")); }, 2000));

  // A failed render is logged, and the dialog keeps the last picture.
  app.output_row()->output_entry->setText(QStringLiteral("shots"));
  app.preview_job()->renderer = [](const VideoJob&, const QString&, int64_t) {
    throw RenderError(QStringLiteral("ffmpeg 退出码 1"));
  };
  app.style_panel()->preview_button->click();
  QVERIFY(QTest::qWaitFor(
      [&] { return log_lines(app).contains(QStringLiteral("预览失败：ffmpeg 退出码 1")); }, 5000));
  // The target folder is made before the renderer is called, so it exists although the render
  // failed.
  QVERIFY(QDir(cwd.file(QStringLiteral("shots"))).exists());
  QCOMPARE(app.preview_dialog()->file(), QStringLiteral("preview.png"));
  // Still the one opening from the button pressed earlier; the failed preview added none.
  QCOMPARE(opened.size(), 1);
}

void AppRunTest::preview_takes_its_text_and_target_from_the_fields() {
  TempCwd cwd;
  // The whole first cue, which the layout breaks into screens: no 40-character cut.
  const QString long_line = QStringLiteral(
      "这一行足足有四十五个字，用来检查预览字幕不再只取前四十个字的规则是否被遵守，全部都要。");
  write_file(cwd.file(QStringLiteral("in/a.txt")), long_line.toUtf8());
  write_file(cwd.file(QStringLiteral("in/b.txt")), QStringLiteral("别的文件。").toUtf8());
  // In order: no input and no output; a folder, whose first file a.txt supplies the text; a single
  // file with a nested target; and an input that does not exist, which falls back to the built-in
  // text.
  const struct {
    QString input;
    QString output;
    QString text;
    QString target;
  } cases[] = {
      {QString(), QString(), QStringLiteral("预览字幕示例"), QStringLiteral("preview.png")},
      {cwd.file(QStringLiteral("in")), QStringLiteral("shots/"), long_line,
       QStringLiteral("shots/preview.png")},
      {cwd.file(QStringLiteral("in/b.txt")), QStringLiteral("a/b"), QStringLiteral("别的文件。"),
       QStringLiteral("a/b/preview.png")},
      {cwd.file(QStringLiteral("missing")), QString(), QStringLiteral("预览字幕示例"),
       QStringLiteral("preview.png")},
  };
  App app;
  app.open_url = [](const QUrl&) {};
  // The video settings of the window reach the frame.
  app.video_panel()->set_background(VideoPanel::BackgroundKind::Image, QStringLiteral("sky.png"));
  // The second entry of the box, which the job below must carry as BackgroundFit::Blur.
  app.video_panel()->bg_fit_box->setCurrentIndex(1);
  // The blanks around the title are there to be trimmed: the job must receive "片头".
  app.video_panel()->title_card_entry->setText(QStringLiteral(" 片头 "));
  app.video_panel()->bgm_entry->setText(QStringLiteral("song.mp3"));
  for (const auto& c : cases) {
    VideoJob rendered;
    QString target;
    // Starts at a value that no frame time has, so a renderer that was not called would be
    // noticed.
    int64_t at = -1;
    // Keeps what it is given and writes no picture; the job reports that it has finished all the
    // same.
    app.preview_job()->renderer = [&](const VideoJob& job, const QString& out_png, int64_t at_ms) {
      rendered = job;
      target = out_png;
      at = at_ms;
    };
    app.input_row()->input_entry->setText(c.input);
    app.output_row()->output_entry->setText(c.output);
    QSignalSpy done(app.preview_job(), &PreviewJob::finished);
    app.style_panel()->preview_button->click();
    QVERIFY(done.wait(5000));
    // A single cue, even for the long line: the job gets the text whole.
    QCOMPARE(rendered.cues.size(), size_t(1));
    QCOMPARE(rendered.cues.at(0).text, c.text);
    // Brought to forward slashes first, so the expected paths hold on Windows too. The trailing
    // slash of "shots/" must not be doubled.
    QCOMPARE(QDir::fromNativeSeparators(target), c.target);
    // For "a/b" both levels had to be created, since neither existed.
    QVERIFY(QFileInfo(c.target).dir().exists());
    QCOMPARE(rendered.bg_image, QStringLiteral("sky.png"));
    QCOMPARE(rendered.bg_fit, BackgroundFit::Blur);
    QCOMPARE(rendered.title_card, QStringLiteral("片头"));
    QCOMPARE(at, 1000);                      // the title stands fully faded in
    QVERIFY(rendered.music.file.isEmpty());  // a still frame has no sound
  }
}

QTEST_MAIN(AppRunTest)
#include "app_run_test.moc"
