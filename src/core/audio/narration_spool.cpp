/*
 * Stores narration samples in one temporary file and one true peak per fixed-size chunk in
 * another, while a single meter follows the whole stream. append() cuts the audio into chunks and
 * measures each full one; complete() measures the short rest and flushes. A Follower reads both
 * files in step through its own handles, and makes the spool publish buffered data when it catches
 * up with what is on disk. The chunk counters are shared without a lock, so writer and followers
 * must not run at the same time, and the spool must outlive its followers.
 */
#include "audio/narration_spool.h"

#include "audio/peak_limiter.h"
#include "common/files.h"

namespace vq {

namespace {

constexpr int kChunk = PeakLimiter::kChunkFrames;

}  // namespace

NarrationSpool::NarrationSpool(const QString& near)
    : pcm_(sibling_temp_path(near)), peaks_(sibling_temp_path(near)) {
  for (QFile* file : {&pcm_, &peaks_}) {
    // NewOnly makes the open fail if the name already exists, so another file is never
    // overwritten.
    if (!file->open(QIODevice::ReadWrite | QIODevice::NewOnly)) {
      throw AudioError(
          QStringLiteral("无法创建临时文件 %1：%2").arg(file->fileName(), file->errorString()));
    }
  }
  pending_.reserve(kChunk);
}

NarrationSpool::~NarrationSpool() {
  pcm_.remove();
  peaks_.remove();
}

void NarrationSpool::write(QFile& file, const char* data, qint64 bytes) {
  if (file.write(data, bytes) != bytes) {
    throw AudioError(
        QStringLiteral("无法写入临时文件 %1：%2").arg(file.fileName(), file.errorString()));
  }
}

void NarrationSpool::write_peaks() {
  write(peaks_, reinterpret_cast<const char*>(peak_buffer_.data()),
        static_cast<qint64>(peak_buffer_.size() * sizeof(float)));
  peak_buffer_.clear();
}

// Gives the meter one add() per chunk, because last_true_peak() covers the last add() alone.
// Splitting or joining these calls would store peaks that belong to other samples.
void NarrationSpool::measure_chunk(const int16_t* samples, int count) {
  meter_.add(std::span<const int16_t>(samples, static_cast<size_t>(count)));
  peak_buffer_.push_back(static_cast<float>(meter_.last_true_peak()));
  ++measured_chunks_;
  // Peaks are written in batches of 4096 floats, 16 KiB; publish() and complete() write out a
  // batch that is not yet full.
  if (peak_buffer_.size() >= 4096) write_peaks();
}

void NarrationSpool::append(std::span<const int16_t> samples) {
  if (samples.empty()) return;
  write(pcm_, reinterpret_cast<const char*>(samples.data()),
        static_cast<qint64>(samples.size() * sizeof(int16_t)));
  frames_ += static_cast<int64_t>(samples.size());
  // Chunks fall every kChunk samples from the start, however the audio arrives, so that each
  // measured peak belongs to exactly the chunk read back later.
  size_t at = 0;
  if (!pending_.empty()) {
    // pending_ holds less than one chunk between calls, so this unsigned difference cannot wrap.
    const size_t take = std::min(samples.size(), kChunk - pending_.size());
    pending_.insert(pending_.end(), samples.begin(),
                    samples.begin() + static_cast<ptrdiff_t>(take));
    at = take;
    if (pending_.size() < static_cast<size_t>(kChunk)) return;
    measure_chunk(pending_.data(), kChunk);
    pending_.clear();
  }
  while (samples.size() - at >= static_cast<size_t>(kChunk)) {
    measure_chunk(samples.data() + at, kChunk);
    at += kChunk;
  }
  // The rest, possibly empty, is under one chunk. It is already in the sample file but stays
  // invisible to followers until it is measured.
  pending_.assign(samples.begin() + static_cast<ptrdiff_t>(at), samples.end());
}

void NarrationSpool::append_silence(int64_t frames) {
  static const std::vector<int16_t> quiet(48000, 0);
  while (frames > 0) {
    const auto n = std::min<int64_t>(frames, static_cast<int64_t>(quiet.size()));
    append(std::span<const int16_t>(quiet.data(), static_cast<size_t>(n)));
    frames -= n;
  }
}

void NarrationSpool::complete() {
  if (completed_) return;
  // The short tail counts as a measured chunk of its own. Nothing may be appended after it, since
  // next() expects chunk n to start at n * kChunk.
  if (!pending_.empty()) measure_chunk(pending_.data(), static_cast<int>(pending_.size()));
  pending_.clear();
  write_peaks();
  for (QFile* file : {&pcm_, &peaks_}) {
    if (!file->flush()) {
      throw AudioError(
          QStringLiteral("无法写入临时文件 %1：%2").arg(file->fileName(), file->errorString()));
    }
  }
  completed_ = true;
  published_chunks_ = measured_chunks_;
}

// Puts every measured chunk and its peak on disk, where a follower's own handles see them.
void NarrationSpool::publish() {
  // Returning early when nothing new was measured spares a flush; after complete() everything is
  // on disk already.
  if (completed_ || published_chunks_ == measured_chunks_) return;
  write_peaks();
  for (QFile* file : {&pcm_, &peaks_}) {
    if (!file->flush()) {
      throw AudioError(
          QStringLiteral("无法写入临时文件 %1：%2").arg(file->fileName(), file->errorString()));
    }
  }
  published_chunks_ = measured_chunks_;
}

NarrationSpool::Follower::Follower(NarrationSpool& spool, bool only_what_is_measured_now)
    : spool_(spool), pcm_(spool.pcm_.fileName()), peaks_(spool.peaks_.fileName()) {
  // A snapshot of the count: chunks measured later stay out of this follower's reach.
  if (only_what_is_measured_now) limit_ = spool.measured_chunks_;
  for (QFile* file : {&pcm_, &peaks_}) {
    if (!file->open(QIODevice::ReadOnly)) {
      throw AudioError(
          QStringLiteral("无法读取临时文件 %1：%2").arg(file->fileName(), file->errorString()));
    }
  }
}

bool NarrationSpool::Follower::next(std::vector<int16_t>& chunk, double& true_peak) {
  if (read_ >= spool_.measured_chunks_ || (limit_ >= 0 && read_ >= limit_)) return false;
  if (read_ >= spool_.published_chunks_) spool_.publish();
  // Every chunk is whole but the very last, which complete() measures.
  const int64_t frames = std::min<int64_t>(kChunk, spool_.frames_ - read_ * kChunk);
  // With 2.5 chunks stored and completed, the third read gets the remaining half chunk. Before
  // completion the measured chunks are all full, so the minimum is kChunk.
  chunk.resize(static_cast<size_t>(frames));
  float peak = 1.0f;
  // Both handles read straight on without seeking, which keeps the n-th peak paired with the n-th
  // chunk.
  if (pcm_.read(reinterpret_cast<char*>(chunk.data()), frames * 2) != frames * 2 ||
      peaks_.read(reinterpret_cast<char*>(&peak), sizeof peak) != sizeof peak) {
    throw AudioError(
        QStringLiteral("无法读取临时文件 %1：%2").arg(pcm_.fileName(), pcm_.errorString()));
  }
  true_peak = peak;
  ++read_;
  return true;
}

}  // namespace vq
