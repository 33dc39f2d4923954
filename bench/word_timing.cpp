// Word timing benchmark: how far the word times of the cues are from when the words were really
// said, and what the timing work costs.
//
//   1. Error: N sentences through each service's local fake, which speaks with uneven syllables
//      and pauses at punctuation and knows when it said every word. For each service: the median
//      and largest distance between a word's start in the cues and the truth, for the times the
//      service reported, and for the estimate made from the same audio without them.
//   2. Cost: the timing work of the engine (lining the service's words up with the written text,
//      or estimating from the audio) per 1,000 sentences, beside what eSpeak takes to speak them.
//
//   word_timing [--sentences N]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "audio/silence_scan.h"
#include "fakes/baidu_fake.h"
#include "fakes/fake_dashscope.h"
#include "fakes/fake_edge.h"
#include "fakes/fake_speech.h"
#include "fakes/tencent_fake.h"
#include "fakes/volcengine_fake.h"
#include "text/words.h"
#include "tts/factory.h"
#include "tts/synthesis.h"
#include "tts/word_estimate.h"
#include "tts/word_timing.h"

namespace {

using namespace vq;

// Sentences of two to four clauses, with numbers and Latin words among the Chinese.
QStringList make_sentences(int count) {
  const QStringList clauses{
      QStringLiteral("天还没亮"),
      QStringLiteral("雾气落在茶树上"),
      QStringLiteral("远处传来几声鸡叫"),
      QStringLiteral("他似懂非懂地点了点头"),
      QStringLiteral("会议在2025年召开"),
      QStringLiteral("我们用Qt写了一个小程序"),
      QStringLiteral("老列车员独自留在空荡荡的站台上"),
      QStringLiteral("风从山谷里吹过来"),
      QStringLiteral("她把3.14写在黑板上"),
      QStringLiteral("孩子们跑进了院子"),
      QStringLiteral("雨整整下了三天"),
      QStringLiteral("the old conductor stayed behind"),
      QStringLiteral("第12号车厢已经空了"),
      QStringLiteral("灯一盏一盏地熄灭"),
  };
  QStringList out;
  // A fixed seed gives the same sentences on each run, so figures from two runs can be compared.
  uint32_t seed = 12345;
  // Returns a number from 0 to n - 1. The high half of the state is used because the low bits of a
  // generator that wraps at a power of two repeat after short cycles.
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int i = 0; i < count; ++i) {
    // next(3) is 0 to 2, which gives two to four clauses; the same clause may come up twice in a
    // sentence.
    const uint32_t parts = 2 + next(3);
    QString sentence;
    for (uint32_t p = 0; p < parts; ++p) {
      if (p > 0) sentence += QStringLiteral("，");
      sentence += clauses[qsizetype(next(uint32_t(clauses.size())))];
    }
    out << sentence + (next(4) == 0 ? QStringLiteral("！") : QStringLiteral("。"));
  }
  return out;
}

// Distances in milliseconds. Both figures are -1 when nothing was added, which no real distance
// can be.
struct Errors {
  std::vector<int64_t> ms;
  void add(int64_t e) { ms.push_back(e); }
  // Sorts `ms` in place, so the order of adding is lost and the method can't be const. With an
  // even count it takes the upper of the two middle values: 10, 20, 30, 40 gives 30.
  int64_t median() {
    if (ms.empty()) return -1;
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
  }
  int64_t max() const { return ms.empty() ? -1 : *std::max_element(ms.begin(), ms.end()); }
};

// The true start of a word is the earliest start among the spoken units that overlap it, with
// punctuation marks left out. Ranges are half-open: for a word at 2 to 4, a unit at 1 to 2 is
// skipped, while units at 2 to 3 and 3 to 4 both count. The result is -1 when no unit overlaps.
int64_t truth_of(const fake::Speech& speech, const WordTiming& w) {
  int64_t t = -1;
  for (const fake::SpokenUnit& u : speech.units) {
    if (u.mark || u.end <= w.begin || u.begin >= w.end) continue;
    t = t < 0 ? u.start_ms : std::min(t, u.start_ms);
  }
  return t;
}

// What one service's run left for the cost measurement.
struct Sample {
  QString text;
  AudioClip clip;
  ServiceWords reported;
};

// `make` is called only when the service's turn comes, after the endpoints are set. `spoken`
// points into the fake itself, which must therefore outlive this entry.
struct Service {
  const char* name;
  std::function<std::unique_ptr<BaseTTS>()> make;
  const QList<fake::Speech>* spoken;
};

// Takes `e` by non-const reference because median() sorts it.
void print_row(const char* service, const char* timing, Errors& e) {
  std::printf("%-26s %-10s %7zu %10lld %10lld\n", service, timing, e.ms.size(),
              static_cast<long long>(e.median()), static_cast<long long>(e.max()));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int count = 200;
  const QStringList args = app.arguments();
  // Steps by one, so the option is found at any position that has a value after it. A value that
  // isn't a number reads as 0 and is raised to 1.
  for (qsizetype i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == u"--sentences") count = std::max(1, args[i + 1].toInt());
  }
  QTemporaryDir home;
  // A new temporary directory holds no clips from an earlier run, and it is removed when main
  // returns.
  qputenv("VOXQUILL_CACHE_DIR", home.filePath(QStringLiteral("cache")).toUtf8());
  const QStringList sentences = make_sentences(count);

  fake::VolcengineFake volcengine(QStringLiteral("app"), QStringLiteral("tok"));
  fake::TencentFake tencent(QStringLiteral("AKIDbench"), QStringLiteral("bench-secret"));
  fake::FakeDashScope dashscope(QStringLiteral("sk-bench"), QByteArray());
  fake::FakeEdge edge{QByteArray()};
  fake::BaiduFake baidu(QStringLiteral("api"), QStringLiteral("secret"));
  // The list holds pointers so that the assignment reaches the fakes' own fields.
  for (bool* performs : {&volcengine.performs, &tencent.performs, &dashscope.performs,
                         &edge.performs, &baidu.performs}) {
    *performs = true;
  }
  // The endpoints have to be in the environment before the loop below creates and uses the
  // backends.
  qputenv("VOXQUILL_VOLCENGINE_ENDPOINT", volcengine.endpoint().toUtf8());
  qputenv("VOXQUILL_TENCENT_ENDPOINT", tencent.endpoint().toUtf8());
  qputenv("VOXQUILL_DASHSCOPE_URL", dashscope.url().toUtf8());
  qputenv("VOXQUILL_EDGE_URL", edge.url().toUtf8());
  qputenv("VOXQUILL_BAIDU_TOKEN_URL", baidu.token_url().toUtf8());
  qputenv("VOXQUILL_BAIDU_TTS_URL", baidu.tts_url().toUtf8());

  // Captures only the pointer to the voice name, which stays valid because the callers pass string
  // literals.
  const auto volc = [](const char* voice) {
    return [voice] {
      return create_backend(QStringLiteral("volcengine"),
                            {{QStringLiteral("app_id"), QStringLiteral("app")},
                             {QStringLiteral("access_token"), QStringLiteral("tok")},
                             {QStringLiteral("voice"), QString::fromUtf8(voice)}});
    };
  };
  // The credentials repeat those the fakes were built with above; change both together.
  const std::vector<Service> services{
      {"volcengine (front end)", volc("BV001_streaming"), &volcengine.spoken},
      {"volcengine (big model)", volc("zh_female_shuangkuaisisi_moon_bigtts"), &volcengine.spoken},
      {"tencent",
       [] {
         return create_backend(QStringLiteral("tencent"),
                               {{QStringLiteral("secret_id"), QStringLiteral("AKIDbench")},
                                {QStringLiteral("secret_key"), QStringLiteral("bench-secret")}});
       },
       &tencent.spoken},
      {"dashscope",
       [] {
         return create_backend(QStringLiteral("aliyun"),
                               {{QStringLiteral("api_key"), QStringLiteral("sk-bench")}});
       },
       &dashscope.spoken},
      {"edge", [] { return create_backend(QStringLiteral("edge")); }, &edge.spoken},
      {"baidu",
       [] {
         return create_backend(QStringLiteral("baidu"),
                               {{QStringLiteral("app_id"), QStringLiteral("1")},
                                {QStringLiteral("api_key"), QStringLiteral("api")},
                                {QStringLiteral("secret_key"), QStringLiteral("secret")}});
       },
       &baidu.spoken},
  };

  std::printf("Word start error against the fakes' true times, %d sentences per service\n", count);
  std::printf("%-26s %-10s %7s %10s %10s\n", "service", "timing", "words", "median ms", "max ms");
  Errors all_service;
  Errors all_estimated;
  std::vector<Sample> samples;
  for (const Service& s : services) {
    auto* spoken = const_cast<QList<fake::Speech>*>(s.spoken);
    // Both volcengine rows share one list, and cue c is matched with speech c below. Without
    // clearing, the second row's cue 0 would be compared with the first row's speech 0.
    spoken->clear();
    std::unique_ptr<BaseTTS> backend = s.make();
    NarrationOptions options;
    options.pause_ms = 300;
    const NarrationResult result = synthesize_narration(
        {backend.get()}, sentences, [](const AudioClip&) {}, options);
    Errors reported;
    Errors estimated;
    for (size_t c = 0; c < result.cues.size(); ++c) {
      const TimedCue& cue = result.cues[c];
      const fake::Speech& speech = (*spoken)[qsizetype(c)];
      // A cue the service did not time already carries estimated words, so its errors go to the
      // estimates.
      Errors& bucket = cue.timing == TimingSource::Service ? reported : estimated;
      for (const WordTiming& w : cue.words) {
        // Cue words are timed on the whole narration, the truth from the start of its own
        // sentence. A word at 5400 ms in a cue starting at 5000 ms, truly said at 380 ms, is 20 ms
        // off.
        bucket.add(std::abs(w.start_ms - cue.start_ms - truth_of(speech, w)));
      }
      // The estimate from the same audio, as if the service had told nothing.
      const AudioClip clip = fake::speech_clip(speech);
      // Other cues were counted as estimates just above, and estimating them again would count
      // their words twice.
      if (cue.timing == TimingSource::Service) {
        for (const WordTiming& w :
             estimate_words(cue.text, cue.text, clip.length_ms(), find_silent_spans(clip))) {
          estimated.add(std::abs(w.start_ms - truth_of(speech, w)));
        }
      }
      // The cost runs make 1,000 calls, so more samples would go unused. At 200 sentences and one
      // cue for each, the first five rows fill the list.
      if (samples.size() < 1000) {
        ServiceWords words;
        for (const fake::SpokenUnit& u : speech.units) {
          // The report is rebuilt from the fake's true times without the marks. The unit's place
          // in the text is not passed on; the last two fields are -1 instead.
          if (!u.mark) words.push_back({u.said, u.start_ms, u.end_ms, -1, -1});
        }
        samples.push_back({cue.text, clip, std::move(words)});
      }
    }
    // A service that reported no times gets only the estimated row.
    if (!reported.ms.empty()) print_row(s.name, "service", reported);
    print_row(s.name, "estimated", estimated);
    // Pools the single words, so the totals are taken over all of them and are not averages of the
    // rows.
    all_service.ms.insert(all_service.ms.end(), reported.ms.begin(), reported.ms.end());
    all_estimated.ms.insert(all_estimated.ms.end(), estimated.ms.begin(), estimated.ms.end());
  }
  print_row("all", "service", all_service);
  print_row("all", "estimated", all_estimated);

  // Cost: 1,000 sentences of each kind of timing work, on the audio and reports gathered above.
  const auto per_thousand = [&samples](const std::function<void(const Sample&)>& work) {
    QElapsedTimer timer;
    timer.start();
    int done = 0;
    // Goes round the samples until exactly 1,000 calls are made, so it needs at least one sample.
    // Six samples take 166 full rounds and four calls more.
    while (done < 1000) {
      for (const Sample& s : samples) {
        work(s);
        if (++done == 1000) break;
      }
    }
    return timer.nsecsElapsed() / 1e6;
  };
  const double service_ms = per_thousand(
      [](const Sample& s) { (void)time_cue_words(s.text, s.text, s.clip, s.reported); });
  // The same call with an empty report, which leaves only the text and the audio to time the words
  // from.
  const double estimate_ms =
      per_thousand([](const Sample& s) { (void)time_cue_words(s.text, s.text, s.clip, {}); });
  const double words_ms = per_thousand([](const Sample& s) { (void)text_words(s.text); });

  // For scale: the offline engine speaking a sample of the same sentences.
  double espeak_ms = -1;
  try {
    std::unique_ptr<BaseTTS> espeak = create_backend(QStringLiteral("espeak"));
    const int sample = std::min<int>(50, int(sentences.size()));
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < sample; ++i) (void)espeak->tts_to_audiosegment(sentences[i]);
    // Scaled to 1,000 sentences: 50 spoken in 2,000 ms give 40,000 ms. If the engine throws, the
    // value stays -1 and the comparison at the end is left out.
    espeak_ms = double(timer.nsecsElapsed()) / 1e6 * 1000.0 / sample;
  } catch (const Error& e) {
    std::printf("eSpeak unavailable: %s\n", qPrintable(e.message()));
  }
  std::printf("\nTiming work per 1,000 sentences (%.1f characters on average)\n", [&] {
    double chars = 0;
    for (const Sample& s : samples) chars += double(s.text.size());
    return chars / double(std::max<size_t>(1, samples.size()));
  }());
  std::printf("  service words lined up with the text: %8.1f ms\n", service_ms);
  std::printf("  estimated from the audio:             %8.1f ms\n", estimate_ms);
  std::printf("  of which word breaking (ICU):         %8.1f ms\n", words_ms);
  if (espeak_ms > 0) {
    std::printf(
        "  eSpeak speaking the same sentences:   %8.1f ms (timing work %.2f %% / %.2f %%)\n",
        espeak_ms, 100.0 * service_ms / espeak_ms, 100.0 * estimate_ms / espeak_ms);
  }
  return 0;
}
