#pragma once

#include <QString>
#include <QStringList>

#include "publish/media_overlay.h"
#include "publish/read_along.h"

namespace vq {

class EpubWriter;

// The pieces both kinds of read-along share, open for their two writers and for tests.

// The namespaces of the documents an EPUB holds.
inline const QString kXhtml = QStringLiteral("http://www.w3.org/1999/xhtml");
inline const QString kOps = QStringLiteral("http://www.idpf.org/2007/ops");
inline const QString kOpf = QStringLiteral("http://www.idpf.org/2007/opf");
inline const QString kDc = QStringLiteral("http://purl.org/dc/elements/1.1/");

// The parts of the chapters' audio files in the archive, under `folder`.
QStringList chapter_audio_parts(const ReadAlongJob& job, const QString& folder);
// Where each step's audio is: its cue's (or word's) times in its chapter's file.
ClipOf clips_for(const ReadAlongJob& job, const QStringList& audio_parts);
// The id of a cue's span and of its word's.
QString cue_span_id(size_t cue);
QString word_span_id(size_t cue, size_t word);
// The book's language: its own, else a guess from its script.
QString book_language(const ReadAlongJob& job);

// From a TXT: everything the EPUB holds, written into `archive`.
void write_text_read_along(const ReadAlongJob& job, EpubWriter& archive);

}  // namespace vq
