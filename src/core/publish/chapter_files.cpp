/*
 * Splits a narration into one MP3 and one SRT file per chapter inside a temporary folder beside
 * the target. Audio arrives through samples, and chapter_starts closes the open file and begins
 * the next. finish must come last: it closes the final MP3 and then writes the subtitles from the
 * timed script. The destructor removes the temporary folder if it is still there.
 */
#include "publish/chapter_files.h"

#include <QDir>
#include <QFileInfo>

#include "common/files.h"
#include "publish/safe_name.h"
#include "text/srt.h"
#include "tts/timed_script.h"

namespace vq {

ChapterFilesWriter::ChapterFilesWriter(const QString& folder, const QStringList& titles,
                                       const AudioTags& book, int head_ms, int tail_ms)
    : temp_(sibling_temp_path(folder)),
      titles_(titles),
      book_(book),
      head_ms_(std::max(0, head_ms)),
      tail_ms_(std::max(0, tail_ms)) {
  if (!QDir().mkpath(temp_)) {
    throw Error(QStringLiteral("无法创建章节文件夹：%1").arg(QDir::toNativeSeparators(temp_)));
  }
}

ChapterFilesWriter::~ChapterFilesWriter() {
  // Drops the open MP3 writer before its folder is deleted.
  writer_.reset();
  QDir(temp_).removeRecursively();  // gone already once the output set has put it in place
}

QString ChapterFilesWriter::file_path(int chapter, const QString& extension) const {
  const auto count = static_cast<int>(titles_.size());
  return QDir(temp_).filePath(chapter_file_stem(chapter + 1, count, titles_.value(chapter)) +
                              extension);
}

void ChapterFilesWriter::samples(std::span<const int16_t> samples) {
  if (!writer_) chapter_starts(0);  // audio before the first mark belongs to the first file
  writer_->append(samples);
}

void ChapterFilesWriter::chapter_starts(int chapter) {
  // A repeated mark for the current chapter is ignored; reopening would start its file again.
  if (chapter == current_) return;
  if (writer_) close_current(false);
  current_ = chapter;
  AudioTags tags = book_;
  tags.fields.emplace_back(QStringLiteral("title"), titles_.value(chapter));
  tags.fields.emplace_back(QStringLiteral("track"),
                           QStringLiteral("%1/%2").arg(chapter + 1).arg(titles_.size()));
  writer_ = std::make_unique<NarrationWriter>(file_path(chapter, QStringLiteral(".mp3")),
                                              QStringLiteral("192k"), tags);
  // The first file gets no silence in front; finish relies on the same rule when shifting cues.
  if (chapter > 0) writer_->append_silence(head_ms_);
}

void ChapterFilesWriter::close_current(bool last) {
  if (!last) writer_->append_silence(tail_ms_);
  writer_->finish();
  writer_.reset();
}

void ChapterFilesWriter::finish(const TimedScript& timed) {
  // With no audio and no marks, the first chapter's file is still created.
  if (!writer_ && current_ < 0) chapter_starts(0);
  if (writer_) close_current(true);
  // Each chapter's cues, shifted to where its file puts them.
  for (size_t c = 0; c < timed.chapters.size() && c < static_cast<size_t>(titles_.size()); ++c) {
    const int64_t start = c == 0 ? 0 : timed.chapters[c].start_ms;
    // Turns book time into file time. With head_ms_ 500 and a chapter starting at 60000, the shift
    // is -59500, so a cue at 61200 lands at 1700. The first chapter's shift is 0.
    const int64_t shift = (c == 0 ? 0 : head_ms_) - start;
    QList<SrtEntry> entries;
    for (const TimedCue& cue : timed.cues) {
      if (cue.chapter != static_cast<int>(c)) continue;
      // Cue numbers restart at 1 in each file.
      entries.append({static_cast<int>(entries.size()) + 1, cue.start_ms + shift,
                      cue.end_ms + shift, cue.text});
    }
    const QString srt = file_path(static_cast<int>(c), QStringLiteral(".srt"));
    if (const std::optional<QString> why = write_new_file(srt, srt_bytes(entries))) {
      throw Error(srt_write_error(srt, *why));
    }
  }
}

}  // namespace vq
