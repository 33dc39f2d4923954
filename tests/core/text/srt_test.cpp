#include <gtest/gtest.h>
#include <QFileInfo>
#include <QTemporaryDir>

#include "common/error.h"
#include "support/test_util.h"
#include "text/srt.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

QByteArray with_platform_line_ends(QString text) {
  return text.replace(u"\n"_s, platform_line_end()).toUtf8();
}

TEST(MsToSrtTime, Formats) {
  const struct {
    int64_t ms;
    const char* expected;
  } cases[] = {
      {-5, "00:00:00,000"},           {0, "00:00:00,000"},         {1, "00:00:00,001"},
      {59'999, "00:00:59,999"},       {3'599'999, "00:59:59,999"}, {3'723'456, "01:02:03,456"},
      {360'000'000, "100:00:00,000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(ms_to_srt_time(c.ms), QLatin1StringView(c.expected));
  }
}

class BuildSrt : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path = dir.filePath(u"out.srt"_s);
};

TEST_F(BuildSrt, WritesCuesSeparatedByOneEmptyLine) {
  build_srt({{1, 0, 1500, u"第一句"_s}, {2, 1700, 4000, u"第二句"_s}, {3, 4200, 5000, u"第三句"_s}},
            path);
  EXPECT_EQ(test::read_file(path), with_platform_line_ends(u"1\n"
                                                           "00:00:00,000 --> 00:00:01,500\n"
                                                           "第一句\n"
                                                           "\n"
                                                           "2\n"
                                                           "00:00:01,700 --> 00:00:04,000\n"
                                                           "第二句\n"
                                                           "\n"
                                                           "3\n"
                                                           "00:00:04,200 --> 00:00:05,000\n"
                                                           "第三句\n"_s));
}

TEST_F(BuildSrt, ClampsEndAndTrimsText) {
  build_srt({{7, 2000, 1500, u"\u3000 前后有空白\t"_s}}, path);
  EXPECT_EQ(test::read_file(path),
            with_platform_line_ends(u"7\n00:00:02,000 --> 00:00:02,000\n前后有空白\n"_s));
}

TEST_F(BuildSrt, ReplacesExistingFileAndEmptyListWritesNothing) {
  test::write_file(path, QByteArray(5000, 'x'));
  build_srt({{1, 0, 10, u"a"_s}}, path);
  EXPECT_EQ(test::read_file(path),
            with_platform_line_ends(u"1\n00:00:00,000 --> 00:00:00,010\na\n"_s));

  build_srt({}, path);
  EXPECT_TRUE(QFileInfo::exists(path));
  EXPECT_EQ(QFileInfo(path).size(), 0);
}

TEST_F(BuildSrt, UnwritablePathThrows) {
  EXPECT_THROW(build_srt({{1, 0, 10, u"a"_s}}, dir.filePath(u"no/such/folder/out.srt"_s)), Error);
}

}  // namespace
}  // namespace vq
