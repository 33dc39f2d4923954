#include "batch/ui_queue.h"

#include <chrono>

namespace vq {

void UiQueue::put(UiMessage message) {
  {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(message));
  }
  ready_.notify_one();
}

std::optional<UiMessage> UiQueue::try_take() {
  std::lock_guard lock(mutex_);
  if (items_.empty()) return std::nullopt;
  UiMessage m = std::move(items_.front());
  items_.pop_front();
  return m;
}

QList<UiMessage> UiQueue::take_all() {
  std::deque<UiMessage> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(items_);
  }
  QList<UiMessage> out;
  out.reserve(static_cast<qsizetype>(taken.size()));
  for (UiMessage& m : taken) out.append(std::move(m));
  return out;
}

std::optional<UiMessage> UiQueue::take(int timeout_ms) {
  std::unique_lock lock(mutex_);
  if (!ready_.wait_for(lock, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                       [this] { return !items_.empty(); })) {
    return std::nullopt;
  }
  UiMessage m = std::move(items_.front());
  items_.pop_front();
  return m;
}

bool UiQueue::empty() const {
  std::lock_guard lock(mutex_);
  return items_.empty();
}

void _enqueue_ui(UiQueue& queue, const QString& action, QVariantList args) {
  queue.put(UiMessage{action, std::move(args)});
}

void log_line(UiQueue& queue, const QString& text) {
  _enqueue_ui(queue, ui_action::LOG, {text});
}

}  // namespace vq
