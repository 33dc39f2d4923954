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
  QString staged_path() const override { return writer_.temp_path(); }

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

// The integrated loudness the spooled narration measured so far would have through `gain` and
// the limiter.
double limited_loudness(NarrationSpool& spool, double gain, double ceiling) {
  NarrationSpool::Follower reader(spool, true);
  PeakLimiter limiter(gain, ceiling);
  LoudnessMeter meter(false);
  std::vector<int16_t> chunk;
  std::vector<int16_t> out;
  double peak = 0;
  while (reader.next(chunk, peak)) {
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

// The outputs the plan asks for, each encoding on a thread of its own: MP3, M4B, chapter files,
// in this order.
std::vector<std::unique_ptr<NarrationSink>> make_sinks(const NarrationPlan& plan) {
  std::vector<std::unique_ptr<NarrationSink>> sinks;
  sinks.push_back(threaded(std::make_unique<Mp3Sink>(plan.mp3)));
  if (!plan.m4b.isEmpty()) {
    sinks.push_back(threaded(
        std::make_unique<M4bWriter>(plan.m4b, plan.m4b_kbps, plan.chapter_titles, plan.book_tags)));
  }
  if (!plan.chapters_dir.isEmpty()) {
    // Every chapter file carries the book's tags but its own title and track.
    AudioTags shared;
    shared.jpeg_cover = plan.book_tags.jpeg_cover;
    shared.cover_size = plan.book_tags.cover_size;
    for (const auto& [key, value] : plan.book_tags.fields) {
      if (key != u"title") shared.fields.emplace_back(key, value);
    }
    sinks.push_back(threaded(std::make_unique<ChapterFilesWriter>(
        plan.chapters_dir, plan.chapter_titles, shared, plan.head_ms, plan.tail_ms)));
  }
  return sinks;
}

}  // namespace

// The narration on its way to every sink once its gain is known: through the limiter, and cut
// where each chapter begins.
class NarrationOutputs::Delivery {
 public:
  Delivery(double gain, double ceiling, const std::vector<std::unique_ptr<NarrationSink>>& sinks,
           const std::vector<std::pair<int64_t, int>>& marks)
      : limiter_(gain, ceiling), sinks_(sinks), marks_(marks) {}

  void push(std::span<const int16_t> chunk, double true_peak) {
    limiter_.push(chunk, true_peak, out_);
    if (out_.size() >= 48000) {
      send(out_);
      out_.clear();
    }
  }
  void finish(const TimedScript& timed) {
    limiter_.finish(out_);
    send(out_);
    out_.clear();
    for (const auto& sink : sinks_) sink->finish(timed);
  }
  const PeakLimiter& limiter() const { return limiter_; }
  // Whether every sink takes the next block (and a chapter mark within it) without waiting.
  bool can_take() const {
    return std::all_of(
        sinks_.begin(), sinks_.end(),
        [](const std::unique_ptr<NarrationSink>& sink) { return sink->can_take(4); });
  }

 private:
  void send(std::span<const int16_t> block) {
    while (!block.empty()) {
      while (next_mark_ < marks_.size() && marks_[next_mark_].first <= position_) {
        for (const auto& sink : sinks_) sink->chapter_starts(marks_[next_mark_].second);
        ++next_mark_;
      }
      size_t take = block.size();
      if (next_mark_ < marks_.size()) {
        take = std::min<size_t>(take, static_cast<size_t>(marks_[next_mark_].first - position_));
      }
      for (const auto& sink : sinks_) sink->samples(block.first(take));
      position_ += static_cast<int64_t>(take);
      block = block.subspan(take);
    }
  }

  PeakLimiter limiter_;
  std::vector<int16_t> out_;
  const std::vector<std::unique_ptr<NarrationSink>>& sinks_;
  const std::vector<std::pair<int64_t, int>>& marks_;  // grows while the narration streams in
  size_t next_mark_ = 0;
  int64_t position_ = 0;
};

// The narration with a loudness target, on a thread of its own behind a ThreadedSink, so that
// the caller only hands the audio over: it is spooled and measured here, and once a gain is
// known the outputs are fed from the spool.
class NarrationOutputs::Measured : public NarrationSink {
 public:
  explicit Measured(const NarrationPlan& plan)
      : plan_(plan), target_(*plan.loudness), spool_(plan.mp3) {}
  ~Measured() override {
    // The delivery and the follower lean on the sinks and the spool.
    delivery_.reset();
    follower_.reset();
    sinks_.clear();
  }

  void samples(std::span<const int16_t> samples) override {
    frames_ += static_cast<int64_t>(samples.size());
    spool_.append(samples);
    if (delivery_) {
      pump(false);
    } else if (!tried_streaming_ && plan_.early_gain_after_ms > 0 && steady_enough()) {
      start_streaming();
    }
  }
  // The spool is cut into chapters on its way out.
  void chapter_starts(int chapter) override { marks_.emplace_back(frames_, chapter); }
  void finish(const TimedScript& timed) override;

  const std::vector<std::unique_ptr<NarrationSink>>& sinks() const { return sinks_; }
  const LoudnessReading& reading() const { return reading_; }
  bool kept_streamed() const { return kept_streamed_; }

 private:
  double ceiling() const { return db_to_linear(target_.true_peak_dbtp); }
  bool steady_enough();
  double gain_for_measured();
  void start_streaming();
  void pump(bool to_the_end);

  const NarrationPlan& plan_;
  const LoudnessTarget target_;
  NarrationSpool spool_;
  std::vector<std::pair<int64_t, int>> marks_;  // (sample, chapter) where each begins
  int64_t frames_ = 0;
  std::vector<std::unique_ptr<NarrationSink>> sinks_;
  // Encoding while the spool grows: its reader, and the way to the sinks.
  std::unique_ptr<NarrationSpool::Follower> follower_;
  std::unique_ptr<Delivery> delivery_;
  std::vector<double> readings_;  // the loudness so far, every early_gain_step_ms
  double gain_ = 1;
  bool metered_ = false;  // a meter measures the streamed audio on its way out
  double streamed_lufs_ = 0;
  bool tried_streaming_ = false;
  bool kept_streamed_ = false;
  LoudnessReading reading_;
};

// The gain that brings the narration measured so far (after complete(): the whole of it) to
// the target through the limiter.
double NarrationOutputs::Measured::gain_for_measured() {
  const double plain_gain = loudness_gain(spool_.integrated_lufs(), target_.lufs);
  double gain = plain_gain;
  // Where the limiter has to hold peaks down it takes some loudness away: dry passes measure
  // how much, and the gain makes it up. The limiter then holds a little more, so each pass
  // after the first steps by what the last step really gave (a peaky voice gives back far less
  // than a decibel per decibel). Beyond 9 dB of make-up the limiter would flatten the voice.
  double last_gain_db = NAN;
  double last_got = NAN;
  for (int pass = 0; pass < 4 && spool_.true_peak() * gain > ceiling(); ++pass) {
    const double got = limited_loudness(spool_, gain, ceiling());
    const double miss = target_.lufs - got;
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
  return gain;
}

// Whether the narration so far tells its loudness well enough to set the gain by.
bool NarrationOutputs::Measured::steady_enough() {
  if (spool_.frame_count() >= plan_.early_gain_after_ms * AudioClip::kFramesPerMs) return true;
  const int64_t step = std::max<int64_t>(1, plan_.early_gain_step_ms) * AudioClip::kFramesPerMs;
  if (frames_ < static_cast<int64_t>(readings_.size() + 1) * step) return false;
  readings_.push_back(spool_.integrated_lufs());
  if (readings_.size() < 3) return false;
  const auto last = readings_.end() - 3;
  const auto [low, high] = std::minmax_element(last, readings_.end());
  return std::isfinite(*low) && *high - *low <= kSteadyLu;
}

void NarrationOutputs::Measured::start_streaming() {
  tried_streaming_ = true;
  if (!std::isfinite(spool_.integrated_lufs())) return;  // nothing but silence yet
  gain_ = gain_for_measured();
  sinks_ = make_sinks(plan_);
  // Where the limiter already acts the finished audio is measured on its way out; else it is
  // the spool times the gain, unless the limiter turns out to act later on.
  metered_ = spool_.true_peak() * gain_ > ceiling();
  if (metered_) sinks_.push_back(threaded(std::make_unique<MeterSink>(streamed_lufs_)));
  follower_ = std::make_unique<NarrationSpool::Follower>(spool_, false);
  delivery_ = std::make_unique<Delivery>(gain_, ceiling(), sinks_, marks_);
}

void NarrationOutputs::Measured::pump(bool to_the_end) {
  std::vector<int16_t> chunk;
  double peak = 0;
  // While the narration is still spoken the encoders take what they have room for and the
  // rest waits in the spool: the audio coming in never waits for them.
  while ((to_the_end || delivery_->can_take()) && follower_->next(chunk, peak)) {
    delivery_->push(chunk, peak);
  }
}

void NarrationOutputs::Measured::finish(const TimedScript& timed) {
  spool_.complete();
  if (delivery_) {
    pump(true);
    delivery_->finish(timed);
    const PeakLimiter& limiter = delivery_->limiter();
    if (!metered_) {
      streamed_lufs_ = limiter.deepest_reduction() < 1.0
                           ? limited_loudness(spool_, gain_, ceiling())
                           : spool_.integrated_lufs() + linear_to_db(gain_);
    }
    const LoudnessReading streamed{streamed_lufs_, linear_to_db(limiter.output_peak())};
    delivery_.reset();
    follower_.reset();
    if (std::abs(streamed.integrated_lufs - target_.lufs) <= kEarlyGainToleranceLu) {
      kept_streamed_ = true;
      reading_ = streamed;
      return;
    }
    // The level changed after the first minutes: the whole narration sets the gain.
  }
  const double gain = gain_for_measured();
  sinks_.clear();  // outputs begun before go with their temporary files
  sinks_ = make_sinks(plan_);
  // Where the limiter never acts the finished audio is the spool times the gain, and so is its
  // loudness; else it is measured on its way out.
  const bool limits = spool_.true_peak() * gain > ceiling() * (1.0 - 1e-6);
  if (limits) sinks_.push_back(threaded(std::make_unique<MeterSink>(reading_.integrated_lufs)));
  Delivery delivery(gain, ceiling(), sinks_, marks_);
  NarrationSpool::Follower reader(spool_, true);
  std::vector<int16_t> chunk;
  double peak = 0;
  while (reader.next(chunk, peak)) delivery.push(chunk, peak);
  delivery.finish(timed);
  if (!limits) reading_.integrated_lufs = spool_.integrated_lufs() + linear_to_db(gain);
  reading_.true_peak_dbtp = linear_to_db(delivery.limiter().output_peak());
}

NarrationOutputs::NarrationOutputs(NarrationPlan plan) : plan_(std::move(plan)) {
  const bool alone = plan_.m4b.isEmpty() && plan_.chapters_dir.isEmpty() && !plan_.loudness;
  if (alone) {
    direct_mp3_ = std::make_unique<NarrationWriter>(plan_.mp3, kMp3Bitrate);
  } else if (plan_.loudness) {
    auto measured = std::make_unique<Measured>(plan_);
    measured_ = measured.get();
    measuring_ = threaded(std::move(measured));
  } else {
    sinks_ = make_sinks(plan_);
  }
}

NarrationOutputs::~NarrationOutputs() = default;

void NarrationOutputs::feed(std::span<const int16_t> samples) {
  if (direct_mp3_) {
    direct_mp3_->append(samples);
  } else if (measuring_) {
    measuring_->samples(samples);
  } else {
    for (const auto& sink : sinks_) sink->samples(samples);
  }
}

void NarrationOutputs::append(const AudioClip& clip) {
  feed(clip.samples());
}

void NarrationOutputs::chapter_starts(int chapter) {
  if (direct_mp3_) return;
  if (measuring_) {
    measuring_->chapter_starts(chapter);
    return;
  }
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
  if (measuring_) {
    measuring_->finish(timed);
    return measured_->reading();
  }
  for (const auto& sink : sinks_) sink->finish(timed);
  return std::nullopt;
}

bool NarrationOutputs::encoded_while_streaming() const {
  return measured_ && measured_->kept_streamed();
}

std::vector<ChapterAudio> NarrationOutputs::chapter_audio(const TimedScript& timed) const {
  if (direct_mp3_ || plan_.chapters_dir.isEmpty()) return {};
  // The sinks were made in this order: MP3, M4B, chapter files.
  const std::vector<std::unique_ptr<NarrationSink>>& sinks =
      measured_ ? measured_->sinks() : sinks_;
  const size_t index = plan_.m4b.isEmpty() ? 1 : 2;
  if (index >= sinks.size()) return {};
  const auto& files =
      static_cast<const ChapterFilesWriter&>(static_cast<ThreadedSink&>(*sinks[index]).inner());
  std::vector<ChapterAudio> audio;
  for (size_t c = 0; c < timed.chapters.size(); ++c) {
    // Every file but the first opens with the head's silence before its first cue.
    const int64_t offset = c == 0 ? 0 : plan_.head_ms - timed.chapters[c].start_ms;
    audio.push_back({files.audio_file(static_cast<int>(c)), offset});
  }
  return audio;
}

void NarrationOutputs::stage(OutputSet& files, const QString& m4b_target,
                             const QString& chapters_target) {
  const QString mp3 = QStringLiteral("MP3 文件");
  if (direct_mp3_) {
    files.stage(plan_.mp3, direct_mp3_->temp_path(), mp3);
  } else {
    // The sinks were made in this order: MP3, M4B, chapter files (then a meter).
    const std::vector<std::unique_ptr<NarrationSink>>& sinks =
        measured_ ? measured_->sinks() : sinks_;
    size_t i = 0;
    files.stage(plan_.mp3, sinks[i++]->staged_path(), mp3);
    if (!plan_.m4b.isEmpty()) {
      files.stage(plan_.m4b, sinks[i++]->staged_path(), QStringLiteral("有声书文件"));
    }
    if (!plan_.chapters_dir.isEmpty() && plan_.keep_chapter_files) {
      files.stage(plan_.chapters_dir, sinks[i++]->staged_path(), QStringLiteral("章节文件夹"));
    }
  }
  if (plan_.m4b.isEmpty()) files.retire(m4b_target);
  if (plan_.chapters_dir.isEmpty() || !plan_.keep_chapter_files) files.retire(chapters_target);
}

}  // namespace vq
