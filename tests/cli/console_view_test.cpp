#include "console_view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vq::cli {
namespace {

// Everything the view wrote to a terminal of `columns`, after `messages`.
std::string shown(int columns, const QList<UiMessage>& messages) {
  FILE* out = std::tmpfile();
  {
    ConsoleView view(out, true, columns);
    for (const UiMessage& m : messages) view.apply(m);
  }
  std::string text(static_cast<size_t>(std::ftell(out)), '\0');
  std::rewind(out);
  text.resize(std::fread(text.data(), 1, text.size(), out));
  std::fclose(out);
  return text.substr(text.rfind('\r') + 1);  // the bar as it stands last
}

TEST(ConsoleView, BarShowsTheSentencesOfTheFileInWork) {
  const UiMessage files{ui_action::PROGRESS_MAX, {3}};
  const UiMessage sentences{ui_action::SENTENCE_PROGRESS, {1234, 10000, qlonglong(754'000)}};
  EXPECT_NE(shown(100, {files, sentences}).find("] 0/3 · 1234/10000 句 · 剩余 12:34"),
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
  EXPECT_NE(rendering.find("] 0/1 · 视频 45% · 剩余 0:12"), std::string::npos) << rendering;
  EXPECT_GT(cells(speaking), 0);
  EXPECT_GT(cells(rendering), cells(speaking));
  // Without the file's share (an older sender) the sentences alone move it.
  EXPECT_GT(cells(shown(60, {files, {ui_action::SENTENCE_PROGRESS, {5, 10, qlonglong(-1)}}})), 0);
}

}  // namespace
}  // namespace vq::cli
