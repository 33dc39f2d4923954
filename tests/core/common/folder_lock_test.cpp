/*
 * Checks that a folder lock has one holder at a time, both inside one process and between
 * processes. The tests use two lock objects on one temporary folder, a folder that does not exist
 * and, on Linux, a child process killed while it holds the lock. When try_lock() fails, error()
 * tells the cases apart: it is empty if someone else holds the folder and filled if the lock could
 * not be made.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "common/folder_lock.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

QString lock_file(const QTemporaryDir& dir) {
  return QDir(dir.path()).filePath(QString::fromLatin1(OutputFolderLock::FILE_NAME));
}

TEST(OutputFolderLock, OneHolderAtATimeAndNothingLeftBehind) {
  QTemporaryDir dir;
  OutputFolderLock first(dir.path());
  OutputFolderLock second(dir.path());
  ASSERT_TRUE(first.try_lock()) << first.error().toStdString();
  EXPECT_TRUE(first.try_lock()) << "taking it again is no change";
  EXPECT_FALSE(second.try_lock());
  EXPECT_TRUE(second.error().isEmpty()) << second.error().toStdString();
  // Both locks live in this process, so the holder named to the second one is the test's own
  // process id.
  EXPECT_EQ(second.holder(), QCoreApplication::applicationPid());
  first.release();
  EXPECT_FALSE(QFile::exists(lock_file(dir)));
  EXPECT_TRUE(second.try_lock());
  EXPECT_FALSE(first.try_lock());
  second.release();
  EXPECT_TRUE(first.try_lock()) << "a holder that let go makes room at once";
}

TEST(OutputFolderLock, AFolderThatCannotHoldTheLockSaysWhy) {
  QTemporaryDir dir;
  OutputFolderLock lock(QDir(dir.path()).filePath(u"missing"_s));
  EXPECT_FALSE(lock.try_lock());
  EXPECT_FALSE(lock.error().isEmpty());
}

#ifdef Q_OS_LINUX
TEST(OutputFolderLock, ALockOfAKilledProcessIsTakenOver) {
  const QString flock = QStandardPaths::findExecutable(u"flock"_s);
  if (flock.isEmpty()) GTEST_SKIP() << "no flock program";
  QTemporaryDir dir;
  // sh -c takes the argument after the script as $0, so the lock file's path needs no quoting
  // inside the script.
  QProcess holder;
  // The shell locks the file on a descriptor it keeps, then becomes the sleep that holds it.
  holder.start(u"sh"_s, {u"-c"_s, u"exec 9>\"$0\"; %1 9; echo locked; exec sleep 60"_s.arg(flock),
                         lock_file(dir)});
  ASSERT_TRUE(holder.waitForReadyRead(10000));  // the other process holds it now
  OutputFolderLock lock(dir.path());
  EXPECT_FALSE(lock.try_lock());
  holder.kill();  // SIGKILL: no chance to let go by itself
  // Waits until the killed process is gone: only then is its descriptor closed and the kernel's
  // lock on the file dropped.
  holder.waitForFinished();
  EXPECT_TRUE(lock.try_lock()) << lock.error().toStdString();
}
#endif

}  // namespace
}  // namespace vq
