#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "audio/narration_writer.h"
#include "publish/narration_sink.h"

namespace vq {

// The bit rates offered for the M4B's AAC audio, in kbit/s.
inline constexpr int M4B_KBPS_CHOICES[] = {64, 96, 128};

// An audiobook file: AAC in MP4 (FFmpeg's "ipod" muxer) with a QuickTime chapter track and a
// Nero chpl list, iTunes tags (title, artist, album, genre, year) and a cover. The audio is
// encoded while the narration streams; finish() brings the chapter times, each at its first
// cue's exact offset (chapter 1 at 0), and writes the file under a temporary name beside
// `path`. The encoder's priming is cut off by the file's edit list, so players start on the
// narration's first sample.
class M4bWriter : public NarrationSink {
 public:
  // `chapters` are the titles, in order. Throws AudioError.
  M4bWriter(const QString& path, int kbps, const QStringList& chapters, const AudioTags& tags);
  ~M4bWriter() override;

  void samples(std::span<const int16_t> samples) override;
  void finish(const TimedScript& timed) override;
  QString staged_path() const override { return temp_; }

 private:
  struct Muxer;
  QString temp_;
  std::unique_ptr<Muxer> muxer_;
};

}  // namespace vq
