// Roles on every service, through the real program: two roles on two voices of the run's own
// service, one of them the run's own voice. Each line is spoken by its role's voice, and a
// script that never gives one of the roles a line runs just as well.
#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>

#include "cli_with_fake.h"
#include "fakes/baidu_fake.h"
#include "fakes/fake_dashscope.h"
#include "fakes/fake_edge.h"
#include "fakes/fake_speech.h"
#include "fakes/tencent_fake.h"
#include "support/test_util.h"

namespace vq {
namespace {

// Runs one scenario against five fake services and the offline engine. The fakes are members, so
// they exist before SetUp asks for their addresses, and each test gets new ones with empty request
// lists.
class CliRolesEveryServiceTest : public test::CliWithVolcengineFake {
 protected:
  void SetUp() override {
    CliWithVolcengineFake::SetUp();
    // The Tencent, Baidu and Aliyun credentials here match the ones the fakes below are built
    // with. Edge and eSpeak have no entry, as these tests run them without credentials.
    test::write_file(dir_.filePath(QStringLiteral("config.json")),
                     R"({"volcengine": {"app_id": "app-1", "access_token": "tok-1"},
                         "tencent": {"secret_id": "id-1", "secret_key": "key-1"},
                         "baidu": {"app_id": "1", "api_key": "bk-1", "secret_key": "bs-1"},
                         "aliyun": {"api_key": "ak-1"}})");
    // These variables point the program at the fakes, so they have to be in place before the first
    // run_cli.
    extra_env.insert(QStringLiteral("VOXQUILL_TENCENT_ENDPOINT"), tencent_.endpoint());
    extra_env.insert(QStringLiteral("VOXQUILL_BAIDU_TOKEN_URL"), baidu_.token_url());
    extra_env.insert(QStringLiteral("VOXQUILL_BAIDU_TTS_URL"), baidu_.tts_url());
    extra_env.insert(QStringLiteral("VOXQUILL_DASHSCOPE_URL"), dashscope_.url());
    extra_env.insert(QStringLiteral("VOXQUILL_EDGE_URL"), edge_.url());
    dashscope_.performs = true;
    edge_.performs = true;
    baidu_.performs = true;
    tencent_.performs = true;
    // The opening line has no speaker and falls to the run's own voice. The second script differs
    // only in leaving out 小红, so a role file can name a role that the script does not use.
    test::write_file(QDir(work_).filePath(QStringLiteral("全员.txt")),
                     "旁白开头。\n小红：我是小红。\n小明：我是小明。\n");
    test::write_file(QDir(work_).filePath(QStringLiteral("无小红.txt")),
                     "旁白开头。\n小明：我是小明。\n");
  }

  // Each request a service answered, as "voice|text".
  QStringList heard(const QString& key) const {
    // A key without a branch, such as espeak, gives an empty list. Requests pile up over runs of
    // the same service, so the result has to be read before the next run adds to it.
    QStringList out;
    if (key == u"volcengine") {
      for (const fake::HttpRequest& r : fake_.server.requests) {
        const QJsonObject body = QJsonDocument::fromJson(r.body).object();
        out.append(body[QStringLiteral("audio")][QStringLiteral("voice_type")].toString() + u'|' +
                   body[QStringLiteral("request")][QStringLiteral("text")].toString());
      }
    } else if (key == u"tencent") {
      for (const fake::HttpRequest& r : tencent_.server.requests) {
        const QJsonObject body = QJsonDocument::fromJson(r.body).object();
        // Tencent takes its voice as a JSON number; it is turned into text so that it can be
        // compared with the table, as in "101004|旁白开头。".
        out.append(QString::number(body[QStringLiteral("VoiceType")].toInt()) + u'|' +
                   body[QStringLiteral("Text")].toString());
      }
    } else if (key == u"baidu") {
      for (const auto& form : baidu_.syntheses) {
        out.append(form.value(QStringLiteral("per")) + u'|' + form.value(QStringLiteral("tex")));
      }
    } else if (key == u"aliyun") {
      // One request at a time: the n-th task carried the n-th text.
      for (qsizetype i = 0; i < dashscope_.run_tasks.size() && i < dashscope_.texts.size(); ++i) {
        // Voice and text are recorded in two separate lists and paired here by index, which holds
        // only while tasks do not overlap; the test passes --concurrency 1 for that. A task
        // without a voice gives an empty name, which then shows up in the comparison.
        const auto& params = dashscope_.run_tasks.at(i)["payload"]["parameters"];
        out.append(QString::fromStdString(params.value("voice", std::string())) + u'|' +
                   dashscope_.texts.at(i));
      }
    } else if (key == u"edge") {
      for (const fake::FakeEdge::Request& r : edge_.requests) out.append(r.voice + u'|' + r.text);
    }
    // Sorting makes the result independent of the order in which the lines were requested.
    out.sort();
    return out;
  }

  // The id and key repeat those in config.json above; change both together.
  fake::TencentFake tencent_{QStringLiteral("id-1"), QStringLiteral("key-1")};
  fake::BaiduFake baidu_{QStringLiteral("bk-1"), QStringLiteral("bs-1")};
  fake::FakeDashScope dashscope_{QStringLiteral("ak-1"), fake::default_mp3()};
  fake::FakeEdge edge_{fake::default_mp3()};
};

// Takes every service through two runs: one where both roles speak, checked against what the fake
// heard, and one where 小红 is in the role file but not in the script.
TEST_F(CliRolesEveryServiceTest, TwoVoicesOfOneServiceAndTheRunsOwn) {
  const struct {
    const char* key;
    const char* own;    // the run's voice, also 小明's
    const char* other;  // 小红's
    // Null for the engine that has no fake to ask, which skips the comparison. For Edge it is only
    // the last part of the voice's name, because the request carries a different form from the one
    // given on the command line.
    const char* own_heard;
    const char* other_heard;
  } services[] = {
      {"volcengine", "BV001_streaming", "BV700_streaming", "BV001_streaming", "BV700_streaming"},
      {"tencent", "101004", "101001", "101004", "101001"},
      {"baidu", "0", "4", "0", "4"},
      {"aliyun", "longxiaochun", "longwan", "longxiaochun", "longwan"},
      {"edge", "zh-CN-XiaoxiaoNeural", "zh-CN-YunxiNeural", "XiaoxiaoNeural", "YunxiNeural"},
      {"espeak", "cmn", "yue", nullptr, nullptr},
  };
  for (const auto& s : services) {
    SCOPED_TRACE(s.key);
    const QString key = QString::fromLatin1(s.key);
    // Rewritten for each service. For tencent it reads "小红=tencent:101001" and
    // "小明=tencent:101004".
    test::write_file(QDir(work_).filePath(QStringLiteral("角色.txt")),
                     QStringLiteral("小红=%1:%2\n小明=%1:%3\n")
                         .arg(key, QLatin1String(s.other), QLatin1String(s.own))
                         .toUtf8());
    // Shared by both runs. The output folder carries the service's key, so a file left by an
    // earlier service cannot satisfy the check for the mp3.
    const QStringList common{QStringLiteral("--backend"),
                             key,
                             QStringLiteral("--voice"),
                             QString::fromLatin1(s.own),
                             QStringLiteral("--roles"),
                             QStringLiteral("角色.txt"),
                             QStringLiteral("--concurrency"),
                             QStringLiteral("1"),
                             QStringLiteral("-o"),
                             QStringLiteral("out-") + key};
    QString output;
    ASSERT_EQ(run_cli(QStringList{QStringLiteral("全员.txt")} + common, &output), 0)
        << output.toStdString();
    if (s.own_heard) {
      const QString own = QLatin1String(s.own_heard);
      // Three lines, two of them in the run's voice: the narrator's, and 小明's, whose role names
      // that same voice. The speaker's name is not part of the text sent.
      QStringList expected{own + QStringLiteral("|旁白开头。"), own + QStringLiteral("|我是小明。"),
                           QLatin1String(s.other_heard) + QStringLiteral("|我是小红。")};
      QStringList got = heard(key);
      // Edge names its voices in full ("Microsoft Server Speech ... (zh-CN, XiaoxiaoNeural)").
      for (QString& line : got) {
        // Replaces whatever stands before the first bar with the short name it contains, so "...
        // (zh-CN, XiaoxiaoNeural)|旁白开头。" becomes "XiaoxiaoNeural|旁白开头。". For the other services
        // the name equals the voice and the line stays as it was.
        for (const char* name : {s.own_heard, s.other_heard}) {
          if (line.section(u'|', 0, 0).contains(QLatin1String(name))) {
            line = QLatin1String(name) + u'|' + line.section(u'|', 1);
          }
        }
      }
      // Renaming can change the order, so the list is sorted again. The expected lines need it
      // too: 101001 sorts before 101004 although it is written last.
      got.sort();
      expected.sort();
      EXPECT_EQ(got, expected);
    }
    // 小红 has no line here: her voice is never started, and nothing fails for it.
    ASSERT_EQ(
        run_cli(QStringList{QStringLiteral("无小红.txt"), QStringLiteral("--no-cache")} + common,
                &output),
        0)
        << output.toStdString();
    EXPECT_TRUE(
        QFileInfo::exists(QDir(work_).filePath(QStringLiteral("out-%1/无小红.mp3").arg(key))));
    EXPECT_FALSE(output.contains(QStringLiteral("没有可用的语音后端"))) << output.toStdString();
  }
}

// A role's voice the service cannot start fails the files that give it a line, and the reason
// names the role and its voice.
TEST_F(CliRolesEveryServiceTest, VoiceThatCannotStartIsNamedWithItsRole) {
  // The role file is accepted with this voice; the failure comes only when the script is
  // processed, hence status 1 and not the 2 of a usage error.
  test::write_file(QDir(work_).filePath(QStringLiteral("角色.txt")), "小红=espeak:zz\n");
  QString output;
  EXPECT_EQ(run_cli({QStringLiteral("全员.txt"), QStringLiteral("--backend"),
                     QStringLiteral("espeak"), QStringLiteral("--roles"),
                     QStringLiteral("角色.txt"), QStringLiteral("--retries"), QStringLiteral("0")},
                    &output),
            1);
  // The message joins the role, the service's display name with the voice, and the engine's own
  // reason.
  EXPECT_TRUE(output.contains(
      QStringLiteral("✗ 最终失败：角色「小红」的音色 离线(eSpeak) zz：eSpeak 不支持音色：zz")))
      << output.toStdString();
}

}  // namespace
}  // namespace vq
