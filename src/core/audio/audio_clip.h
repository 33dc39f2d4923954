#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/error.h"

namespace vq {

class AudioError : public Error {
 public:
  using Error::Error;
};

// Decoded audio held in the narration's common format: 48 kHz, mono, signed 16-bit. At this
// rate one millisecond is exactly 48 sample frames, and every clip holds a whole number of
// milliseconds, so lengths add up exactly and a cue's start equals its clip's sample offset.
// A clip is an immutable value; copies share their samples.
class AudioClip {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kFramesPerMs = kSampleRate / 1000;

  AudioClip();  // 0 ms

  // Wraps samples already in the common format; the count is padded up to whole milliseconds.
  static AudioClip from_samples(std::vector<int16_t> samples);

  int64_t length_ms() const { return frame_count() / kFramesPerMs; }
  int64_t frame_count() const { return static_cast<int64_t>(samples_->size()); }
  std::span<const int16_t> samples() const { return *samples_; }

 private:
  explicit AudioClip(std::shared_ptr<const std::vector<int16_t>> samples);
  std::shared_ptr<const std::vector<int16_t>> samples_;
};

// `ms` milliseconds of silence (a negative length counts as 0).
AudioClip silence(int64_t ms);

// Decodes an audio file of any common format, recognised from its content (never from its
// name), into the common format, padding the end with under 1 ms of silence to a whole
// millisecond. Throws AudioError when the file cannot be read or decoded.
AudioClip decode_file(const QString& path);
AudioClip decode_bytes(const QByteArray& data);

// The length decode_file(path) gives, found without holding the samples: the memory it needs
// does not grow with the length. Throws AudioError as decode_file does.
int64_t decoded_length_ms(const QString& path);

inline int64_t length_ms(const AudioClip& clip) {
  return clip.length_ms();
}

// The clips one after another, no gap, no cross-fade. The length is the sum of the lengths.
// Throws AudioError for an empty list.
AudioClip concatenate(const std::vector<AudioClip>& clips);

// Encodes `clip` as MP3 at `bitrate` ("192k") with the encoder-delay header, so that decoders
// give back exactly the clip's length. Writes a temporary file beside `path` and renames it
// over `path`; on failure nothing is left at `path` or beside it. Throws AudioError.
void export_mp3(const AudioClip& clip, const QString& path,
                const QString& bitrate = QStringLiteral("192k"));

}  // namespace vq
