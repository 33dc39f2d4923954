#include "publish/narration_outputs.h"

#include <algorithm>
#include <cmath>

#include "audio/narration_spool.h"
#include "audio/peak_limiter.h"
#include "publish/chapter_files.h"
#include "publish/m4b_writer.h"
#include "publish/output_set.h"
#include "tts/timed_script.h"

namespace vq {

namespace {

const QString kMp3Bitrate = QStringLiteral("192k");

// The whole-book MP3 as one of several outputs.
class Mp3Sink : public NarrationSink {
 public:
  explicit Mp3Sink(const QString& path) : writer_(path, kMp3Bitrate) {}
  void samples(std::span<const int16_t> samples) override { writer_.append(samples); }
  void finish(const TimedScript&) override { writer_.complete(); }
  void place() override { writer_.finish(); }

 private:
  NarrationWriter writer_;
};

// Measures the loudness of the finished audio for the log (its true peak the limiter knows).
class MeterSink : public NarrationSink {
 public:
  explicit MeterSink(double& lufs) : lufs_(lufs) {}
  void samples(std::span<const int16_t> samples) override { meter_.add(samples); }
  void finish(const TimedScript&) override { lufs_ = meter_.integrated_lufs(); }

 private:
  LoudnessMeter meter_{false};
  double& lufs_;
};

// The integrated loudness the spooled narration would have through `gain` and the limiter.
double limited_loudness(NarrationSpool& spool, double gain, double ceiling) {
  spool.rewind();
  PeakLimiter limiter(gain, ceiling);
  LoudnessMeter meter(false);
  std::vector<int16_t> chunk;
  std::vector<int16_t> out;
  double peak = 0;
  while (spool.read_chunk(chunk, peak)) {
    limiter.push(chunk, peak, out);
    if (out.size() >= 48000) {
      meter.add(out);
      out.clear();
    }
  }
  limiter.finish(out);
  meter.add(out);
  return meter.integrated_lufs();
}

// Several outputs share the audio: each encodes on a thread of its own.
std::unique_ptr<NarrationSink> threaded(std::unique_ptr<NarrationSink> sink) {
  return std::make_unique<ThreadedSink>(std::move(sink));
}

}  // namespace

NarrationOutputs::NarrationOutputs(NarrationPlan plan) : plan_(std::move(plan)) {
  const bool alone = plan_.m4b.isEmpty() && plan_.chapters_dir.isEmpty() && !plan_.loudness;
  if (alone) {
    direct_mp3_ = std::make_unique<NarrationWriter>(plan_.mp3, kMp3Bitrate);
    return;
  }
  sinks_.push_back(threaded(std::make_unique<Mp3Sink>(plan_.mp3)));
  if (!plan_.m4b.isEmpty()) {
    sinks_.push_back(threaded(std::make_unique<M4bWriter>(plan_.m4b, plan_.m4b_kbps,
                                                          plan_.chapter_titles, plan_.book_tags)));
  }
  if (!plan_.chapters_dir.isEmpty()) {
    // Every chapter file carries the book's tags but its own title and track.
    AudioTags shared;
    shared.jpeg_cover = plan_.book_tags.jpeg_cover;
    shared.cover_size = plan_.book_tags.cover_size;
    for (const auto& [key, value] : plan_.book_tags.fields) {
      if (key != u"title") shared.fields.emplace_back(key, value);
    }
    sinks_.push_back(threaded(std::make_unique<ChapterFilesWriter>(
        plan_.chapters_dir, plan_.chapter_titles, shared, plan_.head_ms, plan_.tail_ms)));
  }
  if (plan_.loudness) spool_ = std::make_unique<NarrationSpool>(plan_.mp3);
}

NarrationOutputs::~NarrationOutputs() = default;

void NarrationOutputs::feed(std::span<const int16_t> samples) {
  frames_ += static_cast<int64_t>(samples.size());
  if (direct_mp3_) {
    direct_mp3_->append(samples);
  } else if (spool_) {
    spool_->append(samples);
  } else {
    for (const auto& sink : sinks_) sink->samples(samples);
  }
}

void NarrationOutputs::append(const AudioClip& clip) {
  feed(clip.samples());
}

void NarrationOutputs::chapter_starts(int chapter) {
  // The spool is cut into chapters on the second pass, from the finished times.
  if (spool_ || direct_mp3_) return;
  for (const auto& sink : sinks_) sink->chapter_starts(chapter);
}

std::optional<LoudnessReading> NarrationOutputs::finish(const TimedScript& timed) {
  if (plan_.tail_ms > 0) {
    static const std::vector<int16_t> quiet(48000, 0);
    int64_t left = static_cast<int64_t>(plan_.tail_ms) * AudioClip::kFramesPerMs;
    while (left > 0) {
      const auto n = std::min<int64_t>(left, static_cast<int64_t>(quiet.size()));
      feed(std::span<const int16_t>(quiet.data(), static_cast<size_t>(n)));
      left -= n;
    }
  }
  if (direct_mp3_) {
    direct_mp3_->complete();
    return std::nullopt;
  }
  if (spool_) return second_pass(timed);
  for (const auto& sink : sinks_) sink->finish(timed);
  return std::nullopt;
}

LoudnessReading NarrationOutputs::second_pass(const TimedScript& timed) {
  spool_->complete();
  const LoudnessTarget& target = *plan_.loudness;
  const double ceiling = db_to_linear(target.true_peak_dbtp);
  const double plain_gain = loudness_gain(spool_->integrated_lufs(), target.lufs);
  double gain = plain_gain;
  // Where the limiter has to hold peaks down it takes some loudness away: dry passes measure
  // how much, and the gain makes it up. The limiter then holds a little more, so each pass
  // after the first steps by what the last step really gave (a peaky voice gives back far less
  // than a decibel per decibel). Beyond 9 dB of make-up the limiter would flatten the voice.
  double last_gain_db = NAN;
  double last_got = NAN;
  for (int pass = 0; pass < 4 && spool_->true_peak() * gain > ceiling; ++pass) {
    const double got = limited_loudness(*spool_, gain, ceiling);
    const double miss = target.lufs - got;
    if (!std::isfinite(got) || std::abs(miss) < 0.1) break;
    const double gain_db = linear_to_db(gain);
    double step = miss;
    if (std::isfinite(last_got) && std::abs(gain_db - last_gain_db) > 0.01) {
      step = miss / std::clamp((got - last_got) / (gain_db - last_gain_db), 0.2, 1.0);
    }
    last_gain_db = gain_db;
    last_got = got;
    gain = std::min(gain * db_to_linear(step), plain_gain * db_to_linear(9.0));
  }
  spool_->rewind();
  PeakLimiter limiter(gain, ceiling);
  LoudnessReading measured;
  sinks_.push_back(threaded(std::make_unique<MeterSink>(measured.integrated_lufs)));

  // Where each chapter after the first begins, in samples of the finished audio.
  std::vector<std::pair<int64_t, int>> marks;
  for (size_t c = 1; c < timed.chapters.size(); ++c) {
    marks.emplace_back(timed.chapters[c].start_ms * AudioClip::kFramesPerMs, static_cast<int>(c));
  }
  size_t next_mark = 0;
  int64_t position = 0;
  const auto send = [&](std::span<const int16_t> block) {
    while (!block.empty()) {
      while (next_mark < marks.size() && marks[next_mark].first <= position) {
        for (const auto& sink : sinks_) sink->chapter_starts(marks[next_mark].second);
        ++next_mark;
      }
      size_t take = block.size();
      if (next_mark < marks.size()) {
        take = std::min<size_t>(take, static_cast<size_t>(marks[next_mark].first - position));
      }
      for (const auto& sink : sinks_) sink->samples(block.first(take));
      position += static_cast<int64_t>(take);
      block = block.subspan(take);
    }
  };

  std::vector<int16_t> chunk;
  std::vector<int16_t> out;
  double peak = 0;
  while (spool_->read_chunk(chunk, peak)) {
    limiter.push(chunk, peak, out);
    if (out.size() >= 48000) {
      send(out);
      out.clear();
    }
  }
  limiter.finish(out);
  send(out);
  for (const auto& sink : sinks_) sink->finish(timed);
  spool_.reset();
  measured.true_peak_dbtp = linear_to_db(limiter.output_peak());
  return measured;
}

void NarrationOutputs::stage(OutputSet& files, const QString& m4b_target,
                             const QString& chapters_target) {
  if (direct_mp3_) {
    NarrationWriter* mp3 = direct_mp3_.get();
    files.stage(plan_.mp3, [mp3] { mp3->finish(); });
  } else {
    // The sinks were made in this order: MP3, M4B, chapter files (then the meter).
    size_t i = 0;
    const auto place = [this](size_t index) {
      NarrationSink* sink = sinks_[index].get();
      return [sink] { sink->place(); };
    };
    files.stage(plan_.mp3, place(i++));
    if (!plan_.m4b.isEmpty()) files.stage(plan_.m4b, place(i++));
    if (!plan_.chapters_dir.isEmpty()) files.stage(plan_.chapters_dir, place(i++));
  }
  if (plan_.m4b.isEmpty()) files.retire(m4b_target);
  if (plan_.chapters_dir.isEmpty()) files.retire(chapters_target);
}

}  // namespace vq
