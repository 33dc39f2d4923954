/*
 * Sends drag and drop events to the main window and checks what they leave in the input field, the
 * output field and the log. A table row holds paths in which "@" stands for the temporary folder;
 * the loop resets the window, builds the mime data, lets widget_for find the widget and drop_on
 * deliver the drop, then compares all three places. One App serves all rows of that table, so the
 * reset is what keeps a row from seeing the results of the row before. A second table hands plain
 * strings to the path parser without opening a window.
 */
#include <QCheckBox>
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QWindow>
#include <QtTest>

#include "app/app_test_support.h"

using namespace Qt::StringLiterals;
using namespace vq;
using namespace vq::test;

namespace {

// Names a widget instead of pointing to it, because the table of cases is built before the App
// exists.
enum class Target { InputEntry, InputLabel, InputButton, OutputEntry, OutputCheck };

QWidget* widget_for(App& app, Target target) {
  switch (target) {
    case Target::InputEntry:
      return app.input_row()->input_entry;
    case Target::InputLabel:
      return app.input_row()->label;
    case Target::InputButton:
      return app.input_row()->choose_button;
    case Target::OutputEntry:
      return app.output_row()->output_entry;
    case Target::OutputCheck:
      return app.output_row()->open_after_check;
  }
  // Every enumerator returns above; this line gives the function a value on the remaining path.
  return nullptr;
}

// Drags `mime` over the middle of `target` and drops it there, the way the platform delivers a
// drop to the window: the window finds the widget under the point that takes drops.
void drop_on(App& app, QWidget* target, const QMimeData& mime) {
  // The events go to the App's window, so the target's centre has to be expressed in the App's
  // coordinates.
  const QPoint at = target->mapTo(&app, target->rect().center());
  // Qt chooses the receiving widget while it handles the drag enter; a drop without this event
  // first would reach no widget.
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(app.windowHandle(), &enter);
  // A failed check leaves only this helper: the drop is not sent, the test counts as failed, and
  // the caller still runs on to its next line.
  QVERIFY(enter.isAccepted());
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(app.windowHandle(), &drop);
  // Runs the queued UI work now, so that callers can read fields and log as soon as this returns.
  app._process_ui_queue();
}

}  // namespace

class FileDropTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void drop_support_is_announced();
  void drops_fill_the_rows();
  void dropped_text_is_read_as_a_path_list();
};

void FileDropTest::drop_support_is_announced() {
  TempCwd cwd;
  App app;
  app._process_ui_queue();
  // Compares the whole log, so a second line at startup would fail the test too.
  QCOMPARE(log_lines(app),
           QStringList{QStringLiteral(
               "已启用拖入（Qt）：输入区可拖 TXT/EPUB 文件或文件夹，输出区可拖文件夹。")});
}

void FileDropTest::drops_fill_the_rows() {
  TempCwd cwd;
  const QString root = cwd.path();
  for (const char* name : {"books/a.txt", "books/b.TXT", "books/c.md", "my books/x.txt"}) {
    write_file(cwd.file(QString::fromUtf8(name)), "x");
  }
  // "@" stands for the test's folder.
  const auto at_root = [&root](QString text) { return text.replace(u'@', root); };
  // The fields are expected with native separators, the log lines with the path as at_root gives
  // it. An empty text stays empty, so rows that expect an empty field need no special case.
  const auto native = [&](const QString& text) { return QDir::toNativeSeparators(at_root(text)); };

  // A suggested output is the input without its extension plus "_outputs": "@/books/a.txt" gives
  // "@/books/a_outputs", and the folder "@/books/" gives "@/books_outputs". It goes into the field
  // only when that is empty; with "/keep" there, the field stays and the suggestion appears in the
  // log.
  const struct {
    QString what;
    Target target;
    QStringList urls;
    QString text;  // dropped as plain text when no URLs are given
    QString output_before;
    QString input_after;
    QString output_after;
    QStringList log;
  } cases[] = {
      {u"three files take the first"_s,
       Target::InputEntry,
       {u"@/books/a.txt"_s, u"@/books/c.md"_s, u"@/books/b.TXT"_s},
       {},
       {},
       u"@/books/a.txt"_s,
       u"@/books/a_outputs"_s,
       {}},
      {u"upper-case extension, dropped on the row's label"_s,
       Target::InputLabel,
       {u"@/books/b.TXT"_s},
       {},
       {},
       u"@/books/b.TXT"_s,
       u"@/books/b_outputs"_s,
       {}},
      {u"folder with an empty output"_s,
       Target::InputButton,
       {u"@/books/"_s},
       {},
       {},
       u"@/books"_s,
       u"@/books_outputs"_s,
       {}},
      {u"folder with a filled output"_s,
       Target::InputEntry,
       {u"@/books"_s},
       {},
       u"/keep"_s,
       u"@/books"_s,
       u"/keep"_s,
       {u"已载入：books；默认输出建议：@/books_outputs"_s}},
      {u"file that is no TXT"_s,
       Target::InputEntry,
       {u"@/books/c.md"_s},
       {},
       {},
       {},
       {},
       {u"拖入忽略：仅支持 TXT/EPUB 文件，当前为 c.md"_s}},
      {u"missing input"_s,
       Target::InputEntry,
       {u"@/nothing.txt"_s},
       {},
       {},
       {},
       {},
       {u"拖入路径不存在：@/nothing.txt"_s}},
      {u"TXT file on the output row gives its folder"_s,
       Target::OutputCheck,
       {u"@/books/a.txt"_s},
       {},
       {},
       {},
       u"@/books"_s,
       {}},
      {u"folder on the output row"_s,
       Target::OutputEntry,
       {u"@/my books"_s},
       {},
       u"/old"_s,
       {},
       u"@/my books"_s,
       {}},
      {u"missing output folder"_s,
       Target::OutputEntry,
       {u"@/gone"_s},
       {},
       u"/old"_s,
       {},
       u"/old"_s,
       {u"拖入输出目录失败：@/gone"_s}},
      {u"text with a braced path"_s,
       Target::InputEntry,
       {},
       u"{@/my books/x.txt} @/books/a.txt"_s,
       {},
       u"@/my books/x.txt"_s,
       u"@/my books/x_outputs"_s,
       {}},
      {u"text with a quoted path"_s,
       Target::OutputEntry,
       {},
       u"\"@/my books\""_s,
       {},
       {},
       u"@/my books"_s,
       {}},
      {u"text without a path"_s,
       Target::InputEntry,
       {},
       u"  \n "_s,
       {},
       {},
       {},
       {u"未识别到有效拖入路径。"_s}},
  };

  App app;
  app.show();
  // drop_on needs the native window behind windowHandle(), which exists once the App is shown.
  QVERIFY(QTest::qWaitForWindowExposed(&app));
  for (const auto& c : cases) {
    app.input_row()->input_entry->clear();
    app.output_row()->output_entry->setText(c.output_before);
    // Cleared after the two fields, so that nothing logged while they change counts for this row.
    clear_log(app);

    // The drag events hold just a pointer to this object, so it has to live until drop_on returns.
    QMimeData mime;
    if (!c.urls.isEmpty()) {
      QList<QUrl> urls;
      for (const QString& url : c.urls) urls.append(QUrl::fromLocalFile(at_root(url)));
      mime.setUrls(urls);
    } else {
      mime.setText(at_root(c.text));
    }
    drop_on(app, widget_for(app, c.target), mime);

    QVERIFY2(app.input_row()->input_entry->text() == native(c.input_after), qPrintable(c.what));
    QVERIFY2(app.output_row()->output_entry->text() == native(c.output_after), qPrintable(c.what));
    QStringList log;
    for (const QString& line : c.log) log.append(at_root(line));
    // An empty expected list is a check as well: such a drop must log nothing.
    QVERIFY2(log_lines(app) == log, qPrintable(c.what));
  }
}

void FileDropTest::dropped_text_is_read_as_a_path_list() {
  // Blanks, tabs and line breaks separate paths; braces or quotes keep a path with blanks
  // together. One pair of braces is taken off, so "{a {b} c}" gives "a {b} c", and quotes directly
  // inside braces go too.
  const struct {
    QString data;
    QStringList paths;
  } cases[] = {
      {u""_s, {}},
      {u"   "_s, {}},
      {u"/a/x.txt /b"_s, {u"/a/x.txt"_s, u"/b"_s}},
      {u"/a/x.txt\r\n/b\t/c"_s, {u"/a/x.txt"_s, u"/b"_s, u"/c"_s}},
      {u"{/my docs/x.txt} /b"_s, {u"/my docs/x.txt"_s, u"/b"_s}},
      {u"\"/my docs/x.txt\""_s, {u"/my docs/x.txt"_s}},
      {u"{\"/my docs\"}"_s, {u"/my docs"_s}},
      {u"{}  {  }"_s, {}},
      {u"{a {b} c}"_s, {u"a {b} c"_s}},
      // Backslashes of Windows paths stay.
      {u"C:\\Users\\me\\a.txt {C:\\My Files\\b.txt}"_s,
       {u"C:\\Users\\me\\a.txt"_s, u"C:\\My Files\\b.txt"_s}},
      // No well-formed list: the whole text is one path.
      {u"{/unclosed dir"_s, {u"{/unclosed dir"_s}},
      {u"{/a}/b c"_s, {u"{/a}/b c"_s}},
  };
  for (const auto& c : cases) {
    QVERIFY2(App::_parse_drop_paths(c.data) == c.paths, qPrintable(c.data));
  }
}

QTEST_MAIN(FileDropTest)
#include "file_drop_test.moc"
