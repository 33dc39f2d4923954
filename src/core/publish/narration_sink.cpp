#include "publish/narration_sink.h"

#include "tts/timed_script.h"

namespace vq {

ThreadedSink::ThreadedSink(std::unique_ptr<NarrationSink> inner, size_t queue_blocks)
    : inner_(std::move(inner)), limit_(queue_blocks), worker_([this] { run(); }) {}

ThreadedSink::~ThreadedSink() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void ThreadedSink::rethrow() {
  if (failure_) std::rethrow_exception(failure_);
}

void ThreadedSink::put(Item item) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return done_ || queue_.size() - head_ < limit_; });
  rethrow();
  if (done_) return;
  if (head_ > 0 && head_ == queue_.size()) {
    queue_.clear();
    head_ = 0;
  }
  queue_.push_back(std::move(item));
  lock.unlock();
  changed_.notify_all();
}

bool ThreadedSink::can_take(size_t items) const {
  std::lock_guard lock(mutex_);
  return done_ || queue_.size() - head_ + items <= limit_;
}

void ThreadedSink::samples(std::span<const int16_t> samples) {
  if (!samples.empty()) put(std::vector<int16_t>(samples.begin(), samples.end()));
}

void ThreadedSink::chapter_starts(int chapter) {
  put(chapter);
}

void ThreadedSink::finish(const TimedScript& timed) {
  put(&timed);
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return done_; });
  rethrow();
}

void ThreadedSink::run() {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || head_ < queue_.size(); });
      if (stopping_) return;  // dropped before finish(): the output is not wanted
      item = std::move(queue_[head_++]);
    }
    changed_.notify_all();
    bool last = false;
    try {
      if (auto* block = std::get_if<std::vector<int16_t>>(&item)) {
        inner_->samples(*block);
      } else if (auto* chapter = std::get_if<int>(&item)) {
        inner_->chapter_starts(*chapter);
      } else {
        inner_->finish(*std::get<const TimedScript*>(item));
        last = true;
      }
    } catch (...) {
      std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
      last = true;
    }
    if (last) {
      {
        std::lock_guard lock(mutex_);
        done_ = true;
      }
      changed_.notify_all();
      return;
    }
  }
}

}  // namespace vq
