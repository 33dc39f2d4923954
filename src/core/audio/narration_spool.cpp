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

void NarrationSpool::measure_chunk(const int16_t* samples, int count) {
  meter_.add(std::span<const int16_t>(samples, static_cast<size_t>(count)));
  peak_buffer_.push_back(static_cast<float>(meter_.last_true_peak()));
  if (peak_buffer_.size() >= 4096) {
    write(peaks_, reinterpret_cast<const char*>(peak_buffer_.data()),
          static_cast<qint64>(peak_buffer_.size() * sizeof(float)));
    peak_buffer_.clear();
  }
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
  if (reading_) return;
  if (!pending_.empty()) measure_chunk(pending_.data(), static_cast<int>(pending_.size()));
  pending_.clear();
  write(peaks_, reinterpret_cast<const char*>(peak_buffer_.data()),
        static_cast<qint64>(peak_buffer_.size() * sizeof(float)));
  peak_buffer_.clear();
  for (QFile* file : {&pcm_, &peaks_}) {
    if (!file->flush() || !file->seek(0)) {
      throw AudioError(
          QStringLiteral("无法写入临时文件 %1：%2").arg(file->fileName(), file->errorString()));
    }
  }
  reading_ = true;
}

void NarrationSpool::rewind() {
  for (QFile* file : {&pcm_, &peaks_}) {
    if (!file->seek(0)) {
      throw AudioError(
          QStringLiteral("无法读取临时文件 %1：%2").arg(file->fileName(), file->errorString()));
    }
  }
}

bool NarrationSpool::read_chunk(std::vector<int16_t>& chunk, double& true_peak) {
  chunk.resize(kChunk);
  const qint64 bytes = pcm_.read(reinterpret_cast<char*>(chunk.data()), kChunk * 2);
  if (bytes < 0) {
    throw AudioError(
        QStringLiteral("无法读取临时文件 %1：%2").arg(pcm_.fileName(), pcm_.errorString()));
  }
  chunk.resize(static_cast<size_t>(bytes / 2));
  if (chunk.empty()) return false;
  float peak = 1.0f;  // a missing figure counts as full scale: the limiter then stays safe
  if (peaks_.read(reinterpret_cast<char*>(&peak), sizeof peak) != sizeof peak) peak = 1.0f;
  true_peak = peak;
  return true;
}

}  // namespace vq
