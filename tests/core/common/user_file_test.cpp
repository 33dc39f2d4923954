/*
 * Checks which paths count as readable user files and how sizes are worded. One table of paths,
 * limits and reasons drives both user_file_problem() and read_user_file(), so the two must agree:
 * a path without a reason gives its content, the others throw UserFileError with that same reason.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/user_file.h"
#include "support/test_util.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace Qt::StringLiterals;

namespace vq {
namespace {

TEST(UserFile, OnlyRegularFilesOfASaneSizeAreRead) {
  QTemporaryDir dir;
  const QDir d(dir.path());
  test::write_file(d.filePath(u"a.txt"_s), "12345");
  d.mkpath(u"folder"_s);
  QFile::link(d.filePath(u"a.txt"_s), d.filePath(u"link.txt"_s));
  struct Case {
    QString path;
    qint64 max_bytes;
    QString reason;  // empty: readable
  };
  // a.txt has 5 bytes, so a limit of 5 lets it through and a limit of 4 does not.
  std::vector<Case> cases = {
      {d.filePath(u"a.txt"_s), 5, {}},
      {d.filePath(u"link.txt"_s), 5, {}},
      {d.filePath(u"a.txt"_s), 4, u"文件过大（1 KB，上限 1 KB）"_s},
      {d.filePath(u"missing.txt"_s), 5, u"文件不存在"_s},
      {d.filePath(u"folder"_s), 5, u"是文件夹，不是文件"_s},
  };
#ifdef Q_OS_UNIX
  // A named pipe would block whoever opens it; a device would never end.
  ASSERT_EQ(::mkfifo(QFile::encodeName(d.filePath(u"pipe"_s)).constData(), 0600), 0);
  // Links are followed: the reason names the kind of the target, not the link.
  QFile::link(d.filePath(u"pipe"_s), d.filePath(u"pipe_link.txt"_s));
  cases.push_back({d.filePath(u"pipe"_s), 5, u"是命名管道，不是普通文件"_s});
  cases.push_back({d.filePath(u"pipe_link.txt"_s), 5, u"是命名管道，不是普通文件"_s});
  cases.push_back({u"/dev/zero"_s, 5, u"是设备，不是普通文件"_s});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    EXPECT_EQ(user_file_problem(c.path, c.max_bytes).value_or(QString()), c.reason);
    try {
      EXPECT_EQ(read_user_file(c.path, c.max_bytes), "12345");
      // Catches a case that should have been refused but was read without an exception.
      EXPECT_TRUE(c.reason.isEmpty());
    } catch (const UserFileError& e) {
      EXPECT_EQ(e.reason(), c.reason);
      EXPECT_TRUE(e.message().contains(QDir::toNativeSeparators(c.path)))
          << e.message().toStdString();
    }
  }
}

TEST(UserFile, SizesReadAsPeopleSayThem) {
  // Less than one KB is shown as 1 KB, not as 0.
  EXPECT_EQ(size_text(300), u"1 KB"_s);
  EXPECT_EQ(size_text(16LL << 20), u"16.0 MB"_s);
  // 3 << 29 is 1.5 times 2^30, so the units step by 1024.
  EXPECT_EQ(size_text(3LL << 29), u"1.5 GB"_s);
}

}  // namespace
}  // namespace vq
