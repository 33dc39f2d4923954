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

NarrationOutputs::NarrationOutputs(NarrationPlan plan) : plan_(std::move(plan)) {
  const bool alone = plan_.m4b.isEmpty() && plan_.chapters_dir.isEmpty() && !plan_.loudness;
  if (alone) {
    direct_mp3_ = std::make_unique<NarrationWriter>(plan_.mp3, kMp3Bitrate);
  } else if (plan_.loudness) {
    spool_ = std::make_unique<NarrationSpool>(plan_.mp3);  // the outputs wait for a gain
  } else {
    make_sinks();
  }
}

NarrationOutputs::~NarrationOutputs() {
  // The delivery and the follower lean on the sinks and the spool.
  delivery_.reset();
  follower_.reset();
}

void NarrationOutputs::make_sinks() {
  sinks_.clear();  // outputs begun before are dropped with their temporary files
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
}

void NarrationOutputs::feed(std::span<const int16_t> samples) {
  frames_ += static_cast<int64_t>(samples.size());
  if (direct_mp3_) {
    direct_mp3_->append(samples);
  } else if (spool_) {
    spool_->append(samples);
    if (delivery_) {
      // The encoders catch up with the spool at up to twice the pace the audio comes in, so
      // that no single clip holds the caller up for long.
      pump(2 * static_cast<int64_t>(samples.size()));
    } else if (!tried_streaming_ && plan_.early_gain_after_ms > 0 &&
               spool_->frame_count() >= plan_.early_gain_after_ms * AudioClip::kFramesPerMs) {
      start_streaming();
    }
  } else {
    for (const auto& sink : sinks_) sink->samples(samples);
  }
}

void NarrationOutputs::append(const AudioClip& clip) {
  feed(clip.samples());
}

void NarrationOutputs::chapter_starts(int chapter) {
  if (direct_mp3_) return;
  if (spool_) {
    // The spool is cut into chapters on its way out.
    marks_.emplace_back(frames_, chapter);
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
  if (spool_) return finish_measured(timed);
  for (const auto& sink : sinks_) sink->finish(timed);
  return std::nullopt;
}

// The gain that brings the narration measured so far (after complete(): the whole of it) to
// the target through the limiter.
double NarrationOutputs::gain_for_measured() {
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
  return gain;
}

void NarrationOutputs::start_streaming() {
  tried_streaming_ = true;
  if (!std::isfinite(spool_->integrated_lufs())) return;  // nothing but silence yet
  const double gain = gain_for_measured();
  make_sinks();
  // The limiter may act later on, so the finished audio is measured as it goes out.
  sinks_.push_back(threaded(std::make_unique<MeterSink>(streamed_lufs_)));
  follower_ = std::make_unique<NarrationSpool::Follower>(*spool_, false);
  delivery_ = std::make_unique<Delivery>(gain, db_to_linear(plan_.loudness->true_peak_dbtp), sinks_,
                                         marks_);
}

void NarrationOutputs::pump(int64_t budget) {
  std::vector<int16_t> chunk;
  double peak = 0;
  int64_t moved = 0;
  while ((budget < 0 || moved < budget) && follower_->next(chunk, peak)) {
    delivery_->push(chunk, peak);
    moved += static_cast<int64_t>(chunk.size());
  }
}

LoudnessReading NarrationOutputs::finish_measured(const TimedScript& timed) {
  spool_->complete();
  const LoudnessTarget& target = *plan_.loudness;
  const double ceiling = db_to_linear(target.true_peak_dbtp);
  if (delivery_) {
    pump(-1);
    delivery_->finish(timed);
    const LoudnessReading streamed{streamed_lufs_,
                                   linear_to_db(delivery_->limiter().output_peak())};
    delivery_.reset();
    follower_.reset();
    if (std::abs(streamed.integrated_lufs - target.lufs) <= kEarlyGainToleranceLu) {
      kept_streamed_ = true;
      spool_.reset();
      return streamed;
    }
    // The level changed after the first minutes: the whole narration sets the gain.
  }
  const double gain = gain_for_measured();
  make_sinks();
  // Where the limiter never acts the finished audio is the spool times the gain, and so is its
  // loudness; else it is measured on its way out.
  LoudnessReading measured;
  const bool limits = spool_->true_peak() * gain > ceiling * (1.0 - 1e-6);
  if (limits) sinks_.push_back(threaded(std::make_unique<MeterSink>(measured.integrated_lufs)));
  Delivery delivery(gain, ceiling, sinks_, marks_);
  NarrationSpool::Follower reader(*spool_, true);
  std::vector<int16_t> chunk;
  double peak = 0;
  while (reader.next(chunk, peak)) delivery.push(chunk, peak);
  delivery.finish(timed);
  if (!limits) measured.integrated_lufs = spool_->integrated_lufs() + linear_to_db(gain);
  measured.true_peak_dbtp = linear_to_db(delivery.limiter().output_peak());
  spool_.reset();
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
