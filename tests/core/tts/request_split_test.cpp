/*
 * Checks how a text is cut into requests that fit a service's limit, and how the cost functions
 * count that limit. The table compares exact parts for short texts, then a long paragraph is
 * checked by properties alone, with expect_sound shared by both. Cost function and limit travel
 * together, since a limit means nothing without its unit.
 */
#include <gtest/gtest.h>

#include "tts/request_split.h"

using namespace vq;
namespace units = vq::request_units;

namespace {

struct SplitCase {
  const char* name;
  RequestCost cost;
  int64_t limit;
  QString text;
  QStringList parts;
};

QString repeated(const QString& piece, int times) {
  QString text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Joining the parts must give back the text exactly, so a splitter that trims blanks or drops
// marks fails here. Empty parts are refused because each one would become a request with nothing
// to say.
void expect_sound(const QString& text, const QStringList& parts, const RequestCost& cost,
                  int64_t limit) {
  EXPECT_EQ(parts.join(QString()), text);
  for (const QString& part : parts) {
    EXPECT_FALSE(part.isEmpty());
    // Only a lone code point may exceed a limit smaller than itself.
    if (part.toUcs4().size() > 1) {
      EXPECT_LE(cost(part), limit) << part.toStdString();
    }
  }
}

}  // namespace

TEST(RequestSplit, CutsAtTheLastMarkThenBlankThenCharacterInEachUnit) {
  // 40 × 14 + 5 = 565 characters, which is 1695 bytes in UTF-8 and 1130 in GBK, so the paragraph
  // needs more than one request under the budgets tried below.
  const QString paragraph =
      repeated(QStringLiteral("这是一段用来测试的中文句子，"), 40) + QStringLiteral("最后一句。");
  // With "ab, cd ef" and 8 bytes, the blank after "cd" would also fit, yet the cut falls after the
  // comma and leaves " cd ef" with its leading blank. "pi=3.14159" is exactly 10 bytes; were the
  // point a break, the first part would be "pi=3.". The thumb with its skin tone takes 4 + 4
  // bytes: a limit of 9 holds one whole, a limit of 5 forces a cut between its code points.
  const std::vector<SplitCase> cases = {
      {"fits whole", units::utf8_bytes, 1024, QStringLiteral("你好。"), {QStringLiteral("你好。")}},
      {"utf8 full-width marks",
       units::utf8_bytes,
       12,
       QStringLiteral("你好，世界。再见！"),
       {QStringLiteral("你好，"), QStringLiteral("世界。"), QStringLiteral("再见！")}},
      {"last mark wins over a later blank",
       units::utf8_bytes,
       8,
       QStringLiteral("ab, cd ef"),
       {QStringLiteral("ab,"), QStringLiteral(" cd ef")}},
      {"blank when no mark fits",
       units::utf8_bytes,
       8,
       QStringLiteral("hello world foo"),
       {QStringLiteral("hello "), QStringLiteral("world "), QStringLiteral("foo")}},
      {"character when neither fits",
       units::utf8_bytes,
       4,
       QStringLiteral("abcdefghij"),
       {QStringLiteral("abcd"), QStringLiteral("efgh"), QStringLiteral("ij")}},
      {"decimal point is no break",
       units::utf8_bytes,
       10,
       QStringLiteral("pi=3.14159 ok"),
       {QStringLiteral("pi=3.14159"), QStringLiteral(" ok")}},
      {"grapheme kept whole",
       units::utf8_bytes,
       9,
       QStringLiteral("👍🏽👍🏽"),
       {QStringLiteral("👍🏽"), QStringLiteral("👍🏽")}},
      {"grapheme over the limit cut at code points",
       units::utf8_bytes,
       5,
       QStringLiteral("👍🏽"),
       {QStringLiteral("👍"), QStringLiteral("🏽")}},
      {"gbk two bytes per ideograph and mark",
       units::gbk_bytes,
       8,
       QStringLiteral("一二三，四五六。"),
       {QStringLiteral("一二三，"), QStringLiteral("四五六。")}},
      {"gbk mixed",
       units::gbk_bytes,
       7,
       QStringLiteral("中文abc中文abc"),
       {QStringLiteral("中文abc"), QStringLiteral("中文abc")}},
      {"tencent 150 ideographs",
       units::tencent_units,
       units::TENCENT_LIMIT_UNITS,
       repeated(QStringLiteral("字"), 151),
       {repeated(QStringLiteral("字"), 150), QStringLiteral("字")}},
      {"tencent 500 letters",
       units::tencent_units,
       units::TENCENT_LIMIT_UNITS,
       repeated(QStringLiteral("a"), 501),
       {repeated(QStringLiteral("a"), 500), QStringLiteral("a")}},
      {"dashscope ideographs count twice",
       units::dashscope_units,
       5,
       QStringLiteral("中A文123"),
       {QStringLiteral("中A文"), QStringLiteral("123")}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QStringList parts = split_for_request(c.text, c.cost, c.limit);
    EXPECT_EQ(parts, c.parts);
    // Repeats the general checks on the table's own expectations, so a wrongly written case is
    // caught as well.
    expect_sound(c.text, parts, c.cost, c.limit);
  }

  // A long paragraph over each service's real budget.
  const std::vector<std::pair<RequestCost, int64_t>> services = {
      {units::utf8_bytes, 1024},
      {units::gbk_bytes, 1023},
      {units::tencent_units, units::TENCENT_LIMIT_UNITS},
      {units::dashscope_units, 200}};
  for (const auto& [cost, limit] : services) {
    const QStringList parts = split_for_request(paragraph, cost, limit);
    EXPECT_GT(parts.size(), 1);
    expect_sound(paragraph, parts, cost, limit);
    // Every part but the last ends at a comma: the marks are preferred to a character cut.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) EXPECT_TRUE(parts[i].endsWith(u'，'));
  }
}

TEST(RequestSplit, EmptyTextAndNoLimit) {
  // Empty text gives no parts at all, not one empty part.
  EXPECT_TRUE(split_for_request(QString(), units::utf8_bytes, 4).isEmpty());
  const QString long_text = repeated(QStringLiteral("长"), 5000);
  // A limit of 0 means no limit: 15,000 bytes stay in one part.
  EXPECT_EQ(split_for_request(long_text, units::utf8_bytes, 0), QStringList{long_text});
}

TEST(RequestUnits, CountInEachServicesUnit) {
  EXPECT_EQ(units::utf8_bytes(u"中a😀"), 3 + 1 + 4);
  EXPECT_EQ(units::gbk_bytes(u"中a，"), 2 + 1 + 2);
  // Not in GBK: counted at the most a substitute could take.
  EXPECT_EQ(units::gbk_bytes(u"😀"), 2);
  // An ideograph or full-width mark costs 10 and an ASCII character 3, so 150 ideographs and 500
  // letters both come to 1500, where the two Tencent cases above expect the cut.
  EXPECT_EQ(units::tencent_units(u"中，a,"), 10 + 10 + 3 + 3);
  // 2 + 1 + 2 + 3: ideographs count twice, the rest once. The first three characters cost 5, which
  // is why the table cuts there.
  EXPECT_EQ(units::dashscope_units(u"中A文123"), 8);
  // Kana and Hangul are not ideographs and count once.
  EXPECT_EQ(units::dashscope_units(u"かな한"), 3);
}
