// A dialogue through the real program: a narrator and two roles, one of them on another
// service, pause marks, speaker names in the subtitles, and the bill before and after.
#include <gtest/gtest.h>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include <QRegularExpression>
#include "cli_with_fake.h"
#include "fakes/tencent_fake.h"
#include "support/test_util.h"

namespace vq {
namespace {

// One subtitle; start and end count from the beginning of the audio.
struct Cue {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  QString text;
};

// The cues of an SRT file, times in milliseconds.
QList<Cue> read_srt(const QString& path) {
  // Groups 1 to 4 are the start time, 5 to 8 the end time and 9 the text. The text is matched
  // lazily up to the first blank line or the end of the file, and the dot also matches line
  // breaks, so a cue of several lines stays whole.
  static const QRegularExpression block(
      QStringLiteral("(\\d+):(\\d+):(\\d+),(\\d+) --> "
                     "(\\d+):(\\d+):(\\d+),(\\d+)\\r?\\n(.*?)\\r?\\n(\\r?\\n|$)"),
      QRegularExpression::DotMatchesEverythingOption);
  // Takes four groups from the given one on: hours, minutes, seconds, milliseconds. 00:01:02,345
  // gives ((0 * 60 + 1) * 60 + 2) * 1000 + 345 = 62345.
  const auto ms = [](const QRegularExpressionMatch& m, int first) {
    return ((m.captured(first).toLongLong() * 60 + m.captured(first + 1).toLongLong()) * 60 +
            m.captured(first + 2).toLongLong()) *
               1000 +
           m.captured(first + 3).toLongLong();
  };
  QList<Cue> cues;
  const QString text = QString::fromUtf8(test::read_file(path));
  // Blocks that do not fit the pattern are passed over without an error, so callers check the
  // number of cues before they index into the list.
  for (auto it = block.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    cues.append({ms(m, 1), ms(m, 5), m.captured(9)});
  }
  return cues;
}

// Sets up a dialogue whose lines go to two services, with a fake for each, and collects what both
// heard and the subtitles written.
class CliRolesTest : public test::CliWithVolcengineFake {
 protected:
  void SetUp() override {
    CliWithVolcengineFake::SetUp();
    // The voice_type here is the run's own voice, since the tests pass no --voice. There is no
    // Baidu section, which the test for missing credentials relies on.
    test::write_file(dir_.filePath(QStringLiteral("config.json")),
                     R"({"volcengine": {"app_id": "app-1", "access_token": "tok-1",
                                        "voice_type": "BV001_streaming"},
                         "tencent": {"secret_id": "id-1", "secret_key": "key-1"}})");
    extra_env.insert(QStringLiteral("VOXQUILL_TENCENT_ENDPOINT"), tencent_.endpoint());
    // One service is given by its key and the other by its display name, and a line starting with
    // # is a comment. 老王 speaks in the script but is left out here.
    test::write_file(QDir(work_).filePath(QStringLiteral("角色.txt")),
                     "# 旁白用本次音色\n小明=volcengine:BV700_streaming\n小红=腾讯云:101001\n");
    // Five spoken lines; the pause mark stands on a line of its own and is not spoken.
    test::write_file(QDir(work_).filePath(QStringLiteral("对话.txt")),
                     "很久以前，有一座山。\n小明：你好，小红。\n小红：你好，小明。\n"
                     "[停顿 1.5s]\n老王：我也在。\n小明：我们走吧。\n");
  }

  // What each service heard, as "voice|text", sorted: requests run side by side.
  QStringList volcengine_heard() const {
    QStringList heard;
    for (const fake::HttpRequest& r : fake_.server.requests) {
      const QJsonObject body = QJsonDocument::fromJson(r.body).object();
      heard.append(body[QStringLiteral("audio")][QStringLiteral("voice_type")].toString() + u'|' +
                   body[QStringLiteral("request")][QStringLiteral("text")].toString());
    }
    heard.sort();
    return heard;
  }
  // Kept in order of arrival: the script has a single line for this service.
  QStringList tencent_heard() const {
    QStringList heard;
    for (const fake::HttpRequest& r : tencent_.server.requests) {
      const QJsonObject body = QJsonDocument::fromJson(r.body).object();
      heard.append(QString::number(body[QStringLiteral("VoiceType")].toInt()) + u'|' +
                   body[QStringLiteral("Text")].toString());
    }
    return heard;
  }

  // The runs pass no -o, so the output goes to a folder named after the script.
  QList<Cue> srt() const {
    return read_srt(QDir(work_).filePath(QStringLiteral("对话_outputs/对话.srt")));
  }

  fake::TencentFake tencent_{QStringLiteral("id-1"), QStringLiteral("key-1")};
};

// Four runs in one working folder, and their order matters: estimate, real run, estimate again,
// then a run with names. The last two expect to find the speech that the real run paid for.
TEST_F(CliRolesTest, EachLineWithItsRolesVoiceAndTheBillBeforeAndAfter) {
  const QStringList args{QStringLiteral("对话.txt"), QStringLiteral("--backend"),
                         QStringLiteral("volcengine"), QStringLiteral("--roles"),
                         QStringLiteral("角色.txt")};
  QString output;
  ASSERT_EQ(run_cli(args + QStringList{QStringLiteral("--estimate")}, &output), 0)
      << output.toStdString();
  // An estimate must not reach either service.
  EXPECT_TRUE(fake_.server.requests.isEmpty() && tencent_.server.requests.isEmpty());
  // Punctuation counts and speaker names do not: 10 + 6 + 4 + 5 = 25 characters for the narrator,
  // 小明's first line, 老王 and 小明's last line. 小红's line makes the 6 for Tencent.
  EXPECT_TRUE(output.contains(QStringLiteral("预计请求 火山/豆包：4 句，25 字\n")))
      << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("预计请求 腾讯云：1 句，6 字\n")));
  EXPECT_TRUE(output.contains(QStringLiteral("合计约 ¥")));

  ASSERT_EQ(run_cli(args, &output), 0) << output.toStdString();
  // Written in sorted order to match volcengine_heard. 老王 has no voice of his own and is read with
  // the narrator's BV001_streaming.
  EXPECT_EQ(volcengine_heard(), (QStringList{QStringLiteral("BV001_streaming|很久以前，有一座山。"),
                                             QStringLiteral("BV001_streaming|我也在。"),
                                             QStringLiteral("BV700_streaming|你好，小红。"),
                                             QStringLiteral("BV700_streaming|我们走吧。")}));
  EXPECT_EQ(tencent_heard(), (QStringList{QStringLiteral("101001|你好，小明。")}));
  EXPECT_TRUE(output.contains(QStringLiteral("未配置音色的角色，用本次音色朗读：老王")))
      << output.toStdString();

  // The subtitles hold the lines without the names; the mark is a silence of its own length.
  QList<Cue> entries = srt();
  // Stops the test here if the count is wrong, because the checks below index into the list.
  ASSERT_EQ(entries.size(), 5);
  QStringList texts;
  for (const Cue& e : entries) texts.append(e.text);
  EXPECT_EQ(texts, (QStringList{QStringLiteral("很久以前，有一座山。"),
                                QStringLiteral("你好，小红。"), QStringLiteral("你好，小明。"),
                                QStringLiteral("我也在。"), QStringLiteral("我们走吧。")}));
  // The mark replaces the usual gap and is not added to it: 1500 ms, not 1700.
  EXPECT_EQ(entries[3].start_ms - entries[2].end_ms, 1500);
  // The ordinary gap between two lines is 200 ms, also where the voice moves from one service to
  // the other.
  EXPECT_EQ(entries[2].start_ms - entries[1].end_ms, 200);

  // Nothing is left to pay for; the names appear in the subtitles when asked for.
  ASSERT_EQ(run_cli(args + QStringList{QStringLiteral("--estimate")}, &output), 0);
  EXPECT_TRUE(output.contains(QStringLiteral("预计请求 火山/豆包：0 句，0 字\n")))
      << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("预计请求 腾讯云：0 句，0 字\n")));
  EXPECT_TRUE(output.contains(QStringLiteral("合计约 ¥0.00\n")));
  // The fakes keep counting over all runs, so an equal total after the next run proves that it
  // sent nothing new.
  const qsizetype paid = fake_.server.requests.size() + tencent_.server.requests.size();
  ASSERT_EQ(run_cli(args + QStringList{QStringLiteral("--speaker-names")}, &output), 0);
  EXPECT_EQ(fake_.server.requests.size() + tencent_.server.requests.size(), paid);
  entries = srt();
  ASSERT_EQ(entries.size(), 5);
  // The narrator has no name to show, so this cue is the same with and without the option.
  EXPECT_EQ(entries[0].text, QStringLiteral("很久以前，有一座山。"));
  EXPECT_EQ(entries[1].text, QStringLiteral("小明：你好，小红。"));
  // A name is shown even for a speaker who has no entry in the role file.
  EXPECT_EQ(entries[3].text, QStringLiteral("老王：我也在。"));
}

// Two ways a role can be refused, told apart by the exit status: 1 when its service lacks
// credentials, 2 when the role file itself is wrong.
TEST_F(CliRolesTest, RoleWithoutCredentialsIsNamedBeforeAnyRequest) {
  test::write_file(QDir(work_).filePath(QStringLiteral("百度.txt")), "小红=百度云:4\n");
  QString output;
  EXPECT_EQ(
      run_cli({QStringLiteral("对话.txt"), QStringLiteral("--backend"),
               QStringLiteral("volcengine"), QStringLiteral("--roles"), QStringLiteral("百度.txt")},
              &output),
      1);
  EXPECT_TRUE(output.contains(QStringLiteral("角色「小红」的语音服务 百度云 无法使用：缺少百度")))
      << output.toStdString();
  // Volcengine has valid credentials and could have read the other lines, but nothing may be sent,
  // and so paid for, once a role is known to be unusable.
  EXPECT_TRUE(fake_.server.requests.isEmpty());

  // A faulty role file is a usage error naming its line.
  test::write_file(QDir(work_).filePath(QStringLiteral("坏.txt")), "小明=edge:Yunxi\n");
  EXPECT_EQ(
      run_cli({QStringLiteral("对话.txt"), QStringLiteral("--roles"), QStringLiteral("坏.txt")},
              &output),
      2);
  // The line number counts lines of the role file. The short name is refused; Edge voices are
  // written in full, like zh-CN-YunxiNeural.
  EXPECT_TRUE(output.contains(QStringLiteral("第 1 行：微软Edge(在线) 没有音色 Yunxi")))
      << output.toStdString();
}

}  // namespace
}  // namespace vq
