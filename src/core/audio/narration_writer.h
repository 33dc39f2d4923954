#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "audio/audio_clip.h"

namespace vq {

// What a file says about itself: FFmpeg metadata keys ("title", "artist", "album", "track",
// "genre", "date") with their values, and a JPEG picture of `cover_size` (a cover).
struct AudioTags {
  std::vector<std::pair<QString, QString>> fields;
  QByteArray jpeg_cover;
  QSize cover_size;
  bool empty() const { return fields.empty() && jpeg_cover.isEmpty(); }
};

// Encodes a narration to MP3 while its clips arrive, so that no more than one encoder frame of
// audio is held at a time. The file grows in a temporary file beside the target; finish()
// writes the encoder-delay header and renames it over the target. A writer dropped before
// finish() (a failure, a stop) leaves nothing behind. Feeding the same samples in any slicing
// gives the same file, byte for byte.
class NarrationWriter {
 public:
  // Opens the encoder at `bitrate` ("192k") and the temporary file; `tags` go into its ID3v2
  // header. Throws AudioError.
  explicit NarrationWriter(const QString& path, const QString& bitrate = QStringLiteral("192k"),
                           const AudioTags& tags = {});
  ~NarrationWriter();
  NarrationWriter(const NarrationWriter&) = delete;
  NarrationWriter& operator=(const NarrationWriter&) = delete;

  void append(const AudioClip& clip);
  void append(std::span<const int16_t> samples);
  void append_silence(int64_t ms);

  // What has been appended so far; the next clip starts at this offset.
  int64_t frame_count() const { return frames_; }
  int64_t length_ms() const { return frames_ / AudioClip::kFramesPerMs; }

  // Flushes the encoder and writes the header; the file keeps its temporary name, so the
  // caller can make room for it (and check the rest of its outputs) before finish(). Throws
  // AudioError; a failed writer leaves nothing behind.
  void complete();
  // complete(), then puts the file in place. Throws AudioError.
  void finish();
  // Where the file grows, and stays after complete() until something moves it.
  const QString& temp_path() const { return temp_; }

 private:
  struct Encoder;
  void feed(const int16_t* samples, int64_t count);

  QString path_;
  QString temp_;
  std::unique_ptr<Encoder> encoder_;
  int64_t frames_ = 0;
  bool finished_ = false;
};

}  // namespace vq
