#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "text/epub_archive.h"
#include "text/script.h"

namespace vq {

// Whether `path` names an EPUB by its extension (any letter case).
bool is_epub_path(const QString& path);

// What an EPUB holds for reading aloud: its metadata and cover (from the package document),
// and its text as paragraphs in reading order, grouped into chapters at the marks of its
// navigation (EPUB 3 nav, else the EPUB 2 NCX, else its h1/h2 headings).
struct EpubBook {
  struct Chapter {
    QString title;            // empty for the text before the first mark
    QStringList paragraphs;   // plain text, markup gone
    bool opens_with_heading;  // the first paragraph is the book's own heading element
  };
  ScriptMeta meta;
  std::vector<Chapter> chapters;
  QStringList notes;  // what was passed over (a spine item the file lacks, ...)
};

// Reads the EPUB at `path` through libzip and QXmlStreamReader, within `limits`. Throws
// InputRefusedError naming the reason when it cannot be read: not a ZIP, protected by DRM, no
// package document, no text, a part or the whole unpacking past its limit, XML nested too deep.
EpubBook read_epub(const QString& path, const EpubLimits& limits = {});

// The script of a book: each chapter opens with its heading cue (the book's own heading, else
// the navigation's title, spoken), then its paragraphs as pieces. With `options.chapters` off
// the text is one chapter. Throws TextError when `options.max_chars` < 1.
Script script_from_epub(const EpubBook& book, const ScriptOptions& options);

}  // namespace vq
