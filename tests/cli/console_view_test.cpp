#include "console_view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vq::cli {
namespace {

// Everything the view wrote to a terminal of `columns` (or a pipe when 0), after `messages`.
std::string written(int columns, const QList<UiMessage>& messages, bool verbose = false) {
  FILE* out = std::tmpfile();
  {
    ConsoleView view(out, columns > 0, columns, verbose);
    for (const UiMessage& m : messages) view.apply(m);
    view.finish();
  }
  std::string text(static_cast<size_t>(std::ftell(out)), '\0');
  std::rewind(out);
  text.resize(std::fread(text.data(), 1, text.size(), out));
  std::fclose(out);
  return text;
}

// The bar as it stands last.
std::string shown(int columns, const QList<UiMessage>& messages) {
  const std::string text = written(columns, messages);
  return text.substr(text.rfind('\r') + 1);
}

TEST(ConsoleView, BarShowsTheSentencesOfTheFileInWork) {
  const UiMessage files{ui_action::PROGRESS_MAX, {3}};
  const UiMessage sentences{ui_action::SENTENCE_PROGRESS, {1234, 10000, qlonglong(754'000)}};
  // The time left reads as in the window.
  EXPECT_NE(shown(100, {files, sentences}).find("] 0/3 · 1234/10000 句 · 剩余约 0:12:34"),
            std::string::npos);
  // Without a pace yet, only the count.
  const std::string counting =
      shown(100, {files, {ui_action::SENTENCE_PROGRESS, {2, 10, qlonglong(-1)}}});
  EXPECT_NE(counting.find("] 0/3 · 2/10 句"), std::string::npos);
  EXPECT_EQ(counting.find("剩余"), std::string::npos);
  // The next file starts without the last one's count.
  EXPECT_EQ(shown(100, {files, sentences, {ui_action::PROGRESS, {1}}}).find("句"),
            std::string::npos);
  // A narrow terminal keeps the bar on one line by leaving the sentences out.
  EXPECT_EQ(shown(40, {files, sentences}).find("句"), std::string::npos);
  // While the service throttles, the bar says so instead of a time left.
  const std::string throttled = shown(100, {files, sentences, {ui_action::THROTTLED, {true}}});
  EXPECT_NE(throttled.find("] 0/3 · 服务限流，等待中…"), std::string::npos) << throttled;
  EXPECT_NE(
      shown(100,
            {files, sentences, {ui_action::THROTTLED, {true}}, {ui_action::THROTTLED, {false}}})
          .find("剩余约"),
      std::string::npos);
}

TEST(ConsoleView, SummaryIsTheLastLineWithTheFinalBarAboveIt) {
  const QList<UiMessage> run = {
      {ui_action::PROGRESS_MAX, {2}},
      {ui_action::LOG, {QStringLiteral("[1/2] 处理：a.txt")}},
      {ui_action::PROGRESS, {1}},
      {ui_action::LOG, {QStringLiteral("[2/2] 处理：b.txt")}},
      {ui_action::PROGRESS, {2}},
      {ui_action::LOG, {QStringLiteral("完成！")}},
      {ui_action::SUMMARY, {QStringLiteral("成功 2 个，失败 0 个，未处理 0 个，用时 0:03"), true}},
      {ui_action::OPEN_DIR, {QStringLiteral("/out")}},
      {ui_action::RUNNING, {false}},
  };
  const std::string text = written(80, run);
  const std::string summary = "成功 2 个，失败 0 个，未处理 0 个，用时 0:03\n";
  ASSERT_GE(text.size(), summary.size());
  EXPECT_EQ(text.substr(text.size() - summary.size()), summary) << text;
  // The line above it is the bar, full.
  const std::string before = text.substr(0, text.size() - summary.size());
  const std::string last_bar = before.substr(before.rfind('\r') + 1);
  EXPECT_NE(last_bar.find("] 2/2"), std::string::npos) << last_bar;
  EXPECT_EQ(last_bar.back(), '\n');
  // Without a terminal there is no bar at all, and the summary is the last line too.
  const std::string piped = written(0, run);
  EXPECT_EQ(piped.find('\r'), std::string::npos);
  EXPECT_EQ(piped.substr(piped.size() - summary.size()), summary);
}

TEST(ConsoleView, TracesOnlyWhenVerbose) {
  const QList<UiMessage> failure = {
      {ui_action::LOG, {QStringLiteral("  ✗ 第 1/1 次失败：服务拒绝")}},
      {ui_action::LOG, {QStringLiteral("追踪：vq::TtsError\n  位置：synthesize_with_srt")}},
  };
  EXPECT_EQ(written(0, failure), "  ✗ 第 1/1 次失败：服务拒绝\n");
  EXPECT_EQ(written(0, failure, true),
            "  ✗ 第 1/1 次失败：服务拒绝\n追踪：vq::TtsError\n  位置：synthesize_with_srt\n");
}

TEST(ConsoleView, BarMovesWithinTheFileAndShowsTheVideo) {
  const UiMessage files{ui_action::PROGRESS_MAX, {1}};
  const auto cells = [](const std::string& bar) {
    int filled = 0;
    for (size_t at = bar.find("\u2588"); at != std::string::npos; at = bar.find("\u2588", at + 1)) {
      ++filled;
    }
    return filled;
  };
  // A one-file run moves while its sentences are spoken and while its video renders.
  const std::string speaking =
      shown(60, {files, {ui_action::SENTENCE_PROGRESS, {5, 10, qlonglong(-1), 0, 0, 0.25}}});
  const std::string rendering =
      shown(60, {files, {ui_action::VIDEO_PROGRESS, {45, qlonglong(12'000), 0.8}}});
  EXPECT_NE(rendering.find("] 0/1 · 视频 45% · 剩余约 0:00:12"), std::string::npos) << rendering;
  EXPECT_GT(cells(speaking), 0);
  EXPECT_GT(cells(rendering), cells(speaking));
  // Without the file's share (an older sender) the sentences alone move it.
  EXPECT_GT(cells(shown(60, {files, {ui_action::SENTENCE_PROGRESS, {5, 10, qlonglong(-1)}}})), 0);

  // A video whose share starts below where the speech left the bar does not pull it back (on
  // a terminal wide enough that both bars have the same width).
  const UiMessage nearly{ui_action::SENTENCE_PROGRESS, {9, 10, qlonglong(-1), 0, 0, 0.9}};
  const std::string spoken = shown(200, {files, nearly});
  const std::string video_started =
      shown(200, {files, nearly, {ui_action::VIDEO_PROGRESS, {1, qlonglong(30'000), 0.3}}});
  EXPECT_EQ(cells(video_started), cells(spoken)) << video_started;
  EXPECT_EQ(cells(spoken), 36);  // 0.9 of 40 cells
}

}  // namespace
}  // namespace vq::cli
