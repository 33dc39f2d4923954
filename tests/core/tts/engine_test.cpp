#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "support/scripted_backend.h"
#include "support/test_util.h"
#include "tts/scheduler.h"
#include "tts/synthesis.h"
#include "tts/throttle.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

// What the fake service does, shared by all its instances (one per slot in flight).
struct ServiceScript {
  std::mutex mutex;
  QStringList texts;  // every request, in the order they arrived
  // Runs before the answer; may throw what the service would answer instead.
  std::function<void(const QString& text, int call)> on_call;
  int max_delay_ms = 0;  // each answer comes after a random delay up to this
  std::atomic<int> in_flight{0};
  std::atomic<int> max_in_flight{0};
};

// Answers each text with a tone whose length depends on the text alone, so that any mix-up of
// order shows in the samples and the cue times.
class FakeService : public BaseTTS {
 public:
  explicit FakeService(std::shared_ptr<ServiceScript> script)
      : BaseTTS(u"FakeService"_s, {}, {}), script_(std::move(script)) {}
  QString name() const override { return u"fake"_s; }

  static int64_t length_ms_of(const QString& text) {
    int64_t sum = 0;
    for (QChar c : text) sum += c.unicode();
    return 40 + 10 * (sum % 17);
  }

  void tts_to_file(const QString& text, const QString& out_path) override {
    int call = 0;
    {
      std::lock_guard lock(script_->mutex);
      script_->texts.append(text);
      call = static_cast<int>(script_->texts.size());
    }
    const int now = ++script_->in_flight;
    int seen = script_->max_in_flight.load();
    while (now > seen && !script_->max_in_flight.compare_exchange_weak(seen, now)) {
    }
    struct Leave {
      std::atomic<int>& n;
      ~Leave() { --n; }
    } leave{script_->in_flight};
    if (script_->on_call) script_->on_call(text, call);
    if (script_->max_delay_ms > 0) {
      thread_local std::mt19937 random(std::random_device{}());
      std::this_thread::sleep_for(std::chrono::milliseconds(
          std::uniform_int_distribution<int>(0, script_->max_delay_ms)(random)));
    }
    test::write_file(out_path, test::wav_of_ms(length_ms_of(text)));
  }

 private:
  std::shared_ptr<ServiceScript> script_;
};

// Time that passes only when the engine waits.
class FakeClock : public EngineClock {
 public:
  int64_t now_ms() override { return now_; }
  void wait(std::unique_lock<std::mutex>&, std::condition_variable&, int64_t ms) override {
    waits.push_back(ms);
    now_ = now_ + ms;
  }
  std::vector<int64_t> waits;  // written under the engine's lock

 private:
  std::atomic<int64_t> now_{0};
};

struct Pool {
  std::vector<std::unique_ptr<BaseTTS>> owned;
  std::vector<BaseTTS*> slots;
  Pool(int n, const std::shared_ptr<ServiceScript>& script) {
    for (int i = 0; i < n; ++i) {
      owned.push_back(std::make_unique<FakeService>(script));
      slots.push_back(owned.back().get());
    }
  }
};

QStringList numbered(int n) {
  QStringList out;
  for (int i = 1; i <= n; ++i) out.append(u"第%1句。"_s.arg(i));
  return out;
}

struct Narration {
  std::vector<int16_t> samples;
  NarrationResult result;
};

Narration narrate(const std::vector<BaseTTS*>& slots, const QStringList& sentences,
                  NarrationOptions options = {}) {
  Narration n;
  options.want_cue_pauses = true;
  n.result = synthesize_narration(
      slots, sentences,
      [&n](const AudioClip& clip) {
        n.samples.insert(n.samples.end(), clip.samples().begin(), clip.samples().end());
      },
      options);
  return n;
}

TEST(Engine, AnyCompletionOrderGivesTheSequentialNarration) {
  const QStringList sentences = numbered(60);
  auto script = std::make_shared<ServiceScript>();
  FakeService one(script);
  std::vector<std::vector<SilentSpan>> pauses;
  const auto [expected, expected_cues] = synthesize_with_srt(one, sentences, 150, &pauses);
  EXPECT_EQ(script->texts, sentences);  // one in flight asks in order

  script->max_delay_ms = 6;
  for (int slots : {3, 8}) {
    SCOPED_TRACE(slots);
    Pool pool(slots, script);
    NarrationOptions options;
    options.pause_ms = 150;
    QList<qsizetype> progress;
    options.progress = [&progress](qsizetype done, qsizetype total) {
      EXPECT_EQ(total, 60);
      progress.append(done);
    };
    const Narration n = narrate(pool.slots, sentences, options);
    EXPECT_TRUE(std::equal(n.samples.begin(), n.samples.end(), expected.samples().begin(),
                           expected.samples().end()));
    EXPECT_EQ(srt_entries(n.result.cues), expected_cues);
    std::vector<std::vector<SilentSpan>> cue_pauses;
    for (const TimedCue& cue : n.result.cues) cue_pauses.push_back(cue.pauses);
    EXPECT_EQ(cue_pauses, pauses);
    EXPECT_EQ(progress.size(), 60);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GT(script->max_in_flight.load(), 1);
    EXPECT_LE(script->max_in_flight.load(), slots);
    script->max_in_flight = 0;
  }
}

TEST(Engine, VoicesOfSeveralServicesKeepEachServicesWindowAndTheOrder) {
  const QStringList sentences = numbered(60);
  auto reference = std::make_shared<ServiceScript>();
  Pool plain(1, reference);
  const Narration expected = narrate(plain.slots, sentences);

  // Service "a" speaks with two voices (three requests in flight between them), "b" with one
  // (two in flight), and "b" is throttled once on the way.
  auto a = std::make_shared<ServiceScript>();
  auto b = std::make_shared<ServiceScript>();
  a->max_delay_ms = 6;
  b->max_delay_ms = 6;
  b->on_call = [](const QString&, int call) {
    if (call == 2) throw ThrottledError(u"HTTP 429"_s, 10);
  };
  Pool a1(3, a), a2(3, a), b1(2, b);
  const std::vector<VoiceBackends> voices{
      {u"a"_s, a1.slots}, {u"b"_s, b1.slots}, {u"a"_s, a2.slots}};
  std::vector<int> voice_of;
  QStringList for_a, for_b;
  for (int i = 0; i < sentences.size(); ++i) {
    voice_of.push_back(i % 3);
    (i % 3 == 1 ? for_b : for_a).append(sentences.at(i));
  }
  NarrationOptions options;
  options.voices = &voices;
  options.voice_of = &voice_of;
  const Narration n = narrate({}, sentences, options);
  EXPECT_EQ(n.samples, expected.samples);
  EXPECT_EQ(n.result.cues, expected.result.cues);
  QStringList heard_a = a->texts, heard_b = b->texts;
  heard_a.sort();
  heard_b.removeDuplicates();  // the throttled request comes again
  heard_b.sort();
  for_a.sort();
  for_b.sort();
  EXPECT_EQ(heard_a, for_a);
  EXPECT_EQ(heard_b, for_b);
  EXPECT_LE(a->max_in_flight.load(), 3);
  EXPECT_LE(b->max_in_flight.load(), 2);
  EXPECT_GT(a->max_in_flight.load() + b->max_in_flight.load(), 3)
      << "the services run side by side";

  // A sentence whose voice has no backend is refused before any request.
  const std::vector<VoiceBackends> lacking{{u"a"_s, a1.slots}, {u"b"_s, {}}};
  EXPECT_THROW(run_in_order(lacking, {0, 1}, {u"一。"_s, u"二。"_s},
                            [](qsizetype, const SpokenClip&, bool) {}),
               TtsError);

  // A voice of the same service that no sentence uses (a role of another script) has no
  // backends: the run goes on, and the service keeps its window.
  a->max_in_flight = 0;
  const std::vector<VoiceBackends> unused_role{{u"a"_s, a1.slots}, {u"a"_s, {}}};
  const std::vector<int> all_own(12, 0);
  int delivered = 0;
  run_in_order(unused_role, all_own, numbered(12),
               [&](qsizetype, const SpokenClip&, bool) { ++delivered; });
  EXPECT_EQ(delivered, 12);
  EXPECT_GT(a->max_in_flight.load(), 1);
}

TEST(Engine, FailureLetsRequestsInFlightFinishAndStartsNoMore) {
  auto script = std::make_shared<ServiceScript>();
  std::promise<void> failed;
  std::shared_future<void> failed_future = failed.get_future().share();
  std::atomic<int> answered{0};
  script->on_call = [&](const QString& text, int) {
    if (text == u"第2句。"_s) {
      while (script->in_flight.load() < 4) std::this_thread::yield();
      failed.set_value();
      throw TtsError(u"服务返回错误 500"_s);
    }
    failed_future.wait();  // still in flight when the failure arrives
    ++answered;
  };
  Pool pool(4, script);
  try {
    narrate(pool.slots, numbered(20));
    ADD_FAILURE() << "no error";
  } catch (const TtsError& e) {
    EXPECT_EQ(e.message(), u"服务返回错误 500"_s);
  }
  QStringList asked = script->texts;
  asked.sort();
  EXPECT_EQ(asked, (QStringList{u"第1句。"_s, u"第2句。"_s, u"第3句。"_s, u"第4句。"_s}));
  EXPECT_EQ(answered.load(), 3);
}

TEST(Engine, ServiceAnswersThatCannotBecomeAClip) {
  const struct {
    const char* name;
    std::function<void(const QString&, const QString&)> answer;  // (text, out_path)
    QString message;
  } cases[] = {
      {"no samples",
       [](const QString&, const QString& path) {
         test::write_file(path, test::make_wav(48000, 1, 0));
       },
       u"服务返回的音频为空（没有声音样本）：第1句。"_s},
      {"not audio", [](const QString&, const QString& path) { test::write_file(path, "{}"); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    class Broken : public BaseTTS {
     public:
      explicit Broken(std::function<void(const QString&, const QString&)> f)
          : BaseTTS(u"Broken"_s, {}, {}), f_(std::move(f)) {}
      QString name() const override { return u"broken"_s; }
      void tts_to_file(const QString& text, const QString& path) override { f_(text, path); }
      std::function<void(const QString&, const QString&)> f_;
    } broken(c.answer);
    try {
      narrate({&broken}, numbered(2));
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      if (!c.message.isEmpty()) {
        EXPECT_EQ(e.message(), c.message);
      }
    }
  }
}

// A service that takes at most `limit` characters per request and refuses more as too long.
class ShortService : public FakeService {
 public:
  ShortService(std::shared_ptr<ServiceScript> script, int limit, bool declares)
      : FakeService(std::move(script)), limit_(limit), declares_(declares) {}
  int64_t request_limit() const override { return declares_ ? limit_ : 0; }
  void tts_to_file(const QString& text, const QString& out_path) override {
    if (text.size() > limit_) throw TextTooLongError(u"3010 text too long"_s);
    FakeService::tts_to_file(text, out_path);
  }

 private:
  int limit_;
  bool declares_;
};

TEST(Engine, LongSentencesGoAsSeveralRequestsInOneCue) {
  const QString sentence = u"春天来了，花儿开了。小鸟在树上唱歌，孩子们在草地上奔跑玩耍"_s;
  for (const bool declares : {true, false}) {
    SCOPED_TRACE(declares);
    auto script = std::make_shared<ServiceScript>();
    ShortService service(script, 10, declares);
    const Narration n = narrate({&service}, {sentence, u"好。"_s});
    QStringList answered;
    int64_t parts_ms = 0;
    for (const QString& text : script->texts) {
      if (text.size() > 10) continue;  // refused
      answered.append(text);
      if (text != u"好。"_s) parts_ms += FakeService::length_ms_of(text);
    }
    EXPECT_EQ(answered.join(QString()), sentence + u"好。"_s);  // nothing dropped
    ASSERT_EQ(n.result.cues.size(), 2);
    EXPECT_EQ(n.result.cues[0].text, sentence);
    EXPECT_EQ(n.result.cues[0].end_ms - n.result.cues[0].start_ms, parts_ms);
  }
}

TEST(Throttle, WindowAndWaits) {
  ThrottleControl t(8, 0, 1);
  EXPECT_EQ(t.window(), 8);
  // Each new throttling event halves the window and doubles the backoff (half of it jittered).
  const struct {
    int window;
    int64_t min_ms, max_ms;
  } steps[] = {{4, 500, 1000},   {2, 1000, 2000},   {1, 2000, 4000},  {1, 4000, 8000},
               {1, 8000, 16000}, {1, 15000, 30000}, {1, 15000, 30000}};
  int64_t now = 0;
  for (const auto& s : steps) {
    const auto pause = t.on_throttled(now, std::nullopt);
    ASSERT_TRUE(pause);
    EXPECT_EQ(t.window(), s.window);
    EXPECT_GE(*pause, s.min_ms);
    EXPECT_LE(*pause, s.max_ms);
    // Answers from requests already in flight belong to the same event.
    EXPECT_EQ(t.on_throttled(now + 1, std::nullopt), *pause - 1);
    EXPECT_EQ(t.window(), s.window);
    now = t.resume_at_ms();
  }
  EXPECT_TRUE(t.throttling());
  EXPECT_FALSE(t.on_success(now - 1));  // sent before the pause ended: proves nothing
  EXPECT_TRUE(t.on_success(now));
  EXPECT_FALSE(t.throttling());
  // Creeping back: one more in flight per window's worth of successes (the two above count).
  int successes = 0;
  while (t.window() < 8) {
    t.on_success(now);
    ++successes;
  }
  EXPECT_EQ(2 + successes, 1 + 2 + 3 + 4 + 5 + 6 + 7);
  // The service's own wait wins, and the backoff starts again after a success.
  EXPECT_EQ(t.on_throttled(now, 2500), 2500);
  EXPECT_EQ(t.window(), 4);
  // Five minutes without a finished request end the file.
  EXPECT_TRUE(t.on_throttled(now + ThrottleControl::kStallLimitMs - 1, std::nullopt));
  EXPECT_EQ(t.resume_at_ms(), now + ThrottleControl::kStallLimitMs);
  EXPECT_FALSE(t.on_throttled(now + ThrottleControl::kStallLimitMs, std::nullopt));
}

TEST(Engine, ThrottledRequestsWaitAndRetryWithoutFailing) {
  const QStringList sentences = numbered(30);
  auto reference = std::make_shared<ServiceScript>();
  Pool plain(1, reference);
  const Narration expected = narrate(plain.slots, sentences);

  auto script = std::make_shared<ServiceScript>();
  script->on_call = [](const QString&, int call) {
    if (call == 3) throw ThrottledError(u"HTTP 429 Too Many Requests"_s, 2000);
    if (call >= 5 && call <= 7) throw ThrottledError(u"quota exceeded for types: concurrency"_s);
  };
  Pool pool(4, script);
  FakeClock clock;
  QStringList lines;
  std::mutex lines_mutex;
  NarrationOptions options;
  options.clock = &clock;
  options.log = [&](const QString& line) {
    std::lock_guard lock(lines_mutex);
    lines.append(line);
  };
  std::vector<bool> states;  // what the status line is told
  options.throttled = [&](bool waiting) {
    std::lock_guard lock(lines_mutex);
    states.push_back(waiting);
  };
  const Narration n = narrate(pool.slots, sentences, options);
  EXPECT_EQ(n.samples, expected.samples);
  EXPECT_EQ(n.result.cues, expected.result.cues);
  EXPECT_EQ(script->texts.size(), 30 + 4);
  // Which refusal is seen first depends on the threads; the service's Retry-After is honoured
  // either way.
  EXPECT_TRUE(
      std::any_of(clock.waits.begin(), clock.waits.end(), [](int64_t ms) { return ms >= 2000; }));
  EXPECT_EQ(lines.size() % 2, 0);
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(
      lines.front() == u"  · 服务限流（HTTP 429 Too Many Requests），减少并发请求，稍后重试"_s ||
      lines.front() ==
          u"  · 服务限流（quota exceeded for types: concurrency），减少并发请求，稍后重试"_s)
      << lines.front().toStdString();
  EXPECT_EQ(lines.back(), u"  · 限流解除，恢复合成"_s);
  // Each stretch of throttling is told once as it starts and once as it ends.
  ASSERT_EQ(states.size(), lines.size());
  for (size_t i = 0; i < states.size(); ++i) EXPECT_EQ(states[i], i % 2 == 0) << i;
}

TEST(Engine, QuotaUsedUpFailsAtOnceWithoutWaiting) {
  auto script = std::make_shared<ServiceScript>();
  script->on_call = [](const QString& text, int) {
    if (text == u"第2句。"_s)
      throw QuotaExhaustedError(u"quota exceeded for types: tts_lifetime"_s);
  };
  Pool pool(4, script);
  FakeClock clock;
  NarrationOptions options;
  options.clock = &clock;
  try {
    narrate(pool.slots, numbered(40), options);
    ADD_FAILURE() << "no error";
  } catch (const QuotaExhaustedError& e) {
    EXPECT_EQ(e.message(), u"quota exceeded for types: tts_lifetime"_s);
  }
  EXPECT_TRUE(clock.waits.empty());
  // Nothing is waited for or asked again: at most the sentences the reorder window had let
  // out before the refusal arrived were sent, far from all forty.
  EXPECT_LE(script->texts.size(), 17);
}

TEST(Engine, ThrottledForFiveMinutesFailsWithTheServicesMessage) {
  auto script = std::make_shared<ServiceScript>();
  script->on_call = [](const QString& text, int) {
    if (text != u"第1句。"_s) throw ThrottledError(u"Throttling.RateQuota"_s);
  };
  Pool pool(4, script);
  FakeClock clock;
  NarrationOptions options;
  options.clock = &clock;
  try {
    narrate(pool.slots, numbered(3), options);
    ADD_FAILURE() << "no error";
  } catch (const ThrottledError& e) {
    EXPECT_EQ(e.message(), u"Throttling.RateQuota"_s);
  }
  EXPECT_GE(clock.now_ms(), ThrottleControl::kStallLimitMs);
  EXPECT_LT(clock.now_ms(), ThrottleControl::kStallLimitMs + 60000);
  // Backing off to 30 s keeps the number of tries small.
  EXPECT_LT(script->texts.size(), 40);
}

TEST(HalveText, CutsNearTheMiddleAndKeepsEveryCharacter) {
  const struct {
    QString text;
    QString first;
  } cases[] = {
      {u"甲乙丙丁，戊己庚辛"_s, u"甲乙丙丁，"_s},
      {u"abcd efgh"_s, u"abcd "_s},
      {u"一二三四五六"_s, u"一二三"_s},
      {u"😀😁😂"_s, u"😀"_s},  // never inside a surrogate pair
  };
  for (const auto& c : cases) {
    const auto halves = halve_text(c.text);
    ASSERT_TRUE(halves) << c.text.toStdString();
    EXPECT_EQ(halves->first, c.first);
    EXPECT_EQ(halves->first + halves->second, c.text);
  }
  EXPECT_FALSE(halve_text(u"字"_s));
}

}  // namespace
}  // namespace vq
