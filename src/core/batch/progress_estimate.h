#pragma once

#include <QString>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace vq {

// How long the rest of a file will take, from the pace of the sentences that finished lately.
// The pace of the last minute or so counts, so a stretch of cache hits at the start or a spell of
// throttling fades out of the estimate instead of skewing it for the whole file.
class ProgressEstimate {
 public:
  static constexpr int64_t kWindowMs = 60'000;

  // `done` of `total` sentences are finished at `now_ms`.
  void record(int64_t now_ms, int64_t done);
  // The time left for `total` sentences, or nothing while there is no pace to go by yet.
  std::optional<int64_t> remaining_ms(int64_t total) const;

 private:
  std::deque<std::pair<int64_t, int64_t>> samples_;  // (time, sentences done), oldest first
};

// What a front end shows of a run's progress, from the messages the worker posts: a bar that
// never goes back, and a time left that only falls while one file stays in one step (speech or
// video); a new file or step starts it afresh. The raw figures wander as the pace changes.
class ShownProgress {
 public:
  enum class Step { speech, video };

  // A new run of `files` files.
  void start(int files);
  // File `done_files` + 1 is at `fraction` (0 to 1) of itself, in `step`, with `remaining_ms`
  // left as estimated (nothing while unknown).
  void update(int done_files, Step step, double fraction, std::optional<int64_t> remaining_ms);
  // `done_files` files are finished.
  void files_done(int done_files);

  // How much of the run the bar shows, 0 to 1.
  double done() const { return done_; }
  std::optional<int64_t> remaining_ms() const { return remaining_ms_; }

 private:
  int files_ = 0;
  double done_ = 0;
  int file_ = -1;  // the file and step the time left belongs to
  Step step_ = Step::speech;
  std::optional<int64_t> remaining_ms_;
};

// A remaining time as "m:ss", or "h:mm:ss" from one hour on (always "h:mm:ss" when asked).
QString format_remaining(int64_t ms, bool with_hours = false);

// The time left as both front ends show it: "剩余约 0:12:34".
QString remaining_text(int64_t ms);

// What the status shows while the service holds the requests back.
inline const QString THROTTLED_STATUS = QStringLiteral("服务限流，等待中…");

// The window's status line under the progress bar, e.g.
// "第 2/5 个文件 · 第 3/12 章 · 第 1234/10000 句 · 剩余约 0:12:34"; without the estimate while
// there is none, without the chapter when the file has only one, and with THROTTLED_STATUS in
// place of the estimate while the service throttles.
QString sentence_status_line(int file, int files, int done, int total,
                             std::optional<int64_t> remaining_ms, int chapter = 0, int chapters = 0,
                             bool throttled = false);

// "第 3/12 章" for a file of several chapters, else empty.
QString chapter_progress_text(int chapter, int chapters);

}  // namespace vq
