/*
 * Follows role lines and voice specs into a priced estimate, and then checks that estimate against
 * a real batch run. The parsing tests stand alone; the estimate tests share a fixture holding a
 * temporary input folder, a run snapshot, a config and a scripted backend that records what it is
 * asked to speak. The same snapshot and backend maker feed both estimate_run and BatchRunner, so
 * the requests predicted can be compared with the requests made.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>

#include "batch/batch_runner.h"
#include "batch/estimate.h"
#include "batch/role_table.h"
#include "support/test_util.h"
#include "test_backend.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

using test::BackendScript;
using test::TestBackend;

// Comment lines, blank lines and a CRLF ending are all accepted. 小明 appears twice: the later line
// replaces the voice but the role keeps its first place in the list. A service may be given by
// display name or in another case and is stored under its key, and a missing speed or volume
// becomes +0%.
TEST(RoleTable, RoleFileLinesAndTheirFaults) {
  const QList<RoleVoice> roles = parse_role_lines(
      u"# 角色表\n\n小明=edge:zh-CN-YunxiNeural\n 小红 = 百度云:4:+10%:-5% \n"
      "Alice=TENCENT:101001\n小明=espeak:cmn\r\n"_s,
      u"r.txt"_s);
  EXPECT_EQ(roles, (QList<RoleVoice>{{u"小明"_s, u"espeak"_s, u"cmn"_s, u"+0%"_s, u"+0%"_s},
                                     {u"小红"_s, u"baidu"_s, u"4"_s, u"+10%"_s, u"-5%"_s},
                                     {u"Alice"_s, u"tencent"_s, u"101001"_s, u"+0%"_s, u"+0%"_s}}));

  const struct {
    QString text;
    QString message;
  } bad[] = {
      {u"# ok\n小明 edge:zh-CN-YunxiNeural"_s,
       u"角色文件 r.txt 第 2 行：应为 名字=服务:音色[:语速[:音量]]"_s},
      {u"小明=nosuch:v"_s, u"角色文件 r.txt 第 1 行：未知语音服务：nosuch"_s},
      {u"小明=baidu:xiaoyu"_s, u"角色文件 r.txt 第 1 行：百度云 没有音色 xiaoyu"_s},
      {u"小明=edge:Yunxi"_s, u"角色文件 r.txt 第 1 行：微软Edge(在线) 没有音色 Yunxi"_s},
      {u"小明=edge"_s, u"角色文件 r.txt 第 1 行：应为 服务:音色[:语速[:音量]]：edge"_s},
      {u"小明=espeak:cmn:fast"_s, u"角色文件 r.txt 第 1 行：语速无效：fast（可用 -50%–+100%）"_s},
      {u"Dr Who=espeak:cmn"_s,
       u"角色文件 r.txt 第 1 行：角色名 Dr Who 不能用作台词前的名字（1–10 个字，不含空格和标点）"_s},
  };
  for (const auto& c : bad) {
    try {
      parse_role_lines(c.text, u"r.txt"_s);
      // Reached only if parse_role_lines accepted the bad text; without it a case that throws
      // nothing would pass unnoticed.
      ADD_FAILURE() << c.text.toStdString();
    } catch (const ConfigError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(RoleTable, VoiceSpecs) {
  const VoiceSpec parsed = parse_voice_spec(u"离线(eSpeak):en-us:+20%"_s);
  // Has to be an ASSERT, because the next line dereferences the voice.
  ASSERT_TRUE(parsed.voice);
  EXPECT_EQ(voice_spec_text(*parsed.voice), u"espeak:en-us:+20%:+0%"_s);
  EXPECT_FALSE(parse_voice_spec(u"volcengine:"_s).voice);
  EXPECT_EQ(parse_voice_spec(u"volcengine:"_s).problem, u"缺少音色"_s);
  EXPECT_TRUE(parse_voice_spec(u"volcengine:zh_female_cancan_mars_bigtts"_s).voice);
  EXPECT_TRUE(parse_voice_spec(u"aliyun:longxiaochun"_s).voice);
}

// A service that takes at most six characters per request and bills like the one it stands for.
class SixCharBackend : public TestBackend {
 public:
  using TestBackend::TestBackend;
  // Counts code points, so a character that takes two UTF-16 units in a QString costs one.
  int64_t request_cost(const QString& text) const override { return text.toUcs4().size(); }
  int64_t request_limit() const override { return 6; }
};

class EstimateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    in_ = dir_.filePath(u"in"_s);
    QDir().mkpath(in_);
    script_ = std::make_shared<BackendScript>();
    // The service name is ignored, so each service gets the six-character limit, Baidu and
    // DashScope included. All backends share script_, which therefore collects the spoken texts of
    // a whole run.
    make_ = [this](const QString&, const BackendArgs& args) -> std::unique_ptr<BaseTTS> {
      return std::make_unique<SixCharBackend>(args, script_);
    };
    snap_.input_dir = in_;
    snap_.output_dir = dir_.filePath(u"out"_s);
    snap_.backend_display = u"火山/豆包"_s;
    snap_.voice_value = u"BV001_streaming"_s;
    snap_.open_after = false;
  }

  QTemporaryDir dir_;
  QString in_;
  std::shared_ptr<BackendScript> script_;
  BackendMaker make_;
  RunSnapshot snap_;
  AppCfg cfg_;
};

TEST_F(EstimateTest, RequestsPerServiceInTheirOwnUnit) {
  test::write_file(
      QDir(in_).filePath(u"a.txt"_s),
      u"旁白说话。\n小明：你好。\n小红：一二三四五六七八。\n小明：你好。\n"_s.toUtf8());
  snap_.roles = {{u"小明"_s, u"aliyun"_s, u"longxiaochun"_s}, {u"小红"_s, u"baidu"_s, u"3"_s}};
  // The replacement happens before the text is split and counted: it turns 5 characters into 7,
  // which pushes the sentence over the limit of 6.
  snap_.pronunciations = {{u"旁白"_s, u"旁边的白"_s, false}};
  snap_.use_cache = false;  // every request counts, the repeated one too
  cfg_.prices.insert(u"aliyun"_s, 4.0);

  const RunEstimate estimate = estimate_run(snap_, cfg_, make_);
  EXPECT_TRUE(script_->spoken.isEmpty()) << "an estimate never asks for speech";
  ASSERT_EQ(estimate.services.size(), 3u);
  // "旁边的白说话。" (7 characters) goes as two requests.
  const ServiceBill& own = estimate.services[0];
  EXPECT_EQ(own.key, u"volcengine"_s);
  EXPECT_EQ(own.requests, 2);
  EXPECT_EQ(own.chars, 7);
  // DashScope counts an ideograph twice: "你好。" is 5, twice.
  const ServiceBill& aliyun = estimate.services[1];
  EXPECT_EQ(aliyun.requests, 2);
  EXPECT_EQ(aliyun.chars, 6);
  EXPECT_EQ(aliyun.billed, 10);
  // Baidu: "一二三四五六七八。" is two requests of 12 and 6 GBK bytes, one call each.
  const ServiceBill& baidu = estimate.services[2];
  EXPECT_EQ(baidu.requests, 2);
  EXPECT_EQ(baidu.billed, 2);

  // The amounts are 7 / 10000 × 5 = 0.0035, 10 / 10000 × 4 = 0.0040 and 2 / 1000 × 2 = 0.0040.
  // Just aliyun's price is set in this test.
  EXPECT_EQ(estimate_lines(estimate),
            (QStringList{u"估算费用（未发送请求）：1 个文件，缓存已有 0 个请求的音频"_s,
                         u"预计请求 火山/豆包：2 句，7 字"_s,
                         u"  约 ¥0.0035（7 字，单价 ¥5/万字）"_s, u"预计请求 阿里云：2 句，6 字"_s,
                         u"  约 ¥0.0040（10 计费字符（汉字计 2），单价 ¥4/万字符）"_s,
                         u"预计请求 百度云：2 句，9 字"_s,
                         u"  约 ¥0.0040（2 次计费调用（每 120 GBK 字节一次），单价 ¥2/千次）"_s,
                         u"合计约 ¥0.0115"_s}));

  // With the cache on, the repeated line is paid for once.
  snap_.use_cache = true;
  EXPECT_EQ(estimate_run(snap_, cfg_, make_).services[1].requests, 1);
}

// The role is reported although no line of a.txt uses it, and the result then holds no request
// lines and no total.
TEST_F(EstimateTest, WhatCannotBeEstimatedIsSaid) {
  test::write_file(QDir(in_).filePath(u"a.txt"_s), "一句。\n");
  cfg_.unreadable_prices = {u"baidu"_s};
  snap_.roles = {{u"小明"_s, u"baidu"_s, u"xiaoyu"_s}};
  EXPECT_EQ(estimate_lines(estimate_run(snap_, cfg_, make_)),
            (QStringList{u"价格表中 baidu 的价格不是数字，改用默认价格"_s,
                         u"角色「小明」无法使用：百度云 没有音色 xiaoyu"_s}));

  snap_.roles.clear();
  snap_.input_dir = dir_.filePath(u"none"_s);
  // A default config replaces cfg_ here, which keeps the note about unreadable prices out of the
  // result.
  EXPECT_EQ(estimate_run(snap_, {}, make_).notes, (QStringList{u"未找到 TXT/EPUB 文件"_s}));
}

TEST_F(EstimateTest, AfterARunNothingIsLeftToPay) {
  test::write_file(QDir(in_).filePath(u"a.txt"_s),
                   "第一句。\n第二句很长很长很长很长很长。\n第一句。\n");
  snap_.concurrency = 1;  // the repeated sentence finds its clip, never a request in flight
  // The long sentence has 14 characters and splits into 6 + 6 + 2; the repeated 第一句。 adds nothing.
  EXPECT_EQ(estimate_run(snap_, cfg_, make_).services.at(0).requests, 4);  // 1 + 3 parts

  auto runner = std::make_shared<BatchRunner>(std::make_shared<UiQueue>());
  runner->backend_maker = make_;
  // Replaces the runner's waits with nothing; like the maker, it must be set before _run.
  runner->sleeper = [](int) {};
  runner->_run(snap_, cfg_);
  ASSERT_TRUE(runner->last_summary().all_succeeded());
  EXPECT_EQ(script_->spoken.size(), 4);

  const RunEstimate after = estimate_run(snap_, cfg_, make_);
  EXPECT_EQ(after.services.at(0).requests, 0);
  // Counts each occurrence, unlike the requests paid for: 1 + 3 parts + 1 for the repeat makes 5,
  // from 4 spoken clips.
  EXPECT_EQ(after.from_cache, 5);
  EXPECT_EQ(estimate_lines(after).last(), u"合计约 ¥0.00"_s);
}

}  // namespace
}  // namespace vq
