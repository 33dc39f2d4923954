/*
 * Checks that a set of output files replaces an earlier set as a whole or not at all. Outputs are
 * first staged under other paths, then commit() moves them into place and removes the retired
 * ones; a set destroyed without a commit cleans up after itself. The fixture fills a folder with
 * files holding "old", and the tests compare the folder's names and contents after the set is
 * gone.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/error.h"
#include "publish/output_set.h"
#include "support/test_util.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

// Hidden entries are listed too, so a staged file or folder left behind shows up as an extra name.
QStringList names(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// An output folder holding an earlier set: a.mp3, a.srt, a_subtitled.mp4 and a chapter folder.
class OutputSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.mp3", "a.srt", "a_subtitled.mp4", "a_chapters/01.mp3"}) {
      test::write_file(path(QString::fromLatin1(name)), "old");
    }
  }
  QString path(const QString& name) const { return QDir(dir_.path()).filePath(name); }
  QByteArray content(const QString& name) const { return test::read_file(path(name)); }

  // Stages a new a.mp3 (written by "its writer"), a.srt from memory and a new chapter folder,
  // and retires the video.
  void stage_new_set(OutputSet& set) {
    // The three ways to stage: reserve() hands out a path for a writer to fill, stage_bytes()
    // writes the data itself, and stage() takes something already made, here a folder.
    const QString mp3 = set.reserve(path(u"a.mp3"_s), u"MP3 文件"_s);
    test::write_file(mp3, "new mp3");
    set.stage_bytes(path(u"a.srt"_s), u"字幕文件"_s, "new srt");
    const QString chapters = path(u".a_chapters.new"_s);
    test::write_file(chapters + u"/01.mp3"_s, "new chapter");
    set.stage(path(u"a_chapters"_s), chapters, u"章节文件夹"_s);
    set.retire(path(u"a_subtitled.mp4"_s));
  }
  // The exact list of names matters as much as the contents: it also rules out leftovers of the
  // new set.
  void expect_old_set() const {
    EXPECT_EQ(names(dir_.path()),
              (QStringList{u"a.mp3"_s, u"a.srt"_s, u"a_chapters"_s, u"a_subtitled.mp4"_s}));
    for (const char* name : {"a.mp3", "a.srt", "a_subtitled.mp4", "a_chapters/01.mp3"}) {
      EXPECT_EQ(content(QString::fromLatin1(name)), "old") << name;
    }
  }

  QTemporaryDir dir_;
};

TEST_F(OutputSetTest, CommitReplacesTheWholeSet) {
  {
    // The inner scope ends the set before the folder is examined, so whatever its destructor
    // leaves behind would be seen.
    OutputSet set;
    stage_new_set(set);
    // The retired video is not a staged output and so is not named.
    EXPECT_EQ(set.staged_names(), (QStringList{u"a.mp3"_s, u"a.srt"_s, u"a_chapters"_s}));
    set.commit();
  }
  EXPECT_EQ(names(dir_.path()), (QStringList{u"a.mp3"_s, u"a.srt"_s, u"a_chapters"_s}));
  EXPECT_EQ(content(u"a.mp3"_s), "new mp3");
  EXPECT_EQ(content(u"a.srt"_s), "new srt");
  EXPECT_EQ(content(u"a_chapters/01.mp3"_s), "new chapter");
}

TEST_F(OutputSetTest, AFailedOrDroppedSetLeavesTheEarlierSetWhole) {
  {
    OutputSet set;  // dropped before commit
    stage_new_set(set);
  }
  expect_old_set();
  {
    // A new output that went missing fails the commit after the earlier ones were moved
    // aside: they all come back, and no new one stays.
    OutputSet set;
    stage_new_set(set);
    QFile::remove(set.staged_path(path(u"a.srt"_s)));
    try {
      set.commit();
      // Without this line a commit that wrongly succeeds would pass unnoticed, since the checks on
      // the error sit in the catch block.
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_TRUE(e.message().contains(u"a.srt"_s)) << e.message().toStdString();
    }
  }
  expect_old_set();
}

TEST_F(OutputSetTest, AnEarlierOutputThatCannotBeMovedKeepsTheEarlierSet) {
  // An immutable file cannot be renamed, which makes the commit fail on an earlier output rather
  // than on a new one.
  if (!test::set_immutable(path(u"a_subtitled.mp4"_s), true)) {
    GTEST_SKIP() << "no immutable files here";
  }
  {
    OutputSet set;
    stage_new_set(set);
    try {
      set.commit();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_TRUE(e.message().startsWith(u"无法替换输出文件 "_s)) << e.message().toStdString();
      EXPECT_TRUE(e.message().contains(u"a_subtitled.mp4：不允许的操作"_s))
          << e.message().toStdString();
    }
  }
  // The flag must come off again, or the temporary folder could not be deleted.
  test::set_immutable(path(u"a_subtitled.mp4"_s), false);
  expect_old_set();
}

TEST_F(OutputSetTest, UnstagingAndRestagingReplaceTheStagedFile) {
  QString first;
  QString video;
  {
    OutputSet set;
    first = set.reserve(path(u"a.mp3"_s), u"MP3 文件"_s);
    test::write_file(first, "narration");
    // Reserving the same output again gives a second path, and that one is committed. The first
    // file stays readable until the set ends, so a writer can use it as its source.
    const QString mixed = set.reserve(path(u"a.mp3"_s), u"MP3 文件"_s);
    test::write_file(mixed, "with music");
    EXPECT_EQ(set.staged_path(path(u"a.mp3"_s)), mixed);
    EXPECT_TRUE(QFile::exists(first)) << "the earlier staged file may still be read";
    video = set.reserve(path(u"a_subtitled.mp4"_s), u"视频文件"_s);
    test::write_file(video, "broken");
    // Unstaging withdraws the new video without retiring the earlier one, which therefore keeps
    // its old content.
    set.unstage(path(u"a_subtitled.mp4"_s));
    set.commit();
  }
  EXPECT_EQ(content(u"a.mp3"_s), "with music");
  EXPECT_EQ(content(u"a_subtitled.mp4"_s), "old");
  EXPECT_FALSE(QFile::exists(first));
  EXPECT_FALSE(QFile::exists(video));
}

// The folder "missing" does not exist, and the error comes from staging already, before any
// commit.
TEST(OutputSet, AnOutputThatCannotBeWrittenIsNamed) {
  QTemporaryDir dir;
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
