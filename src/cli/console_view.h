#pragma once

#include <QString>
#include <cstdio>

#include "batch/progress_estimate.h"
#include "batch/ui_queue.h"

namespace vq::cli {

// Shows a run's messages on a console: every log line as it comes and, on a terminal, a
// progress bar kept on the last line below them. The bar is drawn a last time above the
// run's summary and never again after it, so the summary is the last line.
class ConsoleView {
 public:
  // `show_traces`: also the diagnostic traces under failure messages (--verbose).
  ConsoleView(FILE* out, bool terminal, int columns, bool show_traces = false);

  void apply(const UiMessage& message);
  void line(const QString& text);
  // Leaves the cursor on a fresh line below the bar.
  void finish();

 private:
  void clear_bar();
  void draw_bar();
  void write(const QString& text);

  FILE* out_;
  bool terminal_;
  int columns_;
  bool show_traces_;
  int max_ = 0;
  int value_ = 0;
  QString sentences_;  // the file in work: sentences done (or the video's share) and the time left
  ShownProgress shown_;  // the bar's share and the time left, as shown
  bool throttled_ = false;
  bool bar_shown_ = false;
  bool bar_closed_ = false;  // the summary is out: no bar below it
};

}  // namespace vq::cli
