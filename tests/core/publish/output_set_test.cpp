#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "common/error.h"
#include "publish/output_set.h"
#include "support/test_util.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

QStringList names(const QString& dir) {
  return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

TEST(OutputSet, OldOutputsGoAndNewOnesTakeTheirNames) {
  QTemporaryDir dir;
  const QDir out(dir.path());
  for (const char* name : {"a.mp3", "a.srt", "a_subtitled.mp4"}) {
    test::write_file(out.filePath(QString::fromLatin1(name)), "old");
  }
  QStringList order;
  {
    OutputSet set;
    set.stage(out.filePath(u"a.mp3"_s), [&] {
      order.append(names(dir.path()).filter(QRegularExpression(u"^a"_s)).join(u' '));
      test::write_file(out.filePath(u"a.mp3"_s), "new");
    });
    set.stage_bytes(out.filePath(u"a.srt"_s), u"字幕文件"_s, "new srt");
    set.retire(out.filePath(u"a_subtitled.mp4"_s));
    EXPECT_EQ(set.staged_names(), (QStringList{u"a.mp3"_s, u"a.srt"_s}));
    EXPECT_EQ(names(dir.path()).size(), 4);  // the staged SRT waits under a hidden name
    set.put_in_place();
  }
  EXPECT_EQ(order, QStringList{QString()});  // every old output was gone before the first rename
  EXPECT_EQ(names(dir.path()), (QStringList{u"a.mp3"_s, u"a.srt"_s}));
  EXPECT_EQ(test::read_file(out.filePath(u"a.srt"_s)), "new srt");
}

TEST(OutputSet, ADroppedSetLeavesTheOldFilesAndNoTemporary) {
  QTemporaryDir dir;
  const QString srt = QDir(dir.path()).filePath(u"a.srt"_s);
  test::write_file(srt, "old");
  {
    OutputSet set;
    set.stage_bytes(srt, u"字幕文件"_s, "new");
  }
  EXPECT_EQ(names(dir.path()), QStringList{u"a.srt"_s});
  EXPECT_EQ(test::read_file(srt), "old");
  // A folder that is not there cannot take the file; the message names it.
  try {
    OutputSet set;
    set.stage_bytes(QDir(dir.path()).filePath(u"missing/b.srt"_s), u"字幕文件"_s, "x");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(e.message().startsWith(u"无法写入字幕文件 "_s)) << e.message().toStdString();
    EXPECT_TRUE(e.message().contains(u"b.srt"_s));
  }
}

}  // namespace
}  // namespace vq
