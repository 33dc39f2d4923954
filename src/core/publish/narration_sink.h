#pragma once

#include <QString>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <variant>
#include <vector>

namespace vq {

struct TimedScript;  // tts/timed_script.h

// One output made from the narration as it streams: samples in order (48 kHz mono 16-bit),
// a mark where each chapter begins, then finish() with the timed script once all audio is in.
// finish() completes the file under its temporary name; staged_path() says where that is, for
// the output set that puts it in place.
class NarrationSink {
 public:
  virtual ~NarrationSink() = default;
  virtual void samples(std::span<const int16_t> samples) = 0;
  // The next sample is the first of chapter `chapter`.
  virtual void chapter_starts(int chapter) { (void)chapter; }
  virtual void finish(const TimedScript& timed) = 0;
  // The finished output under its temporary name (a file or a folder); empty for a sink that
  // makes none.
  virtual QString staged_path() const { return {}; }
  // Whether `items` more calls (samples or chapter marks) would be taken without waiting.
  virtual bool can_take(size_t items) const {
    (void)items;
    return true;
  }
};

// Runs another sink on a thread of its own, fed through a short queue, so that encoders of
// several outputs use several cores while the caller goes on. A failure of the inner sink is
// thrown again by the next call here.
class ThreadedSink : public NarrationSink {
 public:
  explicit ThreadedSink(std::unique_ptr<NarrationSink> inner, size_t queue_blocks = 16);
  ~ThreadedSink() override;

  void samples(std::span<const int16_t> samples) override;
  void chapter_starts(int chapter) override;
  // Waits until the inner sink has taken everything and finished.
  void finish(const TimedScript& timed) override;
  QString staged_path() const override { return inner_->staged_path(); }
  bool can_take(size_t items) const override;
  const NarrationSink& inner() const { return *inner_; }

 private:
  using Item = std::variant<std::vector<int16_t>, int, const TimedScript*>;
  void put(Item item);
  void run();
  void rethrow();

  std::unique_ptr<NarrationSink> inner_;
  size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Item> queue_;  // taken front first
  size_t head_ = 0;
  bool done_ = false;      // the worker has finished or failed
  bool stopping_ = false;  // dropped before finish()
  std::exception_ptr failure_;
  std::thread worker_;
};

}  // namespace vq
