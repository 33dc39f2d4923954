#include "text/epub.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUrl>
#include <QXmlStreamReader>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include <zip.h>

#include "text/script_lines.h"
#include "text/segmentation.h"
#include "text/xhtml_text.h"

namespace vq {

namespace {

// Larger parts are refused: a crafted archive could claim any size.
constexpr zip_uint64_t kLargestPart = 256u * 1024 * 1024;

[[noreturn]] void fail(const QString& path, const QString& why) {
  throw TextError(QStringLiteral("无法读取 EPUB %1：%2").arg(QFileInfo(path).fileName(), why));
}

// The archive, read whole into memory first so that any path (Unicode names on Windows too)
// opens the same way.
class Archive {
 public:
  explicit Archive(const QString& path) : path_(path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) fail(path, file.errorString());
    bytes_ = file.readAll();
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(
        bytes_.constData(), static_cast<zip_uint64_t>(bytes_.size()), 0, &error);
    if (source) archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive_) {
      const QString why = QString::fromUtf8(zip_error_strerror(&error));
      if (source) zip_source_free(source);
      zip_error_fini(&error);
      fail(path, QStringLiteral("文件已损坏，不是有效的 ZIP 压缩包（%1）").arg(why));
    }
    zip_error_fini(&error);
  }
  ~Archive() {
    if (archive_) zip_discard(archive_);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  bool contains(const QString& name) const { return locate(name) >= 0; }

  // The part `name` (a path inside the archive), or nothing when it is not there. Throws for
  // an encrypted or unreadable part.
  std::optional<QByteArray> read(const QString& name) const {
    const zip_int64_t index = locate(name);
    if (index < 0) return std::nullopt;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
      fail(path_, QStringLiteral("文件已损坏（%1）").arg(name));
    }
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
      fail(path_, QStringLiteral("内容已加密（受 DRM 保护），无法朗读"));
    }
    if (!(stat.valid & ZIP_STAT_SIZE) || stat.size > kLargestPart) {
      fail(path_, QStringLiteral("文件已损坏（%1 的大小无效）").arg(name));
    }
    zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (!file) fail(path_, QStringLiteral("文件已损坏（无法解压 %1）").arg(name));
    QByteArray data(static_cast<qsizetype>(stat.size), Qt::Uninitialized);
    const zip_int64_t got = zip_fread(file, data.data(), stat.size);
    zip_fclose(file);
    if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size) {
      fail(path_, QStringLiteral("文件已损坏（无法解压 %1）").arg(name));
    }
    return data;
  }

 private:
  zip_int64_t locate(const QString& name) const {
    const QByteArray utf8 = name.toUtf8();
    zip_int64_t index = zip_name_locate(archive_, utf8.constData(), ZIP_FL_ENC_GUESS);
    if (index < 0) index = zip_name_locate(archive_, utf8.constData(), ZIP_FL_NOCASE);
    return index;
  }

  QString path_;
  QByteArray bytes_;
  zip_t* archive_ = nullptr;
};

// A reference from one part to another ("../text/ch1.xhtml#p3"), made a path inside the
// archive relative to the folder of the part it stands in.
struct Target {
  QString part;
  QString fragment;
};
Target resolve_href(const QString& base_folder, const QString& href) {
  const qsizetype hash = href.indexOf(u'#');
  const QString file = hash < 0 ? href : href.left(hash);
  const QString fragment = hash < 0 ? QString() : href.mid(hash + 1);
  const QString decoded = QUrl::fromPercentEncoding(file.toUtf8());
  QString joined = decoded.isEmpty()       ? QString()
                   : base_folder.isEmpty() ? decoded
                                           : base_folder + u'/' + decoded;
  joined = QDir::cleanPath(joined);
  if (joined.startsWith(u'/')) joined.remove(0, 1);
  return {joined, QUrl::fromPercentEncoding(fragment.toUtf8())};
}

QString folder_of(const QString& part) {
  const qsizetype slash = part.lastIndexOf(u'/');
  return slash < 0 ? QString() : part.left(slash);
}

QString collapsed(const QString& text) {
  return trim_text(text.simplified());
}

bool has_token(const QString& list, const QString& token) {
  return list.split(u' ', Qt::SkipEmptyParts).contains(token);
}

// DRM leaves its mark in META-INF: rights.xml (Adobe), sinf.xml (Apple), or resources listed as
// encrypted in encryption.xml with anything but the font obfuscation that any EPUB may use.
bool protected_by_drm(const Archive& zip) {
  if (zip.contains(QStringLiteral("META-INF/rights.xml")) ||
      zip.contains(QStringLiteral("META-INF/sinf.xml"))) {
    return true;
  }
  const std::optional<QByteArray> encryption = zip.read(QStringLiteral("META-INF/encryption.xml"));
  if (!encryption) return false;
  QXmlStreamReader xml(*encryption);
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"EncryptionMethod") {
      continue;
    }
    const QString algorithm = xml.attributes().value(QStringLiteral("Algorithm")).toString();
    if (algorithm != u"http://www.idpf.org/2008/embedding" &&
        algorithm != u"http://ns.adobe.com/pdf/enc#RC") {
      return true;
    }
  }
  return false;
}

struct ManifestItem {
  QString part;
  QString media_type;
  QString properties;
};

struct Package {
  QString folder;  // of the package document, which every href is relative to
  ScriptMeta meta;
  std::map<QString, ManifestItem> manifest;  // by id
  QStringList spine;                         // manifest ids, in reading order
  QString ncx_id;
  QString cover_id;  // from <meta name="cover">, EPUB 2
};

QString root_file(const QString& path, const Archive& zip) {
  const std::optional<QByteArray> container = zip.read(QStringLiteral("META-INF/container.xml"));
  if (!container) fail(path, QStringLiteral("缺少 META-INF/container.xml，不是有效的 EPUB"));
  QXmlStreamReader xml(*container);
  while (!xml.atEnd()) {
    if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"rootfile") {
      const QString full = xml.attributes().value(QStringLiteral("full-path")).toString();
      if (!full.isEmpty()) return resolve_href({}, full).part;
    }
  }
  fail(path, QStringLiteral("container.xml 中没有指明内容包文件，不是有效的 EPUB"));
}

Package read_package(const QString& path, const Archive& zip) {
  const QString opf_part = root_file(path, zip);
  const std::optional<QByteArray> opf = zip.read(opf_part);
  if (!opf) fail(path, QStringLiteral("缺少内容包文件 %1").arg(opf_part));
  Package package;
  package.folder = folder_of(opf_part);
  QXmlStreamReader xml(*opf);
  while (!xml.atEnd()) {
    const QXmlStreamReader::TokenType token = xml.readNext();
    if (token != QXmlStreamReader::StartElement) continue;
    const QStringView name = xml.name();
    const QXmlStreamAttributes a = xml.attributes();
    const auto attr = [&a](const char* n) { return a.value(QLatin1String(n)).toString(); };
    if (xml.namespaceUri() == u"http://purl.org/dc/elements/1.1/") {
      const QString text = collapsed(xml.readElementText(QXmlStreamReader::IncludeChildElements));
      if (name == u"title" && package.meta.title.isEmpty()) package.meta.title = text;
      if (name == u"creator" && package.meta.author.isEmpty()) package.meta.author = text;
      if (name == u"language" && package.meta.language.isEmpty()) package.meta.language = text;
    } else if (name == u"meta" && attr("name") == u"cover") {
      package.cover_id = attr("content");
    } else if (name == u"item") {
      package.manifest[attr("id")] = {resolve_href(package.folder, attr("href")).part,
                                      attr("media-type"), attr("properties")};
    } else if (name == u"spine") {
      package.ncx_id = attr("toc");
    } else if (name == u"itemref") {
      // Non-linear parts (notes, answer keys) are reached by links, not read in order.
      if (attr("linear") != u"no") package.spine.append(attr("idref"));
    }
  }
  if (xml.hasError()) {
    fail(path, QStringLiteral("内容包文件 %1 无法解析：%2（第 %3 行）")
                   .arg(opf_part, xml.errorString())
                   .arg(xml.lineNumber()));
  }
  return package;
}

// One entry of the table of contents.
struct NavPoint {
  QString title;
  Target target;
};

// EPUB 3: the links of the nav element typed "toc" (else the first nav), nested lists
// flattened in document order.
std::vector<NavPoint> read_nav(const QByteArray& bytes, const QString& folder) {
  QXmlStreamReader xml(bytes);
  HtmlEntities entities;
  xml.setEntityResolver(&entities);
  std::vector<NavPoint> first_nav;
  std::vector<NavPoint> toc;
  int nav_depth = 0;
  bool in_toc = false;
  bool any_nav_done = false;
  while (!xml.atEnd()) {
    const QXmlStreamReader::TokenType token = xml.readNext();
    if (token == QXmlStreamReader::StartElement && xml.name() == u"nav") {
      ++nav_depth;
      const QString type =
          xml.attributes()
              .value(QStringLiteral("http://www.idpf.org/2007/ops"), QStringLiteral("type"))
              .toString();
      in_toc = has_token(type, QStringLiteral("toc"));
    } else if (token == QXmlStreamReader::EndElement && xml.name() == u"nav") {
      --nav_depth;
      if (in_toc) break;
      any_nav_done = true;
    } else if (token == QXmlStreamReader::StartElement && nav_depth > 0 && xml.name() == u"a") {
      const QString href = xml.attributes().value(QStringLiteral("href")).toString();
      const QString title = collapsed(xml.readElementText(QXmlStreamReader::IncludeChildElements));
      if (href.isEmpty() || title.isEmpty()) continue;
      NavPoint point{title, resolve_href(folder, href)};
      if (in_toc) {
        toc.push_back(point);
      } else if (!any_nav_done) {
        first_nav.push_back(point);
      }
    }
  }
  return toc.empty() ? first_nav : toc;
}

// EPUB 2: the navPoints of the NCX in document order, nested ones after their parent.
std::vector<NavPoint> read_ncx(const QByteArray& bytes, const QString& folder) {
  QXmlStreamReader xml(bytes);
  HtmlEntities entities;
  xml.setEntityResolver(&entities);
  std::vector<NavPoint> points;
  std::vector<size_t> open;  // indices of the navPoints being read, innermost last
  bool in_label = false;
  while (!xml.atEnd()) {
    const QXmlStreamReader::TokenType token = xml.readNext();
    if (token == QXmlStreamReader::StartElement) {
      if (xml.name() == u"navPoint") {
        open.push_back(points.size());
        points.push_back({});
      } else if (xml.name() == u"navLabel") {
        in_label = true;
      } else if (xml.name() == u"text" && in_label && !open.empty()) {
        points[open.back()].title = collapsed(xml.readElementText());
      } else if (xml.name() == u"content" && !open.empty()) {
        points[open.back()].target =
            resolve_href(folder, xml.attributes().value(QStringLiteral("src")).toString());
      }
    } else if (token == QXmlStreamReader::EndElement) {
      if (xml.name() == u"navPoint" && !open.empty()) open.pop_back();
      if (xml.name() == u"navLabel") in_label = false;
    }
  }
  std::erase_if(points,
                [](const NavPoint& p) { return p.title.isEmpty() || p.target.part.isEmpty(); });
  return points;
}

// The readable text of one content document.
struct Paragraph {
  QString text;
  int heading_level = 0;  // 1-6 for h1-h6
};
struct ContentDoc {
  std::vector<Paragraph> paragraphs;
  QHash<QString, qsizetype> anchors;  // element id -> the paragraph it starts in
};

int heading_level(QStringView name) {
  if (name.size() == 2 && name[0] == u'h' && name[1] >= u'1' && name[1] <= u'6') {
    return name[1].unicode() - u'0';
  }
  return 0;
}

bool is_block(QStringView name) {
  static const QStringList kBlocks{
      QStringLiteral("p"),          QStringLiteral("div"),     QStringLiteral("li"),
      QStringLiteral("blockquote"), QStringLiteral("pre"),     QStringLiteral("dt"),
      QStringLiteral("dd"),         QStringLiteral("tr"),      QStringLiteral("td"),
      QStringLiteral("th"),         QStringLiteral("caption"), QStringLiteral("figcaption"),
      QStringLiteral("section"),    QStringLiteral("article"), QStringLiteral("header"),
      QStringLiteral("footer"),     QStringLiteral("aside"),   QStringLiteral("br"),
      QStringLiteral("hr"),         QStringLiteral("ul"),      QStringLiteral("ol"),
      QStringLiteral("table"),      QStringLiteral("body"),    QStringLiteral("figure")};
  return heading_level(name) > 0 || kBlocks.contains(name);
}

ContentDoc read_content(const QString& path, const QString& part, const QByteArray& bytes) {
  ContentDoc doc;
  QXmlStreamReader xml(bytes);
  HtmlEntities entities;
  xml.setEntityResolver(&entities);
  QString pending;
  int pending_heading = 0;
  int skip_depth = 0;
  const auto flush = [&] {
    const QString text = collapsed(pending);
    if (!text.isEmpty()) doc.paragraphs.push_back({text, pending_heading});
    pending.clear();
    pending_heading = 0;
  };
  while (!xml.atEnd()) {
    const QXmlStreamReader::TokenType token = xml.readNext();
    if (token == QXmlStreamReader::StartElement) {
      const QStringView name = xml.name();
      if (skip_depth > 0 || is_unread_element(name)) {
        ++skip_depth;
        continue;
      }
      if (is_block(name)) flush();
      if (const int level = heading_level(name)) pending_heading = level;
      const QString id = xml.attributes().value(QStringLiteral("id")).toString();
      if (!id.isEmpty() && !doc.anchors.contains(id)) {
        doc.anchors.insert(id, static_cast<qsizetype>(doc.paragraphs.size()));
      }
    } else if (token == QXmlStreamReader::EndElement) {
      if (skip_depth > 0) {
        --skip_depth;
        continue;
      }
      if (is_block(xml.name())) flush();
    } else if (token == QXmlStreamReader::Characters && skip_depth == 0) {
      pending += xml.text();
    } else if (token == QXmlStreamReader::EntityReference && skip_depth == 0) {
      pending += entities.resolveUndeclaredEntity(xml.name().toString());
    }
  }
  if (xml.hasError()) {
    fail(path, QStringLiteral("文件已损坏：%1 无法解析（%2，第 %3 行）")
                   .arg(part, xml.errorString())
                   .arg(xml.lineNumber()));
  }
  flush();
  return doc;
}

}  // namespace

bool is_epub_path(const QString& path) {
  return path.endsWith(QStringLiteral(".epub"), Qt::CaseInsensitive) &&
         QFileInfo(path).fileName().size() > 5;
}

EpubBook read_epub(const QString& path) {
  const Archive zip(path);
  if (protected_by_drm(zip)) fail(path, QStringLiteral("受 DRM 版权保护，无法朗读"));
  Package package = read_package(path, zip);

  EpubBook book;
  book.meta = package.meta;
  if (book.meta.title.isEmpty()) book.meta.title = QFileInfo(path).completeBaseName();

  // The cover: EPUB 3 names it by a property, EPUB 2 by a meta element.
  const ManifestItem* cover = nullptr;
  for (const auto& [id, item] : package.manifest) {
    if (has_token(item.properties, QStringLiteral("cover-image"))) cover = &item;
  }
  if (!cover && !package.cover_id.isEmpty()) {
    const auto it = package.manifest.find(package.cover_id);
    if (it != package.manifest.end() && it->second.media_type.startsWith(u"image/")) {
      cover = &it->second;
    }
  }
  if (cover) book.meta.cover = zip.read(cover->part).value_or(QByteArray());

  // The text, part by part in spine order; each part starts at a known paragraph.
  std::vector<Paragraph> paragraphs;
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
    ContentDoc doc = read_content(path, item.part, *bytes);
    part_start.insert(item.part, static_cast<qsizetype>(paragraphs.size()));
    part_anchors.insert(item.part, doc.anchors);
    for (Paragraph& p : doc.paragraphs) paragraphs.push_back(std::move(p));
  }
  if (paragraphs.empty()) fail(path, QStringLiteral("没有可朗读的正文"));

  // The chapter marks: the navigation document, else the NCX, else the h1/h2 headings.
  std::vector<NavPoint> nav;
  for (const auto& [id, item] : package.manifest) {
    if (!has_token(item.properties, QStringLiteral("nav"))) continue;
    if (const std::optional<QByteArray> bytes = zip.read(item.part)) {
      nav = read_nav(*bytes, folder_of(item.part));
    }
  }
  if (nav.empty() && !package.ncx_id.isEmpty()) {
    const auto it = package.manifest.find(package.ncx_id);
    if (it != package.manifest.end()) {
      if (const std::optional<QByteArray> bytes = zip.read(it->second.part)) {
        nav = read_ncx(*bytes, folder_of(it->second.part));
      }
    }
  }
  std::vector<std::pair<qsizetype, QString>> marks;  // (first paragraph, title)
  for (const NavPoint& point : nav) {
    const auto start = part_start.constFind(point.target.part);
    if (start == part_start.constEnd()) continue;  // outside the spine
    qsizetype at = *start;
    if (!point.target.fragment.isEmpty()) {
      at += part_anchors.value(point.target.part).value(point.target.fragment, 0);
    }
    marks.emplace_back(at, point.title);
  }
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

  const auto add_chapter = [&](const QString& title, qsizetype from, qsizetype to) {
    EpubBook::Chapter chapter{title, {}, false};
    for (qsizetype i = from; i < to; ++i)
      chapter.paragraphs.append(paragraphs[static_cast<size_t>(i)].text);
    chapter.opens_with_heading =
        from < to && paragraphs[static_cast<size_t>(from)].heading_level > 0;
    book.chapters.push_back(std::move(chapter));
  };
  const auto total = static_cast<qsizetype>(paragraphs.size());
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
      if (heading.size() <= options.max_chars && !_is_trivial(heading)) {
        add_pieces(heading, true);
        body = own ? 1 : 0;
      }
    }
    add_pieces(chapter.paragraphs.mid(body).join(u'\n'), false);
    if (static_cast<qsizetype>(script.cues.size()) == script.chapters.back().first_cue) {
      script.chapters.pop_back();  // nothing to speak
    }
  }
  return script;
}

}  // namespace vq
