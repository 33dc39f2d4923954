#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "audio/narration_writer.h"
#include "publish/narration_sink.h"

namespace vq {

// One MP3 and one SRT per chapter in a folder (`<stem>_chapters/NN 标题.mp3`), each MP3
// tagged with the chapter's title, the book (album), the author (artist), its track number
// "n/N" and the cover. The folder grows under a temporary name beside its target, where the
// output set finds it (staged_path()) to give it the target's name. Each file opens with `head_ms`
// of silence and ends with `tail_ms`, as the whole narration does (so the first file's head and the
// last file's tail are the narration's own); every SRT is timed to its own file.
class ChapterFilesWriter : public NarrationSink {
 public:
  // `titles` in order; `book` holds the album, artist and cover shared by every file. Throws
  // Error when the folder cannot be made.
  ChapterFilesWriter(const QString& folder, const QStringList& titles, const AudioTags& book,
                     int head_ms, int tail_ms);
  ~ChapterFilesWriter() override;

  void samples(std::span<const int16_t> samples) override;
  void chapter_starts(int chapter) override;
  void finish(const TimedScript& timed) override;
  QString staged_path() const override { return temp_; }

  // The MP3 of chapter `chapter` where it is written, under the folder's temporary name.
  QString audio_file(int chapter) const { return file_path(chapter, QStringLiteral(".mp3")); }

 private:
  QString file_path(int chapter, const QString& extension) const;
  void close_current(bool last);

  QString temp_;
  QStringList titles_;
  AudioTags book_;
  int head_ms_;
  int tail_ms_;
  int current_ = -1;
  std::unique_ptr<NarrationWriter> writer_;
};

}  // namespace vq
