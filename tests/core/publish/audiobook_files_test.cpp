/*
 * Checks the file name stems of chapters and the choice and preparation of a cover picture. The
 * cover test makes its pictures with the ffmpeg program in one temporary folder and runs as a
 * sequence: the notes list and the files in the folder build up from step to step, so later
 * expectations depend on earlier ones.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include "publish/cover_art.h"
#include "publish/safe_name.h"
#include "support/test_util.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

// The number is padded to the width of the count but to at least two digits: 7 of 120 gives 007, 1
// of 3 gives 01. Forbidden characters become single spaces, and spaces and dots at the end go. A
// title with nothing left gives the bare number, and a long one is cut to 60 characters.
TEST(SafeName, ChapterFileNamesEveryFileSystemTakes) {
  const struct {
    int number;
    int count;
    QString title;
    QString stem;
  } cases[] = {
      {1, 3, u"第一章 开端"_s, u"01 第一章 开端"_s},
      {7, 120, u"Part 7"_s, u"007 Part 7"_s},
      {2, 9, u"他说：“去/留？”<a|b>*"_s, u"02 他说：“去 留？” a b"_s},
      {3, 9, u"结尾的点..."_s, u"03 结尾的点"_s},
      {4, 9, u"\t\n  "_s, u"04"_s},
      {5, 9, u"?:*"_s, u"05"_s},
      {6, 9, QString(100, u'长'), u"06 "_s + QString(60, u'长')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chapter_file_stem(c.number, c.count, c.title), c.stem) << c.title.toStdString();
  }
}

// A picture of `size` made by the ffmpeg program, in `format` ("png", "mjpeg").
QByteArray picture(const QTemporaryDir& dir, const QString& size, const QString& extension) {
  // ffmpeg picks the picture format from this extension. A second call with the same extension
  // overwrites the file, so p.jpg ends up as the 4100x2050 picture that the chosen-cover step
  // uses.
  const QString path = dir.filePath(u"p."_s + extension);
  QProcess ffmpeg;
  ffmpeg.start(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                             u"color=c=green:s="_s + size, u"-frames:v"_s, u"1"_s, path});
  EXPECT_TRUE(ffmpeg.waitForFinished(30000));
  return test::read_file(path);
}

TEST(CoverArt, JpegKeptPngConvertedHugeScaledAndJunkLeftOut) {
  QTemporaryDir dir;
  QStringList notes;
  const QByteArray jpeg = picture(dir, u"300x200"_s, u"jpg"_s);
  const std::optional<CoverArt> kept = prepare_cover(jpeg, u"a.jpg"_s, notes);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->jpeg, jpeg);
  EXPECT_EQ(kept->size, QSize(300, 200));

  const std::optional<CoverArt> converted =
      prepare_cover(picture(dir, u"64x48"_s, u"png"_s), u"b.png"_s, notes);
  ASSERT_TRUE(converted);
  EXPECT_TRUE(converted->jpeg.startsWith("\xFF\xD8\xFF"));
  EXPECT_EQ(converted->size, QSize(64, 48));
  // Neither keeping a JPEG nor converting a PNG is worth a note; scaling is.
  EXPECT_TRUE(notes.isEmpty());

  const std::optional<CoverArt> scaled =
      prepare_cover(picture(dir, u"4100x2050"_s, u"jpg"_s), u"c.jpg"_s, notes);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->size, QSize(1600, 800));
  ASSERT_EQ(notes.size(), 1);
  EXPECT_TRUE(notes.last().contains(u"c.jpg"_s) && notes.last().contains(u"4100×2050"_s))
      << notes.last().toStdString();

  // A GIF signature alone does not make a picture: the data must decode.
  EXPECT_FALSE(prepare_cover("GIF89a but not really", u"d.gif"_s, notes));
  EXPECT_FALSE(prepare_cover("plain text", u"e.txt"_s, notes));
  ASSERT_EQ(notes.size(), 3);
  EXPECT_TRUE(notes.last().startsWith(u"封面无法使用：e.txt（不是图片"_s))
      << notes.last().toStdString();

  // Where a cover comes from, in this order: the chosen file, the EPUB's own, a picture named
  // after the input, the folder's cover picture. The log says which, and from where.
  const QString input = dir.filePath(u"book.txt"_s);
  test::write_file(input, "x");
  notes.clear();
  // p.jpg and p.png already lie in this folder, but match neither the input's name nor "cover".
  EXPECT_FALSE(find_cover({}, input, {}, notes));
  EXPECT_TRUE(notes.isEmpty());
  test::write_file(dir.filePath(u"Cover.PNG"_s), picture(dir, u"32x32"_s, u"png"_s));
  EXPECT_EQ(find_cover({}, input, {}, notes)->size, QSize(32, 32));
  EXPECT_EQ(notes.last(), u"封面：%1（输入所在文件夹的 cover 图片，用于该文件夹的每个文件）"_s.arg(
                              QDir::toNativeSeparators(dir.filePath(u"Cover.PNG"_s))));
  test::write_file(dir.filePath(u"book.png"_s), picture(dir, u"40x30"_s, u"png"_s));
  EXPECT_EQ(find_cover({}, input, {}, notes)->size, QSize(40, 30));
  EXPECT_TRUE(notes.last().endsWith(u"（与输入同名的图片）"_s)) << notes.last().toStdString();
  EXPECT_EQ(find_cover({}, input, jpeg, notes)->size, QSize(300, 200));
  EXPECT_EQ(notes.last(), u"封面：EPUB 自带的封面"_s);
  EXPECT_EQ(find_cover(dir.filePath(u"p.jpg"_s), input, jpeg, notes)->size,
            QSize(4100, 2050).scaled(1600, 1600, Qt::KeepAspectRatio));
  EXPECT_TRUE(notes.last().endsWith(u"（所选封面）"_s));
  // A chosen file that is missing does not fall back to the EPUB's cover or the folder's pictures,
  // though all are there.
  EXPECT_FALSE(find_cover(dir.filePath(u"missing.jpg"_s), input, jpeg, notes));
  EXPECT_EQ(notes.last(), u"封面无法使用：%1（不存在），本书不带封面"_s.arg(
                              QDir::toNativeSeparators(dir.filePath(u"missing.jpg"_s))));
}

}  // namespace
}  // namespace vq
