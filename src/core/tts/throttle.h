#pragma once

#include <QString>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>

namespace vq {

// The engine's sense of time, so that tests can run five minutes of throttling in no time.
class EngineClock {
 public:
  virtual ~EngineClock() = default;
  virtual int64_t now_ms() = 0;
  // Waits `ms` with `lock` held on entry and exit; a notification of `wake` may end it early
  // (the caller looks at its state again either way).
  virtual void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                    int64_t ms) = 0;

  // The steady clock and real waits.
  static EngineClock& steady();
};

// How a file's requests answer "too many": the number in flight halves on each throttled
// answer and creeps back by about one per window of successes; every request waits until the
// pause that the service asked for (Retry-After) or an exponential backoff with jitter has
// passed. Not thread-safe: the scheduler calls it under its own lock.
class ThrottleControl {
 public:
  static constexpr int64_t kFirstBackoffMs = 1000;
  static constexpr int64_t kMaxBackoffMs = 30000;
  static constexpr int64_t kStallLimitMs = 5 * 60 * 1000;

  ThrottleControl(int max_in_flight, int64_t now_ms, uint32_t seed = std::random_device{}());

  // How many requests may be in flight now.
  int window() const { return window_; }
  // Requests may start from this moment on.
  int64_t resume_at_ms() const { return resume_at_ms_; }
  bool throttling() const { return throttling_; }

  // A throttled answer at `now_ms`. Returns the pause it starts, or nothing when nothing has
  // finished for kStallLimitMs: the file then fails.
  std::optional<int64_t> on_throttled(int64_t now_ms, std::optional<int> retry_after_ms);
  // A request succeeded. Returns true when this ends a stretch of throttling.
  bool on_success(int64_t now_ms);

 private:
  int max_;
  int window_;
  int credit_ = 0;  // successes since the window last grew
  int64_t resume_at_ms_ = 0;
  int64_t last_success_ms_;
  int64_t backoff_ms_ = 0;  // the last backoff, 0 after a success
  bool throttling_ = false;
  std::mt19937 random_;
};

}  // namespace vq
