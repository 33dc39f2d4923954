/*
 * Turns counts of finished sentences into a time left and into the figures and texts shown to the
 * user. ProgressEstimate measures the pace between its oldest and newest sample; ShownProgress
 * steadies the values passed to it, and must be started with the file count before its bar can
 * move. The free functions at the end only format, and hold no state.
 */
#include "batch/progress_estimate.h"

#include <algorithm>
#include <cmath>

namespace vq {

void ProgressEstimate::record(int64_t now_ms, int64_t done) {
  if (!samples_.empty() && done < samples_.back().second) samples_.clear();  // a new file
  // With samples at 0, 30000, 60000 and 90000 ms, the last one drops the first: 90000 - 30000
  // already fills the window. The one at 30000 stays, since 90000 - 60000 does not.
  samples_.emplace_back(now_ms, done);
  // Keep one sample older than the window, so that the window is always fully spanned.
  while (samples_.size() > 2 && now_ms - samples_[1].first >= kWindowMs) samples_.pop_front();
}

std::optional<int64_t> ProgressEstimate::remaining_ms(int64_t total) const {
  if (samples_.size() < 2) return std::nullopt;
  const auto& [t0, d0] = samples_.front();
  const auto& [t1, d1] = samples_.back();
  if (d1 >= total) return 0;
  // No sentence finished or no time passed means no pace, and would make the division below
  // meaningless.
  if (d1 <= d0 || t1 <= t0) return std::nullopt;
  // 20 sentences in 60000 ms make 3000 ms each; with 40 of 100 done, 60 × 3000 gives 180000 ms
  // left.
  const double ms_per_sentence = static_cast<double>(t1 - t0) / static_cast<double>(d1 - d0);
  return static_cast<int64_t>(std::llround(ms_per_sentence * static_cast<double>(total - d1)));
}

void ShownProgress::start(int files) {
  *this = ShownProgress();
  files_ = std::max(0, files);
}

void ShownProgress::update(int done_files, Step step, double fraction,
                           std::optional<int64_t> remaining_ms) {
  if (files_ > 0) {
    // With 5 files, 2 done and the third half way, this is (2 + 0.5) / 5 = 0.5. All 5 done with a
    // fraction of 1 would give 1.2, hence the cap at 1 below.
    const double at = (std::clamp(done_files, 0, files_) + std::clamp(fraction, 0.0, 1.0)) / files_;
    done_ = std::max(done_, std::min(at, 1.0));
  }
  // Must be worked out before `file_` and `step_` are overwritten.
  const bool same = done_files == file_ && step == step_;
  file_ = done_files;
  step_ = step;
  // A missing estimate within the same file and step keeps the last time shown instead of blanking
  // it.
  if (!remaining_ms) {
    if (!same) remaining_ms_.reset();
    return;
  }
  remaining_ms_ = same && remaining_ms_ ? std::min(*remaining_ms_, *remaining_ms) : *remaining_ms;
}

void ShownProgress::files_done(int done_files) {
  if (files_ > 0) done_ = std::max(done_, std::min(1.0, double(done_files) / files_));
  // No file counted from 0 matches -1, so the next update takes its estimate as it comes.
  file_ = -1;
  remaining_ms_.reset();
}

QString format_remaining(int64_t ms, bool with_hours) {
  // 59001 ms counts as 60 s and shows "1:00"; a negative time shows as zero.
  const int64_t s = std::max<int64_t>(0, (ms + 999) / 1000);  // whole seconds, rounded up
  const QChar zero(u'0');
  if (s < 3600 && !with_hours) return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, zero);
  return QStringLiteral("%1:%2:%3")
      .arg(s / 3600)
      .arg((s / 60) % 60, 2, 10, zero)
      .arg(s % 60, 2, 10, zero);
}

QString remaining_text(int64_t ms) {
  return QStringLiteral("剩余约 ") + format_remaining(ms, true);
}

QString chapter_progress_text(int chapter, int chapters) {
  if (chapters <= 1) return {};
  return QStringLiteral("第 %1/%2 章").arg(chapter).arg(chapters);
}

QString sentence_status_line(int file, int files, int done, int total,
                             std::optional<int64_t> remaining_ms, int chapter, int chapters,
                             bool throttled) {
  QString line = QStringLiteral("第 %1/%2 个文件").arg(file).arg(files);
  if (const QString part = chapter_progress_text(chapter, chapters); !part.isEmpty()) {
    line += QStringLiteral(" · ") + part;
  }
  line += QStringLiteral(" · 第 %1/%2 句").arg(done).arg(total);
  // Throttling wins over an estimate, and a file with all its sentences done shows none.
  if (throttled) {
    line += QStringLiteral(" · ") + THROTTLED_STATUS;
  } else if (remaining_ms && done < total) {
    line += QStringLiteral(" · ") + remaining_text(*remaining_ms);
  }
  return line;
}

}  // namespace vq
