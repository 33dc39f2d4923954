/*
 * Tests how the input field of a run is understood: which text files it stands for, which output
 * folder is suggested for it, and which sentence is taken from it for a preview or an audition.
 * The fixture builds small folders under a temporary root, and the tests mostly run tables of
 * inputs against exact results. Blank and missing inputs recur throughout, since the functions
 * answer them with an empty result or a fallback text instead of an error; the plain folder
 * listing is the one that throws.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>

#include "batch/batch_runner.h"
#include "batch/preview_text.h"
#include "support/test_util.h"

namespace vq {
namespace {

class TxtInputsTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = dir_.path(); }
  QString path(const QString& rel) const { return QDir(root_).filePath(rel); }
  // The content does not matter to the tests that use this: they look at names and places alone.
  void touch(const QString& rel) const { test::write_file(path(rel), "x"); }
  static QString native(const QString& p) { return QDir::toNativeSeparators(p); }

  QTemporaryDir dir_;
  QString root_;
};

TEST_F(TxtInputsTest, FolderListing) {
  // Not expected back are .txt, which has no stem, x.txt.bak, whose last suffix differs, notes.md,
  // and the file in the subfolder.
  for (const char* name : {"B.txt", "a.TXT", "c.txt", "notes.md", ".txt", "x.txt.bak", "ch.1.txt",
                           "\xF0\x9F\x98\x80.txt", "\xEF\xBD\x9E.txt", "sub/inner.txt"}) {
    touch(QStringLiteral("books/") + QString::fromUtf8(name));
  }
  // A folder whose name ends in .txt is no input file either.
  QDir().mkpath(path(QStringLiteral("books/dir.txt")));
  QStringList names;
  for (const QString& f : list_txt_files(path(QStringLiteral("books")))) {
    names.append(QFileInfo(f).fileName());
    EXPECT_EQ(QFileInfo(f).absolutePath(), path(QStringLiteral("books")));
  }
  // Code-point order: U+FF5E comes before U+1F600, although UTF-16 puts the surrogates first.
  EXPECT_EQ(names,
            (QStringList{QStringLiteral("a.TXT"), QStringLiteral("B.txt"), QStringLiteral("c.txt"),
                         QStringLiteral("ch.1.txt"), QString::fromUtf8("\xEF\xBD\x9E.txt"),
                         QString::fromUtf8("\xF0\x9F\x98\x80.txt")}));
  // A missing folder is an error here, while resolve_txt_inputs below answers the same with an
  // empty list.
  EXPECT_THROW(list_txt_files(path(QStringLiteral("nowhere"))), Error);
}

TEST_F(TxtInputsTest, InputResolution) {
  touch(QStringLiteral("books/a.txt"));
  touch(QStringLiteral("books/b.TXT"));
  touch(QStringLiteral("notes.doc"));
  const struct {
    QString input;
    QStringList files;
    // Unset just for blank input. A path that is missing or has the wrong type still comes back as
    // the source, trimmed, with no files beside it.
    std::optional<QString> source;
  } cases[] = {
      {QString(), {}, std::nullopt},
      {QStringLiteral("  \t "), {}, std::nullopt},
      {QStringLiteral("  ") + path(QStringLiteral("books/b.TXT")) + QStringLiteral(" "),
       {path(QStringLiteral("books/b.TXT"))},
       path(QStringLiteral("books/b.TXT"))},
      {path(QStringLiteral("notes.doc")), {}, path(QStringLiteral("notes.doc"))},
      {path(QStringLiteral("books")),
       {path(QStringLiteral("books/a.txt")), path(QStringLiteral("books/b.TXT"))},
       path(QStringLiteral("books"))},
      {path(QStringLiteral("missing")), {}, path(QStringLiteral("missing"))},
  };
  for (const auto& c : cases) {
    const TxtInputs got = resolve_txt_inputs(c.input);
    EXPECT_EQ(got.files, c.files) << c.input.toStdString();
    EXPECT_EQ(got.source, c.source) << c.input.toStdString();
  }
}

TEST_F(TxtInputsTest, OutputFolderSuggestion) {
  touch(QStringLiteral("books/a.txt"));
  touch(QStringLiteral("books/ch.1.TXT"));
  touch(QStringLiteral("books/README"));
  // A file loses its last suffix alone, so ch.1.TXT gives ch.1_outputs, and README has none to
  // lose. The slash after books/ must not lead to a folder named _outputs inside books. An input
  // that does not exist gets no suggestion.
  const struct {
    QString input;
    QString expected;
  } cases[] = {
      {path(QStringLiteral("books/a.txt")), native(path(QStringLiteral("books/a_outputs")))},
      {path(QStringLiteral("books/ch.1.TXT")), native(path(QStringLiteral("books/ch.1_outputs")))},
      {path(QStringLiteral("books/README")), native(path(QStringLiteral("books/README_outputs")))},
      {path(QStringLiteral("books")), native(path(QStringLiteral("books_outputs")))},
      {path(QStringLiteral("books/")), native(path(QStringLiteral("books_outputs")))},
      {QDir::rootPath(), native(QDir::rootPath() + QStringLiteral("_outputs"))},
      {path(QStringLiteral("missing")), QString()},
      {QStringLiteral("   "), QString()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(suggest_output_dir_from_input(c.input), c.expected) << c.input.toStdString();
  }

  // A relative input gives a relative suggestion.
  const QString old = QDir::currentPath();
  // The current folder belongs to the whole process, so it is changed just for the two calls and
  // put back before the results are checked.
  ASSERT_TRUE(QDir::setCurrent(root_));
  const QString rel_file = suggest_output_dir_from_input(QStringLiteral("books/a.txt"));
  const QString rel_dir = suggest_output_dir_from_input(QStringLiteral("books"));
  QDir::setCurrent(old);
  EXPECT_EQ(rel_file, native(QStringLiteral("books/a_outputs")));
  // No native() needed: the result has no separator in it.
  EXPECT_EQ(rel_dir, QStringLiteral("books_outputs"));
}

TEST_F(TxtInputsTest, PreviewSampleText) {
  QString long_line;
  // Each character takes two UTF-16 units, so the line has 45 characters in 90 units. Cutting at
  // 40 units instead of 40 characters would leave just 20 of them.
  for (int i = 0; i < 45; ++i) long_line += QString::fromUtf8("\xF0\xA0\x80\x80");  // U+20000
  test::write_file(path(QStringLiteral("long/a.txt")), (long_line + u'\n').toUtf8());
  // The empty first line is passed over, and the sample ends with the first sentence.
  test::write_file(path(QStringLiteral("short/b.txt")), "\n第一句。\n第二句。\n");
  // Punctuation alone gives nothing to show, so the fallback is used.
  test::write_file(path(QStringLiteral("marks/c.txt")), "。。。\n");
  const QString fallback = QStringLiteral("预览字幕示例");
  const struct {
    QString input;
    QString expected;
  } cases[] = {
      {QString(), fallback},
      {path(QStringLiteral("long")), long_line.left(80)},  // 40 characters, 80 UTF-16 units
      {path(QStringLiteral("short")), QStringLiteral("第一句。")},
      {path(QStringLiteral("marks")), fallback},
      {path(QStringLiteral("missing")), fallback},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preview_sample_text(c.input), c.expected) << c.input.toStdString();
  }
}

// "试听" speaks what the service would hear for that voice: never the role's name or a pause
// mark, and for a role one of its own lines.
TEST_F(TxtInputsTest, AuditionSampleText) {
  // One line for each kind of speaker: a heading, two roles of which one starts with a pause mark,
  // and a narrator's line that contains quoted speech.
  test::write_file(path(QStringLiteral("play/a.txt")),
                   "第一章\n小明：你好，今天天气真好。\n老师：[停顿 1s]同学们好。\n"
                   "他说“走吧”。\n");
  test::write_file(path(QStringLiteral("lines/b.txt")), "小明：你好，今天天气真好。\n");
  RunSnapshot snap;
  snap.roles = {{QStringLiteral("小明"), QStringLiteral("espeak"), QStringLiteral("cmn")},
                {QStringLiteral("老师"), QStringLiteral("espeak"), QStringLiteral("yue")}};
  const QString fallback = QStringLiteral("预览字幕示例");
  // With no role asked for, the narrator's line wins over the heading and the roles' lines; the
  // flag set to true picks the quoted words with their quotation marks. 小红 has no line and gets
  // the fallback. lines holds no narration, so its only line is spoken without the name before it.
  const struct {
    const char* input;
    AuditionVoice who;
    QString expected;
  } cases[] = {
      {"play", {}, QStringLiteral("他说“走吧”。")},
      {"play", {QStringLiteral("老师")}, QStringLiteral("同学们好。")},
      {"play", {QStringLiteral("小明")}, QStringLiteral("你好，今天天气真好。")},
      {"play", {QStringLiteral("小红")}, fallback},
      {"play", {QString(), true}, QStringLiteral("“走吧”")},
      {"lines", {}, QStringLiteral("你好，今天天气真好。")},
      {"missing", {}, fallback},
  };
  for (const auto& c : cases) {
    // The names in the table are relative; the snapshot needs the full path under the temporary
    // root.
    snap.input_dir = path(QString::fromUtf8(c.input));
    EXPECT_EQ(audition_sample_text(snap, c.who), c.expected)
        << c.input << " " << c.who.role.toStdString();
  }
  snap.roles.clear();  // no table yet: the name is still not spoken
  snap.input_dir = path(QStringLiteral("lines"));
  EXPECT_EQ(audition_sample_text(snap), QStringLiteral("你好，今天天气真好。"));
}

}  // namespace
}  // namespace vq
