#include "tts/scheduler.h"

#include <typeinfo>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "tts/clip_cache.h"
#include "tts/request_split.h"
#include "tts/throttle.h"

namespace vq {

namespace {

// One sentence on its way: its requests, and the clips of those already answered. A throttled
// job goes back to the queue with what it has.
struct Job {
  qsizetype index = 0;
  QStringList parts;
  std::vector<SpokenClip> clips;
  bool from_cache = true;
};

struct Finished {
  SpokenClip clip;
  bool from_cache = false;
};

enum class Outcome { Done, Throttled, Failed };

// The sentence's clip from its parts' clips, words included. A text with nothing to send (a
// pronunciation rule may rewrite a sentence to nothing) is spoken as no audio at all.
SpokenClip joined_clip(const Job& job) {
  return join_parts(job.parts, job.clips);
}

bool is_break_mark(QChar c) {
  static const QString marks = QStringLiteral("。！？；，、：.!?;,:…");
  return marks.contains(c);
}

// The requests of one service: its window of requests in flight, its throttling, and the
// sentences it speaks, handed out in order.
struct Lane {
  Lane(QString service, int slots, int64_t now_ms)
      : service(std::move(service)), slots(slots), throttle(slots, now_ms) {}
  QString service;
  int slots;
  ThrottleControl throttle;
  std::vector<qsizetype> order;  // its sentences, ascending
  size_t next = 0;               // into `order`
  std::deque<Job> returned;      // back after throttling, by sentence
  int in_flight = 0;
};

class Scheduler {
 public:
  Scheduler(const std::vector<VoiceBackends>& voices, const std::vector<int>& voice_of,
            const QStringList& texts, const SchedulerOptions& options)
      : voices_(voices),
        voice_of_(voice_of),
        texts_(texts),
        options_(options),
        clock_(options.clock ? *options.clock : EngineClock::steady()) {
    // A voice no sentence uses (a role of another file) takes no part: its service's window
    // must not shrink to the backends it was never given.
    std::vector<bool> used(voices_.size(), false);
    for (const int voice : voice_of_) used[static_cast<size_t>(voice)] = true;
    std::vector<int> lane_of_voice;
    for (size_t index = 0; index < voices_.size(); ++index) {
      const VoiceBackends& voice = voices_[index];
      if (!used[index]) {
        lane_of_voice.push_back(-1);
        continue;
      }
      auto lane = std::find_if(lanes_.begin(), lanes_.end(),
                               [&](const Lane& l) { return l.service == voice.service; });
      const int slots = static_cast<int>(voice.backends.size());
      if (lane == lanes_.end()) {
        lanes_.emplace_back(voice.service, slots, clock_.now_ms());
        lane = std::prev(lanes_.end());
      } else if (slots < lane->slots) {
        *lane = Lane(voice.service, slots, clock_.now_ms());
      }
      lane_of_voice.push_back(static_cast<int>(lane - lanes_.begin()));
    }
    for (qsizetype index = 0; index < texts_.size(); ++index) {
      lane_of_.push_back(lane_of_voice[static_cast<size_t>(voice_of_[static_cast<size_t>(index)])]);
      lanes_[static_cast<size_t>(lane_of_.back())].order.push_back(index);
    }
    int slots = 0;
    for (const Lane& lane : lanes_) slots += lane.slots;
    reorder_limit_ = options.reorder_limit > 0 ? options.reorder_limit : std::max(16, 4 * slots);
  }

  void run(const DeliverClip& deliver) {
    if (lanes_.size() == 1 && lanes_.front().slots == 1) {
      run_serial(deliver);
      return;
    }
    std::vector<std::thread> workers;
    struct Join {
      Scheduler* self;
      std::vector<std::thread>& threads;
      ~Join() {
        {
          std::lock_guard lock(self->mutex_);
          self->closing_ = true;
        }
        self->wake_.notify_all();
        for (std::thread& t : threads) t.join();
      }
    } join{this, workers};
    for (size_t lane = 0; lane < lanes_.size(); ++lane) {
      for (int slot = 0; slot < lanes_[lane].slots; ++slot) {
        workers.emplace_back([this, lane, slot] { work(lanes_[lane], slot); });
      }
    }

    std::unique_lock lock(mutex_);
    while (next_out_ < texts_.size()) {
      auto it = finished_.find(next_out_);
      if (it != finished_.end() && !failure_) {
        const Finished done = std::move(it->second);
        finished_.erase(it);
        lock.unlock();
        try {
          deliver(next_out_, done.clip, done.from_cache);
        } catch (...) {
          lock.lock();
          fail(-1, std::current_exception());
          break;
        }
        lock.lock();
        ++next_out_;
        wake_.notify_all();  // the reorder window moved on
        continue;
      }
      if (failure_ && in_flight() == 0) break;
      wake_.wait(lock);
    }
    // Requests in flight finish before the failure is told, so that their clips are kept.
    wake_.wait(lock, [this] { return in_flight() == 0; });
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  BaseTTS& backend_for(qsizetype index, int slot) const {
    return *voices_[static_cast<size_t>(voice_of_[static_cast<size_t>(index)])]
                .backends[static_cast<size_t>(slot)];
  }

  // A service's plain refusal of a role's voice says whose voice it is; failures of a kind of
  // their own (throttling, quota, ...) keep their type for those who decide on them.
  std::exception_ptr named(qsizetype index, std::exception_ptr error) const {
    const QString& who = voices_[static_cast<size_t>(voice_of_[static_cast<size_t>(index)])].who;
    if (who.isEmpty() || !error) return error;
    try {
      std::rethrow_exception(error);
    } catch (const TtsError& e) {
      if (typeid(e) != typeid(TtsError)) return error;
      return std::make_exception_ptr(TtsError(QStringLiteral("%1：%2").arg(who, e.message())));
    } catch (...) {
    }
    return error;
  }

  int in_flight() const {
    int n = 0;
    for (const Lane& lane : lanes_) n += lane.in_flight;
    return n;
  }

  // One slot: every request on the caller's thread, one after another. Backends that answer
  // through the caller's event loop (a service fake in the same thread, say) keep working.
  void run_serial(const DeliverClip& deliver) {
    ThrottleControl& throttle = lanes_.front().throttle;
    for (qsizetype index = 0; index < texts_.size(); ++index) {
      BaseTTS& backend = backend_for(index, 0);
      Job job;
      job.index = index;
      job.parts = split_for_request(texts_.at(index), backend);
      for (;;) {
        std::exception_ptr error;
        std::optional<int> retry_after_ms;
        QString throttle_message;
        const Outcome outcome = request(backend, job, error, retry_after_ms, throttle_message);
        const int64_t done_at = clock_.now_ms();
        if (outcome == Outcome::Done) {
          if (throttle.on_success(done_at)) throttle_ended();
          break;
        }
        if (outcome == Outcome::Failed) std::rethrow_exception(named(index, error));
        const bool was_throttling = throttle.throttling();
        if (!throttle.on_throttled(done_at, retry_after_ms)) throw ThrottledError(throttle_message);
        if (!was_throttling) throttle_started(throttle_message);
        std::unique_lock lock(mutex_);
        for (int64_t now = clock_.now_ms(); now < throttle.resume_at_ms(); now = clock_.now_ms()) {
          clock_.wait(lock, wake_, throttle.resume_at_ms() - now);
        }
      }
      deliver(index, joined_clip(job), job.from_cache);
    }
  }

  static QString throttle_start_line(const QString& message) {
    return QStringLiteral("  · 服务限流（%1），减少并发请求，稍后重试").arg(message);
  }
  static QString throttle_end_line() { return QStringLiteral("  · 限流解除，恢复合成"); }

  // The status says "throttled" while any service holds its sentences back. Called under
  // mutex_ (or on the only thread of a serial run).
  void throttle_started(const QString& message) {
    log(throttle_start_line(message));
    if (++throttled_lanes_ == 1 && options_.throttled) options_.throttled(true);
  }
  void throttle_ended() {
    log(throttle_end_line());
    if (--throttled_lanes_ == 0 && options_.throttled) options_.throttled(false);
  }

  // One slot of a service: takes that service's sentences in order, each with the backend of
  // its voice for this slot.
  void work(Lane& lane, int slot) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (closing_ || failure_) return;
      if (lane.returned.empty() && lane.next >= lane.order.size()) return;
      const int64_t now = clock_.now_ms();
      if (now < lane.throttle.resume_at_ms()) {
        clock_.wait(lock, wake_, lane.throttle.resume_at_ms() - now);
        continue;
      }
      const qsizetype upcoming =
          lane.returned.empty() ? lane.order[lane.next] : lane.returned.front().index;
      if (lane.in_flight >= lane.throttle.window() || upcoming >= next_out_ + reorder_limit_) {
        wake_.wait(lock);
        continue;
      }
      Job job;
      if (!lane.returned.empty()) {
        job = std::move(lane.returned.front());
        lane.returned.pop_front();
      } else {
        job.index = lane.order[lane.next++];
      }
      ++lane.in_flight;
      lock.unlock();

      BaseTTS& backend = backend_for(job.index, slot);
      if (job.parts.isEmpty()) job.parts = split_for_request(texts_.at(job.index), backend);
      std::exception_ptr error;
      std::optional<int> retry_after_ms;
      QString throttle_message;
      const Outcome outcome = request(backend, job, error, retry_after_ms, throttle_message);

      lock.lock();
      --lane.in_flight;
      const int64_t done_at = clock_.now_ms();
      if (outcome == Outcome::Done) {
        if (lane.throttle.on_success(done_at)) throttle_ended();
        Finished done{joined_clip(job), job.from_cache};
        finished_.emplace(job.index, std::move(done));
      } else if (outcome == Outcome::Throttled) {
        const bool was_throttling = lane.throttle.throttling();
        if (!lane.throttle.on_throttled(done_at, retry_after_ms)) {
          fail(job.index, std::make_exception_ptr(ThrottledError(throttle_message)));
        } else {
          if (!was_throttling) throttle_started(throttle_message);
          const auto at = std::find_if(lane.returned.begin(), lane.returned.end(),
                                       [&](const Job& j) { return j.index > job.index; });
          lane.returned.insert(at, std::move(job));
        }
      } else {
        fail(job.index, named(job.index, error));
      }
      wake_.notify_all();
    }
  }

  // Sends the job's outstanding parts one after another.
  Outcome request(BaseTTS& backend, Job& job, std::exception_ptr& error,
                  std::optional<int>& retry_after_ms, QString& throttle_message) {
    while (job.clips.size() < static_cast<size_t>(job.parts.size())) {
      const qsizetype part = static_cast<qsizetype>(job.clips.size());
      const QString& text = job.parts.at(part);
      try {
        bool from_cache = false;
        SpokenClip clip = cached_tts(backend, text, options_.cache, &from_cache);
        job.clips.push_back(std::move(clip));
        job.from_cache = job.from_cache && from_cache;
      } catch (const ThrottledError& e) {
        retry_after_ms = e.retry_after_ms;
        throttle_message = e.message();
        return Outcome::Throttled;
      } catch (const TextTooLongError&) {
        auto halves = halve_text(text);
        if (!halves) {
          error = std::current_exception();
          return Outcome::Failed;
        }
        job.parts.replace(part, halves->second);
        job.parts.insert(part, halves->first);
      } catch (...) {
        error = std::current_exception();
        return Outcome::Failed;
      }
    }
    return Outcome::Done;
  }

  // Keeps the failure of the earliest sentence, as one request after another would have met it;
  // the caller's own failure (index -1) comes first.
  void fail(qsizetype index, std::exception_ptr error) {
    if (!failure_ || index < failure_index_) {
      failure_ = std::move(error);
      failure_index_ = index;
    }
    wake_.notify_all();
  }

  void log(const QString& line) {
    if (options_.log) options_.log(line);
  }

  const std::vector<VoiceBackends>& voices_;
  const std::vector<int>& voice_of_;
  const QStringList& texts_;
  const SchedulerOptions& options_;
  EngineClock& clock_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Lane> lanes_;
  std::vector<int> lane_of_;  // per sentence
  int throttled_lanes_ = 0;   // services waiting out a throttle
  int reorder_limit_ = 16;
  qsizetype next_out_ = 0;
  std::map<qsizetype, Finished> finished_;
  std::exception_ptr failure_;
  qsizetype failure_index_ = 0;
  bool closing_ = false;
};

}  // namespace

void run_in_order(const std::vector<BaseTTS*>& backends, const QStringList& texts,
                  const DeliverClip& deliver, const SchedulerOptions& options) {
  const std::vector<VoiceBackends> voices{{QString(), backends}};
  run_in_order(voices, std::vector<int>(static_cast<size_t>(texts.size()), 0), texts, deliver,
               options);
}

void run_in_order(const std::vector<VoiceBackends>& voices, const std::vector<int>& voice_of,
                  const QStringList& texts, const DeliverClip& deliver,
                  const SchedulerOptions& options) {
  const bool usable = voice_of.size() == static_cast<size_t>(texts.size()) &&
                      std::all_of(voice_of.begin(), voice_of.end(), [&](int v) {
                        return v >= 0 && static_cast<size_t>(v) < voices.size() &&
                               !voices[static_cast<size_t>(v)].backends.empty();
                      });
  if (!usable) throw TtsError(QStringLiteral("没有可用的语音后端"));
  Scheduler(voices, voice_of, texts, options).run(deliver);
}

std::optional<std::pair<QString, QString>> halve_text(const QString& text) {
  const QList<uint> code_points = text.toUcs4();
  const qsizetype n = code_points.size();
  if (n < 2) return std::nullopt;
  const qsizetype mid = n / 2;
  // Prefer a natural cut in the middle half of the text, the nearer the middle the better, so
  // that both halves shrink well.
  const auto cut_after = [&](qsizetype i, bool want_mark) {
    if (i < 1 || i >= n) return false;
    const QString c =
        QString::fromUcs4(reinterpret_cast<const char32_t*>(&code_points.at(i - 1)), 1);
    return want_mark ? is_break_mark(c.front()) : c.front().isSpace();
  };
  qsizetype cut = -1;
  for (const bool want_mark : {true, false}) {
    for (qsizetype d = 0; d <= n / 4 && cut < 0; ++d) {
      if (cut_after(mid + d, want_mark)) {
        cut = mid + d;
      } else if (cut_after(mid - d, want_mark)) {
        cut = mid - d;
      }
    }
  }
  if (cut < 0) cut = mid;
  const auto* data = reinterpret_cast<const char32_t*>(code_points.constData());
  return std::pair{QString::fromUcs4(data, cut), QString::fromUcs4(data + cut, n - cut)};
}

}  // namespace vq
