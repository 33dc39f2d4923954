/*
 * Checks how external programs are found, started and read, using small shell scripts in a
 * temporary folder in place of real tools. PATH is pointed at that folder while a test needs it
 * and put back afterwards, so a script called ffmpeg can stand in for the real one.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>

#include "audio/launcher.h"
#include "support/test_util.h"

using namespace vq;

namespace {

// Points PATH at one folder for the life of the object.
class ScopedPath {
 public:
  explicit ScopedPath(const QString& dir) : old_(qgetenv("PATH")) {
    qputenv("PATH", dir.toLocal8Bit());
  }
  // PATH belongs to the whole process, so without this the later tests would not find the real
  // ffmpeg.
  ~ScopedPath() { qputenv("PATH", old_); }

 private:
  QByteArray old_;
};

void write_script(const QString& path, const QByteArray& body) {
  // The absolute interpreter path lets a script start even when PATH holds nothing but the test
  // folder.
  vq::test::write_file(path, "#!/bin/sh\n" + body);
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace

TEST(Launcher, FfmpegProbe) {
  EXPECT_TRUE(ffmpeg_exists());
  QTemporaryDir dir;
  {
    // The inner scope ends the override before the next one begins, so the second object saves the
    // original PATH.
    ScopedPath path(dir.path());
    EXPECT_FALSE(ffmpeg_exists());
  }
  // A program that starts but fails still counts as present.
  write_script(dir.filePath(QStringLiteral("ffmpeg")), "exit 3\n");
  ScopedPath path(dir.path());
  EXPECT_TRUE(ffmpeg_exists());
}

TEST(Launcher, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  QTemporaryDir dir;
  write_script(dir.filePath(QStringLiteral("echoargs")),
               "for a in \"$@\"; do printf '%s|' \"$a\"; done\necho oops >&2\nexit 4\n");
  ScopedPath path(dir.path());
  const ProcessResult r = run_process(
      QStringLiteral("echoargs"),
      {QStringLiteral("a b"), QStringLiteral("$(id)"), QStringLiteral("it's;|&"), QString()});
  EXPECT_EQ(r.exit_code, 4);
  // The script adds a bar after each argument: the third gives "it's;|&|" and the empty fourth a
  // lone "|", which proves that empty arguments are passed on.
  EXPECT_EQ(r.std_out, QByteArray("a b|$(id)|it's;|&||"));
  EXPECT_EQ(tail_lines(r.std_err), QStringLiteral("oops"));
  // A failing exit code is returned in the result, but a program that cannot be found raises.
  EXPECT_THROW(run_process(QStringLiteral("no-such-program-xyz"), {}), ProgramNotFound);
}

TEST(Launcher, TailKeepsTheLastNonEmptyLines) {
  EXPECT_EQ(tail_lines("a\n\nb\r\nc\n  \nd\n", 2), QStringLiteral("c\nd"));
  EXPECT_EQ(tail_lines(""), QString());
}

TEST(Launcher, OutputLinesArriveWhileTheProgramRuns) {
  QTemporaryDir dir;
  // The second line is written only after the first has been seen: the handler cannot be
  // reached at the end alone.
  write_script(dir.filePath(QStringLiteral("progress")),
               "printf 'out_time_us=1\\r\\n'\n"
               "while [ ! -f \"$1\" ]; do sleep 0.05; done\n"
               "printf 'out_time_us=2\\nprogress=end'\n"
               "echo bad >&2\n");
  // The old PATH stays appended because these scripts call sleep, which is a program and not a
  // shell builtin.
  ScopedPath path(dir.path() + u':' + qEnvironmentVariable("PATH"));
  const QString seen = dir.filePath(QStringLiteral("seen"));
  QList<QByteArray> lines;
  const ProcessResult r =
      run_process(QStringLiteral("progress"), {seen}, [&](const QByteArray& line) {
        lines.append(line);
        // Creating this file ends the script's wait; if lines were held back until exit, the run
        // would never finish.
        vq::test::write_file(seen, "1");
      });
  EXPECT_EQ(r.exit_code, 0);
  // The carriage return is stripped along with the newline, and the last line arrives although no
  // newline ends it.
  EXPECT_EQ(lines, (QList<QByteArray>{"out_time_us=1", "out_time_us=2", "progress=end"}));
  EXPECT_TRUE(r.std_out.isEmpty());
  EXPECT_EQ(tail_lines(r.std_err), QStringLiteral("bad"));

  // A handler that gives up ends the program.
  write_script(dir.filePath(QStringLiteral("endless")),
               "while true; do echo x; sleep 0.05; done\n");
  EXPECT_THROW(run_process(QStringLiteral("endless"), {},
                           [](const QByteArray&) { throw Error(QStringLiteral("stop")); }),
               Error);
  EXPECT_EQ(running_child_processes(), 0);
}
