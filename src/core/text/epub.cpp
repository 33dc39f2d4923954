/*
 * Turns an EPUB file into an EpubBook, and that book into a Script of cues. read_epub lays the
 * paragraphs of the spine's parts end to end in one vector, turns navigation targets into indices
 * of that vector and cuts it into chapters there. script_from_epub works from the EpubBook alone,
 * without the archive, and records the cue at which a chapter starts. Missing spine parts become
 * notes, while DRM, damage and exceeded limits end the reading with an exception.
 */
#include "text/epub.h"

#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <optional>

#include "text/epub_archive.h"
#include "text/epub_parts.h"
#include "text/script_lines.h"
#include "text/segmentation.h"

namespace vq {

using epub::ContentDoc;
using epub::ManifestItem;
using epub::NavPoint;
using epub::Package;
using epub::Paragraph;

bool is_epub_path(const QString& path) {
  // The size test refuses a name that is the bare extension: ".epub" has 5 characters, "a.epub"
  // has 6.
  return path.endsWith(QStringLiteral(".epub"), Qt::CaseInsensitive) &&
         QFileInfo(path).fileName().size() > 5;
}

EpubBook read_epub(const QString& path, const EpubLimits& limits) {
  EpubArchive zip(path, limits);
  if (epub::protected_by_drm(zip)) zip.fail(QStringLiteral("受 DRM 版权保护，无法朗读"));
  Package package = epub::read_package(zip);

  EpubBook book;
  book.meta = package.meta;
  if (book.meta.title.isEmpty()) book.meta.title = QFileInfo(path).completeBaseName();

  // The cover: EPUB 3 names it by a property, EPUB 2 by a meta element.
  const ManifestItem* cover = nullptr;
  for (const auto& [id, item] : package.manifest) {
    if (epub::has_token(item.properties, QStringLiteral("cover-image"))) cover = &item;
  }
  if (!cover && !package.cover_id.isEmpty()) {
    const auto it = package.manifest.find(package.cover_id);
    if (it != package.manifest.end() && it->second.media_type.startsWith(u"image/")) {
      cover = &it->second;
    }
  }
  // A cover the archive lacks leaves the book without one, but a cover past the limits fails the
  // whole book, since read() throws.
  if (cover) book.meta.cover = zip.read(cover->part).value_or(QByteArray());

  // The text, part by part in spine order; each part starts at a known paragraph.
  std::vector<Paragraph> paragraphs;
  // The index in paragraphs where a part's text begins; it also tells which parts have been read.
  // part_anchors holds offsets from that index, not indices into the whole book.
  QHash<QString, qsizetype> part_start;
  QHash<QString, QHash<QString, qsizetype>> part_anchors;
  for (const QString& id : package.spine) {
    const auto it = package.manifest.find(id);
    if (it == package.manifest.end()) {
      book.notes.append(QStringLiteral("EPUB 阅读顺序中的 %1 在清单中不存在，已跳过").arg(id));
      continue;
    }
    const ManifestItem& item = it->second;
    const std::optional<QByteArray> bytes = zip.read(item.part);
    if (!bytes) {
      book.notes.append(QStringLiteral("EPUB 中缺少 %1，已跳过").arg(item.part));
      continue;
    }
    if (part_start.contains(item.part)) continue;
    ContentDoc doc = epub::read_content(zip, item.part, *bytes);
    // Taken before the part's paragraphs are appended. Parts of 3, 0 and 4 paragraphs start at 0,
    // 3 and 3, so a mark on the empty one falls on the text that follows it.
    part_start.insert(item.part, static_cast<qsizetype>(paragraphs.size()));
    part_anchors.insert(item.part, doc.anchors);
    for (Paragraph& p : doc.paragraphs) paragraphs.push_back(std::move(p));
  }
  if (paragraphs.empty()) zip.fail(QStringLiteral("没有可朗读的正文"));

  // The chapter marks: the navigation document, else the NCX, else the h1/h2 headings.
  std::vector<NavPoint> nav;
  for (const auto& [id, item] : package.manifest) {
    if (!epub::has_token(item.properties, QStringLiteral("nav"))) continue;
    if (const std::optional<QByteArray> bytes = zip.read(item.part)) {
      nav = epub::read_nav(zip, item.part, *bytes);
    }
  }
  if (nav.empty() && !package.ncx_id.isEmpty()) {
    const auto it = package.manifest.find(package.ncx_id);
    if (it != package.manifest.end()) {
      if (const std::optional<QByteArray> bytes = zip.read(it->second.part)) {
        nav = epub::read_ncx(zip, it->second.part, *bytes);
      }
    }
  }
  std::vector<std::pair<qsizetype, QString>> marks;  // (first paragraph, title)
  for (const NavPoint& point : nav) {
    const auto start = part_start.constFind(point.target.part);
    if (start == part_start.constEnd()) continue;  // outside the spine
    qsizetype at = *start;
    if (!point.target.fragment.isEmpty()) {
      // A part that starts at 10 with the anchor at 4 gives 14; an unknown fragment counts as 0,
      // the start of the part.
      at += part_anchors.value(point.target.part).value(point.target.fragment, 0);
    }
    marks.emplace_back(at, point.title);
  }
  // Tests marks, not nav, so a table of contents whose entries all point outside the spine also
  // falls back to the headings.
  if (marks.empty()) {
    for (size_t i = 0; i < paragraphs.size(); ++i) {
      const int level = paragraphs[i].heading_level;
      if (level == 1 || level == 2)
        marks.emplace_back(static_cast<qsizetype>(i), paragraphs[i].text);
    }
  }
  // In reading order; where several entries point at one place the first (outermost) names it.
  std::stable_sort(marks.begin(), marks.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  marks.erase(std::unique(marks.begin(), marks.end(),
                          [](const auto& a, const auto& b) { return a.first == b.first; }),
              marks.end());

  // Takes the half-open range from..to. A mark at the very end gives an empty range, hence the
  // test before the heading level is looked up.
  const auto add_chapter = [&](const QString& title, qsizetype from, qsizetype to) {
    EpubBook::Chapter chapter{title, {}, false};
    for (qsizetype i = from; i < to; ++i)
      chapter.paragraphs.append(paragraphs[static_cast<size_t>(i)].text);
    chapter.opens_with_heading =
        from < to && paragraphs[static_cast<size_t>(from)].heading_level > 0;
    book.chapters.push_back(std::move(chapter));
  };
  const auto total = static_cast<qsizetype>(paragraphs.size());
  // Without marks the whole book is one untitled chapter. With marks at 2 and 5 among 9 paragraphs
  // the chapters are 0-2 (untitled), 2-5 and 5-9.
  const qsizetype first_mark = marks.empty() ? total : marks.front().first;
  if (first_mark > 0) add_chapter({}, 0, first_mark);
  for (size_t m = 0; m < marks.size(); ++m) {
    const qsizetype end = m + 1 < marks.size() ? marks[m + 1].first : total;
    add_chapter(marks[m].second, marks[m].first, end);
  }
  return book;
}

Script script_from_epub(const EpubBook& book, const ScriptOptions& options) {
  if (options.max_chars < 1) text_pieces({}, options.max_chars);  // throws
  Script script;
  script.meta = book.meta;
  script.notes = book.notes;
  const auto add_pieces = [&](const QString& text, bool heading) {
    // With chapters on, the chapter must be pushed before its text is added, as the last index is
    // used; max() covers the single-chapter path, where the chapter is pushed afterwards.
    const int chapter = std::max(0, static_cast<int>(script.chapters.size()) - 1);
    if (!heading) {  // the body reads pause marks, role lines and quotes as a TXT file does
      const size_t first = script.cues.size();
      add_script_cues(script, text, options);
      for (size_t c = first; c < script.cues.size(); ++c) script.cues[c].chapter = chapter;
      return;
    }
    for (TextPiece& piece : text_pieces(text, options.max_chars)) {
      ScriptCue cue;
      cue.text = std::move(piece.text);
      cue.clause = piece.clause;
      cue.heading = heading;
      cue.chapter = chapter;
      script.cues.push_back(std::move(cue));
    }
  };
  if (!options.chapters) {
    QStringList all;
    for (const EpubBook::Chapter& chapter : book.chapters) all += chapter.paragraphs;
    add_pieces(all.join(u'\n'), false);
    if (!script.cues.empty()) script.chapters.push_back({script.meta.title, 0});
    return script;
  }
  for (const EpubBook::Chapter& chapter : book.chapters) {
    const bool marked = !chapter.title.isEmpty();
    script.chapters.push_back(
        {marked ? chapter.title : script.meta.title, static_cast<qsizetype>(script.cues.size())});
    qsizetype body = 0;
    if (marked) {
      // The chapter is announced once: by the book's own heading, else by its title.
      const bool own = chapter.opens_with_heading;
      const QString heading = own ? chapter.paragraphs.first() : chapter.title;
      // A heading longer than max_chars, or a trivial one, gets no heading cue. body then stays 0,
      // so the book's own heading is read as ordinary text, while a navigation title is not
      // spoken.
      if (heading.size() <= options.max_chars && !_is_trivial(heading)) {
        add_pieces(heading, true);
        body = own ? 1 : 0;
      }
    }
    add_pieces(chapter.paragraphs.mid(body).join(u'\n'), false);
    // A cue count still equal to first_cue means nothing was added, so no cue carries this
    // chapter's index and the next chapter can reuse it.
    if (static_cast<qsizetype>(script.cues.size()) == script.chapters.back().first_cue) {
      script.chapters.pop_back();  // nothing to speak
    }
  }
  return script;
}

}  // namespace vq
