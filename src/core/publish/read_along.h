#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "common/error.h"

namespace vq {

struct TimedScript;  // tts/timed_script.h

// The narration of one chapter as a finished audio file.
struct ChapterAudio {
  QString file;           // on disk, encoded already (the chapter files' MP3)
  int64_t offset_ms = 0;  // narration time t stands at t + offset_ms in the file
};

// What a read-along EPUB is made of: the text the narration was read from, the timed script,
// and the audio it was encoded to, one file per chapter.
struct ReadAlongJob {
  QString input;  // the TXT or EPUB
  const TimedScript* timed = nullptr;
  std::vector<ChapterAudio> audio;  // one per chapter of `timed`, in order
  bool words = false;               // a step per word where the cue has word times
  QByteArray cover_jpeg;            // from a TXT: the run's cover; empty: none
};

// The book cannot carry a read-along (DRM, scripts, fixed layout); the message says why.
class ReadAlongRefused : public Error {
 public:
  using Error::Error;
};

// Writes an EPUB 3 with media overlays to `path` (a new file): from a TXT, the text as one
// XHTML document per chapter; from an EPUB, the book's own parts with spans around the spoken
// sentences. The audio files are carried as they are. Returns lines for the log (sentences
// that point at their paragraph, not at their own span). Throws ReadAlongRefused, or Error
// when the file cannot be written.
QStringList write_read_along(const ReadAlongJob& job, const QString& path);

}  // namespace vq
