// The clip cache seen from the command line: a killed run is resumed without paying again for
// what the service had already answered, and an answer without sound fails its file.
#include <gtest/gtest.h>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include "audio/audio_clip.h"
#include "cli_with_fake.h"
#include "fakes/volcengine_fake.h"
#include "support/test_util.h"
#include "tts/clip_entry.h"

#ifdef Q_OS_UNIX
#include <signal.h>
#endif

namespace vq {
namespace {

class CliCacheTest : public test::CliWithVolcengineFake {};

#ifdef Q_OS_UNIX
TEST_F(CliCacheTest, KilledRunResumesPayingOnlyForWhatIsMissing) {
  constexpr int kSentences = 30;
  constexpr int kKillAt = 20;  // the request during which the program is killed
  QString script;
  QStringList texts;
  for (int i = 1; i <= kSentences; ++i) {
    texts.append(QStringLiteral("这是第%1句。").arg(i));
    script += texts.last() + u'\n';
  }
  test::write_file(QDir(work_).filePath(QStringLiteral("书.txt")), script.toUtf8());
  const QStringList args{QStringLiteral("书.txt"), QStringLiteral("--backend"),
                         QStringLiteral("volcengine")};

  QStringList first;
  on_request = [&](const QString& text) {
    first.append(text);
    if (first.size() == kKillAt) ::kill(static_cast<pid_t>(process_->processId()), SIGKILL);
  };
  EXPECT_EQ(run_cli(args), -1);
  // Requests already sent when the kill lands may still reach the fake.
  constexpr int kMaxInFlight = 8;
  ASSERT_GE(first.size(), kKillAt);
  ASSERT_LE(first.size(), kKillAt + kMaxInFlight);

  // The kill left no half clip: every entry holds exactly what the service sent, its audio and
  // its words.
  for (const QString& name : QDir(cache_dir_).entryList(QDir::Files)) {
    if (name.size() != 64) continue;  // a writer's temporary file
    const auto entry = read_clip_entry(test::read_file(QDir(cache_dir_).filePath(name)));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->audio, fake::default_mp3());
    EXPECT_FALSE(entry->words.empty());
  }

  QStringList second;
  on_request = [&](const QString& text) { second.append(text); };
  QString output;
  EXPECT_EQ(run_cli(args, &output), 0) << output.toStdString();
  // Answers still on their way when the program died may be paid again; none before them.
  for (const QString& text : first.mid(0, kKillAt - 1 - kMaxInFlight)) {
    EXPECT_FALSE(second.contains(text)) << text.toStdString();
  }
  EXPECT_LE(second.size(), kSentences - (kKillAt - 1) + kMaxInFlight);
  // The words came with every clip, those the killed run left in the cache included.
  EXPECT_TRUE(output.contains(QStringLiteral("  · 字幕时间：%1/%1 句来自服务").arg(kSentences)))
      << output.toStdString();
  for (const QString& text : texts) EXPECT_TRUE(first.contains(text) || second.contains(text));
  const QString srt =
      QString::fromUtf8(test::read_file(QDir(work_).filePath(QStringLiteral("书_outputs/书.srt"))));
  EXPECT_TRUE(srt.contains(texts.last()));

  // A run over the finished book pays nothing; --no-cache pays for everything.
  second.clear();
  EXPECT_EQ(run_cli(args), 0);
  EXPECT_TRUE(second.isEmpty());
  EXPECT_EQ(run_cli(args + QStringList{QStringLiteral("--no-cache")}), 0);
  EXPECT_EQ(second.size(), kSentences);

  // --clear-cache alone empties the folder and ends.
  EXPECT_EQ(run_cli({QStringLiteral("--clear-cache")}, &output), 0);
  EXPECT_TRUE(output.contains(QStringLiteral("已清除缓存"))) << output.toStdString();
  for (const QString& name : QDir(cache_dir_).entryList(QDir::Files)) {
    EXPECT_NE(name.size(), 64) << name.toStdString();
  }
}
#endif

TEST_F(CliCacheTest, AnswerWithoutSoundFailsTheFile) {
  test::write_file(QDir(work_).filePath(QStringLiteral("a.txt")), "第一句。\n第二句。\n");
  audio_for_text = [](const QString& text) {
    return text.contains(QStringLiteral("二")) ? test::make_wav(24000, 1, 0) : fake::default_mp3();
  };
  QString output;
  EXPECT_EQ(
      run_cli({QStringLiteral("a.txt"), QStringLiteral("--backend"), QStringLiteral("volcengine"),
               QStringLiteral("--retry-wait-ms"), QStringLiteral("0")},
              &output),
      1)
      << output.toStdString();
  const QString fail_list = QString::fromUtf8(
      test::read_file(QDir(work_).filePath(QStringLiteral("a_outputs/fail_list.txt"))));
  EXPECT_TRUE(fail_list.contains(QStringLiteral("音频为空"))) << fail_list.toStdString();
  EXPECT_FALSE(QFileInfo::exists(QDir(work_).filePath(QStringLiteral("a_outputs/a.srt"))));
  // The good clip was kept, the empty one never: the retries asked only for the second.
  EXPECT_EQ(fake_.served.size(), 4);
}

// An account allowing four requests at once, asked for eight: the refusals are waited out and
// retried within the file's first attempt, and the narration is that of one request at a time.
TEST_F(CliCacheTest, ConcurrencyQuotaIsWaitedOutWithoutAFileRetry) {
  QString script;
  for (int i = 1; i <= 24; ++i) script += QStringLiteral("这是第%1句。\n").arg(i);
  test::write_file(QDir(work_).filePath(QStringLiteral("a.txt")), script.toUtf8());
  fake_.server.latency_ms = 40;
  fake_.concurrency_quota = 4;
  QString output;
  ASSERT_EQ(
      run_cli({QStringLiteral("a.txt"), QStringLiteral("--backend"), QStringLiteral("volcengine"),
               QStringLiteral("--concurrency"), QStringLiteral("8"), QStringLiteral("--no-cache")},
              &output),
      0)
      << output.toStdString();
  EXPECT_GT(fake_.refused_over_quota, 0);
  EXPECT_FALSE(output.contains(QStringLiteral("次失败"))) << output.toStdString();
  // One line as a stretch of throttling starts and one as it ends, not one per refusal.
  const qsizetype stretches = output.count(QStringLiteral("服务限流"));
  EXPECT_GE(stretches, 1);
  EXPECT_LT(stretches, fake_.refused_over_quota);
  EXPECT_EQ(output.count(QStringLiteral("限流解除")), stretches) << output.toStdString();
  const QByteArray srt = test::read_file(QDir(work_).filePath(QStringLiteral("a_outputs/a.srt")));
  EXPECT_TRUE(srt.startsWith("1\n")) << srt.constData();
  EXPECT_TRUE(srt.contains("\n24\n")) << srt.constData();
  EXPECT_TRUE(QString::fromUtf8(srt).contains(QStringLiteral("这是第24句。")));
}

// The rules of --pronunciations (added to those of config.json) reach the service; the
// subtitles keep the written text.
TEST_F(CliCacheTest, PronunciationFileRewritesWhatTheServiceHears) {
  test::write_file(dir_.filePath(QStringLiteral("config.json")),
                   R"({"volcengine": {"app_id": "app-1", "access_token": "tok-1",
                                      "voice_type": "BV001_streaming"},
                       "pronunciations": [{"from": "Qt", "to": "cute", "regex": false}]})");
  test::write_file(QDir(work_).filePath(QStringLiteral("地名.txt")), "重庆的Qt课。\n晴天。\n");
  test::write_file(QDir(work_).filePath(QStringLiteral("读音.txt")), "# 地名\n重庆=崇庆\n");
  QStringList heard;
  on_request = [&](const QString& text) { heard.append(text); };
  QString output;
  EXPECT_EQ(run_cli({QStringLiteral("地名.txt"), QStringLiteral("--backend"),
                     QStringLiteral("volcengine"), QStringLiteral("--pronunciations"),
                     QStringLiteral("读音.txt")},
                    &output),
            0)
      << output.toStdString();
  heard.sort();  // requests run side by side
  EXPECT_EQ(heard, (QStringList{QStringLiteral("崇庆的cute课。"), QStringLiteral("晴天。")}));
  EXPECT_TRUE(output.contains(QStringLiteral("读音修正 1/2 句"))) << output.toStdString();
  const QString srt = QString::fromUtf8(
      test::read_file(QDir(work_).filePath(QStringLiteral("地名_outputs/地名.srt"))));
  EXPECT_TRUE(srt.contains(QStringLiteral("重庆的Qt课。"))) << srt.toStdString();

  // A file with a bad rule is a usage error that names the line.
  test::write_file(QDir(work_).filePath(QStringLiteral("坏.txt")), "/(重庆/=崇庆\n");
  EXPECT_EQ(run_cli({QStringLiteral("地名.txt"), QStringLiteral("--pronunciations"),
                     QStringLiteral("坏.txt")},
                    &output),
            2);
  EXPECT_TRUE(output.contains(QStringLiteral("第 1 行：正则表达式无效"))) << output.toStdString();
}

// --say speaks one text (through the rules) into a playable MP3; a second time costs nothing.
TEST_F(CliCacheTest, SayWritesOneMp3ThroughTheCache) {
  test::write_file(QDir(work_).filePath(QStringLiteral("读音.txt")), "重庆=崇庆\n");
  const QStringList args{QStringLiteral("--say"),
                         QStringLiteral("欢迎来到重庆。"),
                         QStringLiteral("-o"),
                         QStringLiteral("试听/out.mp3"),
                         QStringLiteral("--backend"),
                         QStringLiteral("volcengine"),
                         QStringLiteral("--pronunciations"),
                         QStringLiteral("读音.txt")};
  QStringList heard;
  on_request = [&](const QString& text) { heard.append(text); };
  QString output;
  EXPECT_EQ(run_cli(args, &output), 0) << output.toStdString();
  EXPECT_EQ(heard, QStringList{QStringLiteral("欢迎来到崇庆。")});
  const QString mp3 = QDir(work_).filePath(QStringLiteral("试听/out.mp3"));
  const AudioClip clip = decode_file(mp3);
  EXPECT_EQ(clip.length_ms(), decode_bytes(fake::default_mp3()).length_ms());
  EXPECT_EQ(run_cli(args, &output), 0) << output.toStdString();
  EXPECT_EQ(heard.size(), 1);

  // The service's refusal is reported, and the exit status says so.
  EXPECT_EQ(
      run_cli({QStringLiteral("--say"), QStringLiteral("你好"), QStringLiteral("-o"),
               QStringLiteral("y.mp3"), QStringLiteral("--backend"), QStringLiteral("aliyun")},
              &output),
      1);
  EXPECT_TRUE(output.startsWith(QStringLiteral("生成失败："))) << output.toStdString();
}

}  // namespace
}  // namespace vq
