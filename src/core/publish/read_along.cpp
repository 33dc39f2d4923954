#include "publish/read_along.h"

#include "publish/epub_writer.h"
#include "publish/read_along_book.h"
#include "publish/read_along_parts.h"
#include "text/epub.h"
#include "tts/timed_script.h"

namespace vq {

QStringList chapter_audio_parts(const ReadAlongJob& job, const QString& folder) {
  QStringList parts;
  for (size_t c = 0; c < job.audio.size(); ++c) {
    const QString suffix = job.audio[c].file.section(u'.', -1).toLower();
    parts.append(
        QStringLiteral("%1c%2.%3").arg(folder).arg(c + 1, 4, 10, QLatin1Char('0')).arg(suffix));
  }
  return parts;
}

ClipOf clips_for(const ReadAlongJob& job, const QStringList& audio_parts) {
  return [&job, audio_parts](const OverlayPar& par) -> OverlayClip {
    const TimedCue& cue = job.timed->cues[par.cue];
    const auto chapter = static_cast<size_t>(std::max(0, cue.chapter));
    if (chapter >= job.audio.size()) return {};
    const int64_t offset = job.audio[chapter].offset_ms;
    int64_t begin = cue.start_ms;
    int64_t end = cue.end_ms;
    if (par.word >= 0 && static_cast<size_t>(par.word) < cue.words.size()) {
      begin = cue.words[static_cast<size_t>(par.word)].start_ms;
      end = cue.words[static_cast<size_t>(par.word)].end_ms;
    }
    return {audio_parts.value(static_cast<qsizetype>(chapter)), begin + offset, end + offset};
  };
}

QString cue_span_id(size_t cue) {
  return QStringLiteral("vq-s%1").arg(cue + 1);
}

QString word_span_id(size_t cue, size_t word) {
  return QStringLiteral("vq-s%1w%2").arg(cue + 1).arg(word + 1);
}

QString book_language(const ReadAlongJob& job) {
  const QString own = job.timed->meta.language.trimmed();
  if (!own.isEmpty()) return own;
  // The first letters tell the script; Han without kana is Chinese.
  bool han = false;
  for (const TimedCue& cue : job.timed->cues) {
    for (const QChar c : cue.text) {
      const QChar::Script script = c.script();
      if (script == QChar::Script_Hiragana || script == QChar::Script_Katakana) {
        return QStringLiteral("ja");
      }
      if (script == QChar::Script_Hangul) return QStringLiteral("ko");
      if (script == QChar::Script_Han) han = true;
    }
    if (han) return QStringLiteral("zh");
  }
  return QStringLiteral("en");
}

QStringList write_read_along(const ReadAlongJob& job, const QString& path) {
  if (is_epub_path(job.input)) {
    BookReadAlong book(job);  // refuses before anything is written
    EpubWriter archive(path);
    book.write(archive);
    archive.close();
    return book.notes();
  }
  EpubWriter archive(path);
  write_text_read_along(job, archive);
  archive.close();
  return {};
}

}  // namespace vq
