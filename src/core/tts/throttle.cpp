#include "tts/throttle.h"

#include <algorithm>
#include <chrono>

namespace vq {

namespace {

class SteadyClock : public EngineClock {
 public:
  int64_t now_ms() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
            int64_t ms) override {
    wake.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(ms, 0)));
  }
};

}  // namespace

EngineClock& EngineClock::steady() {
  static SteadyClock clock;
  return clock;
}

ThrottleControl::ThrottleControl(int max_in_flight, int64_t now_ms, uint32_t seed)
    : max_(std::max(1, max_in_flight)), window_(max_), last_success_ms_(now_ms), random_(seed) {}

std::optional<int64_t> ThrottleControl::on_throttled(int64_t now_ms,
                                                     std::optional<int> retry_after_ms) {
  const int64_t stalled_ms = now_ms - last_success_ms_;
  if (stalled_ms >= kStallLimitMs) return std::nullopt;
  // Answers to requests that were already in flight when the pause began belong to the same
  // event: they neither halve the window again nor lengthen the backoff.
  const bool new_event = now_ms >= resume_at_ms_;
  if (new_event) {
    window_ = std::max(1, window_ / 2);
    credit_ = 0;
    backoff_ms_ = backoff_ms_ == 0 ? kFirstBackoffMs : std::min(kMaxBackoffMs, backoff_ms_ * 2);
  }
  throttling_ = true;
  int64_t pause_ms = 0;
  if (retry_after_ms && *retry_after_ms >= 0) {
    pause_ms = *retry_after_ms;
  } else if (new_event) {
    // "Equal jitter": half the backoff for sure, the other half at random, so that clients
    // throttled together do not all come back at the same moment.
    std::uniform_int_distribution<int64_t> spread(0, backoff_ms_ / 2);
    pause_ms = backoff_ms_ - backoff_ms_ / 2 + spread(random_);
  }
  // Never wait past the moment the file is given up; the retry then reports the stall.
  pause_ms = std::min(pause_ms, kStallLimitMs - stalled_ms);
  resume_at_ms_ = std::max(resume_at_ms_, now_ms + pause_ms);
  return resume_at_ms_ - now_ms;
}

bool ThrottleControl::on_success(int64_t now_ms) {
  last_success_ms_ = now_ms;
  backoff_ms_ = 0;
  if (window_ < max_ && ++credit_ >= window_) {
    ++window_;
    credit_ = 0;
  }
  // A request that was in flight when the pause began proves nothing; one sent after it does.
  if (!throttling_ || now_ms < resume_at_ms_) return false;
  throttling_ = false;
  return true;
}

}  // namespace vq
