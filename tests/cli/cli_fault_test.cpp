// The command line against a misbehaving service, a full disk, kills and broken settings: each
// case ends with a clear message, a fail_list.txt naming the file, and no partial, stale or
// mixed output.
#include <gtest/gtest.h>
#include <QDir>
#include <QEventLoop>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstring>

#include "audio/audio_clip.h"
#include "cli_with_fake.h"
#include "fakes/volcengine_fake.h"
#include "support/test_util.h"

#ifdef Q_OS_LINUX
#include <signal.h>
#include <unistd.h>

#include "small_disk.h"
#endif

namespace vq {
namespace {

using fake::HttpReply;

// Two sentences on two lines. Expected values further down rest on that number: at most two
// requests for one file, and "pair of 2" as the verdict on its output.
const QString kScript = QStringLiteral("第一句。\n第二句。\n");

class CliFaultTest : public test::CliWithVolcengineFake {
 protected:
  void SetUp() override {
    CliWithVolcengineFake::SetUp();
    test::write_file(dir_.filePath(QStringLiteral("a.txt")), kScript.toUtf8());
    // This wait shows up in the reasons the fault cases expect: "1500" when no answer comes, and
    // 3000, twice the wait, when the answer only trickles in.
    extra_env.insert(QStringLiteral("VOXQUILL_HTTP_TIMEOUT_MS"), QStringLiteral("1500"));
  }

  // SIGKILL cannot be caught, so the program gets no chance to tidy up. The test for a positive id
  // matters: processId() is 0 when nothing runs, and kill() with 0 would signal the test's own
  // process group. On systems other than Linux this does nothing.
  void kill_cli() {
#ifdef Q_OS_LINUX
    if (process_ && process_->processId() > 0) {
      ::kill(static_cast<pid_t>(process_->processId()), SIGKILL);
    }
#endif
  }

  // One file retry with no wait between attempts takes a failing file through the retry path
  // without slowing the test. Callers append further options, such as --no-cache, to the returned
  // list.
  QStringList run_args(const QString& out) const {
    return {QStringLiteral("a.txt"),
            QStringLiteral("-o"),
            out,
            QStringLiteral("--backend"),
            QStringLiteral("volcengine"),
            QStringLiteral("--retries"),
            QStringLiteral("1"),
            QStringLiteral("--retry-wait-ms"),
            QStringLiteral("0")};
  }

  // Every name in `folder`, hidden ones included.
  static QStringList names_in(const QString& folder) {
    // Hidden names are asked for so that a leftover temporary file with a leading dot breaks an
    // exact comparison. Sorting by name lets callers compare the result with a fixed list.
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  }
};

// Each case sets up one fault, runs the program into its own folder, then checks the exit status,
// the printed failure, the reason in fail_list.txt and the folder's exact contents.
TEST_F(CliFaultTest, ServiceFaultsFailTheFileWithAReasonAndLeaveNoOutput) {
  // Delivery is set apart from status and body, so a case can send a perfectly good answer and
  // break only the way it arrives.
  const auto reply = [](int status, const QByteArray& body,
                        HttpReply::Delivery delivery = HttpReply::Delivery::Complete) {
    HttpReply r = HttpReply::json(body, status);
    r.delivery = delivery;
    return r;
  };
  // A complete success answer holding real audio. In the delivery cases nothing but the broken
  // transfer can then be the cause of the failure.
  const QByteArray good = QByteArray(R"({"reqid":"r","code":3000,"message":"Success","data":")") +
                          fake::default_mp3().toBase64() + "\"}";
  const struct {
    const char* name;
    std::optional<HttpReply> canned;
    QByteArray audio;    // served through the fake's checks when there is no canned reply
    const char* reason;  // a part of the reason fail_list.txt gives
  } cases[] = {
      {"server error", reply(500, R"({"code":3032,"message":"internal error"})"), {}, "500"},
      {"connection reset", reply(200, good, HttpReply::Delivery::Reset), {}, ""},
      {"body cut short", reply(200, good, HttpReply::Delivery::CloseMidBody), {}, ""},
      {"no answer", reply(200, good, HttpReply::Delivery::NeverAnswer), {}, "1500"},
      // Data keeps coming, so only the deadline of the whole request (twice the wait) ends it.
      {"trickling answer",
       reply(200, good, HttpReply::Delivery::Trickle),
       {},
       "3000 毫秒内没有完成"},
      {"not JSON", reply(200, "<html>busy</html>"), {}, ""},
      {"bad Base64", reply(200, R"({"reqid":"r","code":3000,"data":"QUJDR"})"), {}, "Base64"},
      {"not audio", {}, QByteArray(3000, 'x'), "音频"},
      {"audio without samples", {}, test::make_wav(24000, 1, 0), "音频为空"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigned on every pass, so a case without a canned reply also clears the one left by the
    // case before it; otherwise its audio would not be served.
    fake_.server.canned = c.canned;
    // The empty function takes away the previous case's override. Its type is spelled out because
    // both branches of the conditional need a common type, which a bare lambda would not give. The
    // captured case lives in the array, so it outlasts the run.
    audio_for_text = c.audio.isEmpty() ? std::function<QByteArray(const QString&)>()
                                       : [&c](const QString&) { return c.audio; };
    // One folder per case, "server error" becoming "server_error", so the listing at the end sees
    // nothing from other cases.
    const QString out = QString::fromLatin1(c.name).replace(u' ', u'_');
    QString output;
    // All cases speak the same two sentences, so a clip from the cache could stand in for the
    // answer under test; --no-cache rules that out.
    EXPECT_EQ(run_cli(run_args(out) + QStringList{QStringLiteral("--no-cache")}, &output), 1)
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("  ✗ 最终失败：")));
    const QString fail_list = QString::fromUtf8(
        test::read_file(QDir(work_).filePath(out + QStringLiteral("/fail_list.txt"))));
    EXPECT_TRUE(fail_list.contains(QStringLiteral("1. a.txt"))) << fail_list.toStdString();
    EXPECT_TRUE(fail_list.contains(QString::fromUtf8(c.reason))) << fail_list.toStdString();
    // The exact list rules out audio, subtitles and hidden temporary files all at once.
    EXPECT_EQ(names_in(QDir(work_).filePath(out)), QStringList{QStringLiteral("fail_list.txt")});
  }
}

TEST_F(CliFaultTest, ThrottledServiceIsWaitedFor) {
  // The first requests are refused as too many; then the service answers again.
  fake_.server.canned = HttpReply::json(R"({"code":3003,"message":"quota exceeded"})", 429);
  QTimer clear;
  // The timer looks every 10 ms and lifts the refusal once two requests have been counted. More
  // than two may be refused, since others can arrive between two ticks. Resetting again on later
  // ticks changes nothing.
  QObject::connect(&clear, &QTimer::timeout, [&] {
    if (fake_.server.requests.size() >= 2) fake_.server.canned.reset();
  });
  clear.start(10);
  QString output;
  EXPECT_EQ(run_cli(run_args(QStringLiteral("out")), &output), 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("限流"))) << output.toStdString();
  // An exact listing, so it also shows that no fail_list.txt was written: the throttling did not
  // count as a failure of the file.
  EXPECT_EQ(names_in(QDir(work_).filePath(QStringLiteral("out"))),
            (QStringList{QStringLiteral("a.mp3"), QStringLiteral("a.srt")}));
}

// A quota used up for the day (or for good) is not waited out file after file: the run ends
// after the first file, names the rest in fail_list.txt and says what to do, and the summary
// is the last line.
TEST_F(CliFaultTest, PermanentQuotaEndsTheRunAfterTheFirstFile) {
  for (const char* name : {"b.txt", "c.txt", "d.txt"}) {
    test::write_file(dir_.filePath(QString::fromLatin1(name)), kScript.toUtf8());
  }
  QDir(work_).mkpath(QStringLiteral("in"));
  // Moves all four scripts, a.txt from SetUp included, into the input folder. That folder is made
  // through work_ and filled through dir_, so both must stand for the same place.
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
    QFile::rename(dir_.filePath(QString::fromLatin1(name)),
                  dir_.filePath(QStringLiteral("in/") + QLatin1String(name)));
  }
  fake_.quota_used_up = QStringLiteral("xxxxxxxxx_lifetime");
  QString output;
  // Two file retries are allowed here, which gives the later check for no retry message its
  // meaning: the run must give them up by its own decision.
  EXPECT_EQ(
      run_cli({QStringLiteral("in"), QStringLiteral("-o"), QStringLiteral("out"),
               QStringLiteral("--backend"), QStringLiteral("volcengine"),
               QStringLiteral("--retries"), QStringLiteral("2"), QStringLiteral("--no-cache")},
              &output),
      1);
  EXPECT_TRUE(output.contains(QStringLiteral("[1/4] 处理：a.txt"))) << output.toStdString();
  EXPECT_FALSE(output.contains(QStringLiteral("[2/4]"))) << output.toStdString();
  EXPECT_FALSE(output.contains(QStringLiteral("后重试"))) << "no file retry, no wait";
  EXPECT_TRUE(output.contains(QStringLiteral(
      "语音服务的额度已用完或一直限流，本次运行到此结束（其余 3 个文件未处理，已列入失败清单）："
      "请稍后再试，或调低并发请求数。")))
      << output.toStdString();
  EXPECT_FALSE(output.contains(QStringLiteral("追踪："))) << "traces only with --verbose";
  // Trimmed first, because the newline at the end of the output would otherwise make the last
  // element an empty string.
  const QStringList lines = output.trimmed().split(u'\n');
  // One failed and three unprocessed files add up to the four given. The text stops before the
  // elapsed time, which differs from run to run.
  EXPECT_TRUE(lines.last().startsWith(QStringLiteral("成功 0 个，失败 1 个，未处理 3 个，用时 ")))
      << output.toStdString();
  // Two sentences of the first file at most, each asked once.
  EXPECT_LE(fake_.server.requests.size(), 2);
  const QString fail_list =
      QString::fromUtf8(test::read_file(QDir(work_).filePath(QStringLiteral("out/fail_list.txt"))));
  for (const char* listed : {"1. a.txt", "2. b.txt", "3. c.txt", "4. d.txt"}) {
    EXPECT_TRUE(fail_list.contains(QString::fromLatin1(listed))) << fail_list.toStdString();
  }
  // The service's own words are in every reason.
  EXPECT_EQ(fail_list.count(QStringLiteral("quota exceeded for types: xxxxxxxxx_lifetime")), 4)
      << fail_list.toStdString();

  // With --verbose the traces are there too.
  QString verbose;
  // The exit status is not checked here, as only the presence of the traces matters.
  run_cli({QStringLiteral("in"), QStringLiteral("-o"), QStringLiteral("out"),
           QStringLiteral("--backend"), QStringLiteral("volcengine"), QStringLiteral("--no-cache"),
           QStringLiteral("--verbose")},
          &verbose);
  EXPECT_TRUE(verbose.contains(QStringLiteral("追踪："))) << verbose.toStdString();
}

// Which run a narration belongs to, told by the number of its cues; empty when the pair is
// mixed (the audio's length does not fit the subtitles) or the subtitles are alone.
struct PairCheck {
  QMap<int, int64_t> length_of_run;  // cue count -> narration length in ms

  // Counts the cues, looks up the length recorded for that count and compares it with the decoded
  // audio. With runs recorded for 2 and 3 cues, a three-cue subtitle beside the two-cue narration
  // gives an empty string, which callers treat as a failure. Audio alone and an empty folder get
  // names of their own, since a run stopped midway may leave them.
  QString verdict(const QString& folder) const {
    const QDir dir(folder);
    const bool mp3 = dir.exists(QStringLiteral("a.mp3"));
    const bool srt = dir.exists(QStringLiteral("a.srt"));
    if (!srt) return mp3 ? QStringLiteral("audio only") : QStringLiteral("nothing");
    if (!mp3) return {};
    const QString text = QString::fromUtf8(test::read_file(dir.filePath(QStringLiteral("a.srt"))));
    const int cues = static_cast<int>(text.count(QStringLiteral(" --> ")));
    const int64_t length = decode_file(dir.filePath(QStringLiteral("a.mp3"))).length_ms();
    if (!length_of_run.contains(cues) || length_of_run.value(cues) != length) return {};
    return QStringLiteral("pair of %1").arg(cues);
  }
};

#ifdef Q_OS_LINUX
TEST_F(CliFaultTest, KillsNeverLeaveMixedOrPartialOutput) {
  // Two sentences against three, so the number of cues tells which script a subtitle file came
  // from.
  const QStringList scripts = {QStringLiteral("甲一。\n甲二。\n"),
                               QStringLiteral("乙一。\n乙二。\n乙三。\n")};
  PairCheck check;
  for (const QString& script : scripts) {
    test::write_file(QDir(work_).filePath(QStringLiteral("a.txt")), script.toUtf8());
    // Uninterrupted runs give the reference lengths. Both scripts write to the same folder, so
    // each pair is measured before the next run replaces it.
    ASSERT_EQ(run_cli(run_args(QStringLiteral("clean"))), 0);
    const QDir clean(QDir(work_).filePath(QStringLiteral("clean")));
    const QString srt = QString::fromUtf8(test::read_file(clean.filePath(QStringLiteral("a.srt"))));
    check.length_of_run.insert(static_cast<int>(srt.count(QStringLiteral(" --> "))),
                               decode_file(clean.filePath(QStringLiteral("a.mp3"))).length_ms());
  }
  // Two entries prove that the cue counts differ, and the next check that the lengths do. If the
  // lengths were equal, one script's audio beside the other's subtitles would pass for a whole
  // pair.
  ASSERT_EQ(check.length_of_run.size(), 2);
  ASSERT_NE(check.length_of_run.first(), check.length_of_run.last());

  const QString out = QDir(work_).filePath(QStringLiteral("out"));
  // The folder has to exist before the watcher is built, because QFileSystemWatcher cannot watch a
  // path that is not there.
  QDir().mkpath(out);
  QFileSystemWatcher watcher({out});
  int changes = 0;
  int kill_at_change = 0;
  QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, [&] {
    // The count is raised before it is compared, so it is at least 1 here and a kill_at_change of
    // 0 turns this kill off.
    if (++changes == kill_at_change) kill_cli();
  });
  // Killed at the n-th change of the output folder (temporary files, removals, renames) and
  // at random moments, alternating the two scripts so there is always an earlier pair.
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    test::write_file(QDir(work_).filePath(QStringLiteral("a.txt")), scripts.at(round % 2).toUtf8());
    changes = 0;
    // Rounds 0 to 7 are killed at change 1 to 8, rounds 8 to 15 by the timer. A run that makes
    // fewer changes than its number simply finishes.
    kill_at_change = round < 8 ? round + 1 : 0;
    QTimer kill_timer;  // stopped with the round, so it never reaches a later run
    kill_timer.setSingleShot(true);
    QObject::connect(&kill_timer, &QTimer::timeout, [&] { kill_cli(); });
    // The delay, 0 to 599 ms, counts from the start of the process. This function refers to the
    // round's own timer, so it has to be cleared before the round ends and the timer is destroyed.
    on_started = [&](QProcess&) {
      if (kill_at_change == 0) kill_timer.start(QRandomGenerator::global()->bounded(600));
    };
    run_cli(run_args(QStringLiteral("out")) + QStringList{QStringLiteral("--no-cache")});
    on_started = nullptr;
    kill_timer.stop();
    const QString verdict = check.verdict(out);
    // Whole pairs of either script, audio alone and an empty folder all pass; subtitles without
    // audio and pairs that do not match fail.
    EXPECT_FALSE(verdict.isEmpty()) << names_in(out).join(u' ').toStdString();
    // A killed writer's temporary file may be empty; nothing under a final name is.
    for (const QString& name : QDir(out).entryList(QDir::Files)) {
      EXPECT_GT(QFileInfo(QDir(out).filePath(name)).size(), 0) << name.toStdString();
    }
  }
  // The next run clears what the killed ones left and ends with a whole pair.
  kill_at_change = 0;
  QString output;
  ASSERT_EQ(run_cli(run_args(QStringLiteral("out")), &output), 0) << output.toStdString();
  EXPECT_EQ(names_in(out), (QStringList{QStringLiteral("a.mp3"), QStringLiteral("a.srt")}));
  // The last round was number 15, an odd one, so a.txt still holds the script of three sentences.
  EXPECT_EQ(check.verdict(out), QStringLiteral("pair of 3"));
}

// Each round puts the earlier three-cue pair in place, fills the disk up to a chosen point and
// runs the two-cue script over it. The outcome must be the complete new pair or a reported failure
// without mismatched files.
TEST_F(CliFaultTest, FullDiskFailsTheFileAndLeavesNoEmptyCutOrMixedFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  // What a run writes, from runs on the ordinary disk: the pair of an earlier, longer script,
  // and the pair of this run's script.
  PairCheck check;
  const QString txt = QDir(work_).filePath(QStringLiteral("a.txt"));
  test::write_file(txt, "乙一。\n乙二。\n乙三。\n");
  ASSERT_EQ(run_cli(run_args(QStringLiteral("earlier"))), 0);
  test::write_file(txt, kScript.toUtf8());
  ASSERT_EQ(run_cli(run_args(QStringLiteral("measure"))), 0);
  const QDir earlier(QDir(work_).filePath(QStringLiteral("earlier")));
  const QDir measure(QDir(work_).filePath(QStringLiteral("measure")));
  for (const QDir& dir : {earlier, measure}) {
    const QString srt = QString::fromUtf8(test::read_file(dir.filePath(QStringLiteral("a.srt"))));
    check.length_of_run.insert(static_cast<int>(srt.count(QStringLiteral(" --> "))),
                               decode_file(dir.filePath(QStringLiteral("a.mp3"))).length_ms());
  }
  // QMap returns its keys in ascending order, so this holds although the run with three cues was
  // recorded first.
  ASSERT_EQ(check.length_of_run.keys(), (QList<int>{2, 3}));
  const qint64 mp3_size = QFileInfo(measure.filePath(QStringLiteral("a.mp3"))).size();
  constexpr qint64 kPage = 4096;
  // Rounded up, because tmpfs hands out whole pages: 4097 bytes take (4097 + 4095) / 4096 = 2
  // pages.
  const qint64 mp3_pages = (mp3_size + kPage - 1) / kPage;

  const QString disk_path = QDir(work_).filePath(QStringLiteral("disk"));
  // In KiB: a narration of 10 pages gives (10 + 64) * 4096 / 1024 = 296. The extra pages are there
  // because the earlier pair has to fit on the disk too.
  const int disk_kib = static_cast<int>((mp3_pages + 64) * kPage / 1024);
  test::SmallDisk disk(disk_path, disk_kib);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
  const QString out = QDir(disk_path).filePath(QStringLiteral("out"));
  const QString filler = QDir(disk_path).filePath(QStringLiteral("filler"));

  // Room for nothing, for less than the narration, for the narration alone, and for a little
  // more: the failing write may be the check before paying, the narration or the subtitles.
  for (const qint64 room :
       {qint64{0}, mp3_pages - 2, mp3_pages - 1, mp3_pages, mp3_pages + 1, mp3_pages + 2}) {
    SCOPED_TRACE(room);
    // The old output and the filler go first; with the last round's filler still there, the
    // earlier pair might not fit.
    QDir(out).removeRecursively();
    QFile::remove(filler);
    ASSERT_TRUE(QDir().mkpath(out));
    for (const QString& name : {QStringLiteral("a.mp3"), QStringLiteral("a.srt")}) {
      ASSERT_TRUE(QFile::copy(earlier.filePath(name), QDir(out).filePath(name)));
    }
    {
      // The inner block closes the filler before the program starts, so the test writes nothing
      // more to the disk during the run.
      QFile fill(filler);
      ASSERT_TRUE(fill.open(QIODevice::WriteOnly));
      const QByteArray block(static_cast<int>(kPage), '\0');
      // QFile buffers what it is given, so write() alone can succeed on a full disk. The flush
      // after each block is what brings the error out and ends the loop.
      while (fill.write(block) == block.size() && fill.flush()) {
      }
      // The lower bound keeps a negative size from reaching resize() when the filler is shorter
      // than the room asked for.
      fill.resize(std::max<qint64>(0, fill.size() - room * kPage));
    }
    QString output;
    const int code = run_cli(run_args(out) + QStringList{QStringLiteral("--no-cache")}, &output);
    const QStringList names = names_in(out);
    for (const QString& name : names) {
      EXPECT_GT(QFileInfo(QDir(out).filePath(name)).size(), 0) << name.toStdString() << "\n"
                                                               << output.toStdString();
      // The listing includes hidden names, so this catches a temporary file left behind, after a
      // failure as well as after a success.
      EXPECT_FALSE(name.startsWith(u'.')) << name.toStdString();
    }
    const QString verdict = check.verdict(out);
    // Success is accepted at any amount of room, but it must mean this run's own pair, with
    // subtitles equal byte for byte to those written on the ordinary disk.
    if (code == 0) {
      EXPECT_EQ(verdict, QStringLiteral("pair of 2"));
      EXPECT_EQ(test::read_file(QDir(out).filePath(QStringLiteral("a.srt"))),
                test::read_file(measure.filePath(QStringLiteral("a.srt"))));
      continue;
    }
    EXPECT_EQ(code, 1) << output.toStdString();
    // After a failure the earlier pair may still be whole, or be partly or wholly gone; it must
    // not be mixed with new files.
    EXPECT_FALSE(verdict.isEmpty()) << names.join(u' ').toStdString() << "\n"
                                    << output.toStdString();
    // Two wordings, depending on where the space ran out: the system's own error from a write, or
    // the program's message that the folder cannot be written.
    EXPECT_TRUE(output.contains(QStringLiteral("No space left on device")) ||
                output.contains(QStringLiteral("输出文件夹无法写入")))
        << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("✓ 输出：a.mp3"))) << output.toStdString();
    // The list needs room on the same full disk, so it may be missing; if it is there, it must
    // name the file.
    if (names.contains(QStringLiteral("fail_list.txt"))) {
      EXPECT_TRUE(
          QString::fromUtf8(test::read_file(QDir(out).filePath(QStringLiteral("fail_list.txt"))))
              .contains(QStringLiteral("1. a.txt")));
    }
  }
}
#endif

TEST_F(CliFaultTest, ConfigFileTheProgramCannotUse) {
  // The volcengine object is left open on purpose. Each case adds its own ending: more members, no
  // closing braces at all, or a closing inside an array.
  const QByteArray credentials =
      R"("volcengine": {"app_id": "app-1", "access_token": "tok-1", "voice_type": "BV001_streaming")";
  // A file that parses to an object is used even if one member is of the wrong type or unknown.
  // One that does not parse, or is an array at the top, ends the run with 1 and is moved to
  // config.json.bad.
  const struct {
    const char* name;
    QByteArray file;
    int exit_code;
    bool set_aside;
  } cases[] = {
      {"member of the wrong type", "{" + credentials + R"(}, "ui_state": {"open_after": "yes"}})",
       0, false},
      {"member of a newer version", "{" + credentials + R"(, "speed_ratio": 1.2}})", 0, false},
      {"cut short", "{" + credentials, 1, true},
      {"top-level array", "[{" + credentials + "}}]", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = QDir(work_).filePath(QStringLiteral("config.json"));
    // Two cases in a row expect a .bad file, so the first one's copy must go or it would satisfy
    // the check for the second.
    QFile::remove(path + QStringLiteral(".bad"));
    test::write_file(path, c.file);
    QString output;
    EXPECT_EQ(
        run_cli({QStringLiteral("a.txt"), QStringLiteral("--backend"), QStringLiteral("volcengine"),
                 QStringLiteral("--retries"), QStringLiteral("0"), QStringLiteral("--no-cache")},
                &output),
        c.exit_code)
        << output.toStdString();
    EXPECT_EQ(output.contains(QStringLiteral("config.json.bad")), c.set_aside)
        << output.toStdString();
    EXPECT_EQ(QFileInfo::exists(path + QStringLiteral(".bad")), c.set_aside);
    if (c.set_aside) {
      // The copy must match byte for byte, so that the user can still recover the settings from
      // it.
      EXPECT_EQ(test::read_file(path + QStringLiteral(".bad")), c.file);
    }
  }
}

TEST_F(CliFaultTest, PreflightPaysForNothing) {
  // Both faults can be found before any speech is requested. /proc/sys serves as the folder
  // because not even root can create files there.
  const struct {
    const char* name;
    QStringList args;
    QString message;
  } cases[] = {
#ifdef Q_OS_LINUX
      {"output folder that cannot be written",
       {QStringLiteral("-o"), QStringLiteral("/proc/sys")},
       QStringLiteral("输出文件夹无法写入：/proc/sys")},
#endif
      {"missing font file",
       {QStringLiteral("--video"), QStringLiteral("--font-file"), QStringLiteral("no.ttf")},
       QStringLiteral("无法读取字体文件：")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QString output;
    EXPECT_EQ(run_cli(QStringList{QStringLiteral("a.txt"), QStringLiteral("--backend"),
                                  QStringLiteral("volcengine")} +
                          c.args,
                      &output),
              1);
    EXPECT_TRUE(output.contains(c.message)) << output.toStdString();
  }
  // Checked once after the loop: the fixture is new for each test, so an empty list covers every
  // case above.
  EXPECT_TRUE(fake_.server.requests.isEmpty());
}

}  // namespace
}  // namespace vq
