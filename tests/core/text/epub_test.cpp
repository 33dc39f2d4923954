/*
 * Checks the EPUB reader against books put together in memory, packed with libzip into a temporary
 * folder and read back. epub3() makes one well-formed book; the later tests copy it, change or
 * drop parts and pack it again, so a result can be put down to that change. Good books go on
 * through script_from_epub, where chapter titles and cues are compared. Bad ones must throw, and
 * the message must give the reason.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <utility>
#include <vector>

#include <zip.h>

#include "support/test_util.h"
#include "text/epub.h"
#include "text/script.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

using Parts = std::vector<std::pair<QString, QByteArray>>;

// An EPUB made of `parts`, written with libzip as a packaging tool would.
QString make_epub(const QTemporaryDir& dir, const Parts& parts, const QString& name = u"b.epub"_s) {
  const QString path = dir.filePath(name);
  int error = 0;
  // Truncating drops an earlier archive of that name. libzip writes the file at zip_close, so the
  // path is of no use to a reader before that call.
  zip_t* zip = zip_open(path.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_TRUE(zip);
  for (const auto& [part, bytes] : parts) {
    // The final 1 passed to zip_source_buffer makes libzip release the block with free(), so it
    // must come from malloc and cannot point into the QByteArray.
    void* copy = malloc(static_cast<size_t>(bytes.size()));
    memcpy(copy, bytes.constData(), static_cast<size_t>(bytes.size()));
    zip_source_t* source = zip_source_buffer(zip, copy, static_cast<zip_uint64_t>(bytes.size()), 1);
    // Once added, the source belongs to the archive and must not be freed here.
    EXPECT_GE(zip_file_add(zip, part.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8), 0);
  }
  EXPECT_EQ(zip_close(zip), 0);
  return path;
}

// The container leads to the package file in OEBPS, and hrefs in that file are relative to its
// folder: text/c1.xhtml is the part OEBPS/text/c1.xhtml.
const QByteArray kContainer =
    R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)";

QByteArray xhtml(const QByteArray& body) {
  // The head holds a title and a style sheet that must not be spoken; the cue lists compared below
  // would show them.
  return R"(<?xml version="1.0" encoding="utf-8"?><!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>x</title>
<style>p { color: red }</style></head><body>)" +
         body + "</body></html>";
}

QByteArray opf(const QByteArray& manifest, const QByteArray& spine, const QByteArray& extra = {}) {
  // The title has blanks around it: the reader must trim the ends and keep the one inside. extra
  // lands in the metadata block, where the EPUB 2 cover entry belongs.
  return R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>  春 天  </dc:title>
<dc:creator>张三</dc:creator><dc:language>zh</dc:language>)" +
         extra + "</metadata><manifest>" + manifest + "</manifest>" + spine + "</package>";
}

// An EPUB 3 whose manifest lists the parts in another order than the spine, whose nav nests
// a section inside a chapter, and whose text uses HTML entities without declaring them.
Parts epub3() {
  // Tests change parts by position, so the order matters: 1 is the container, 2 the package file,
  // 3 the nav, 4 front, 5 c1, 6 c2 and 7 the image. A part inserted earlier would shift them.
  return {
      {u"mimetype"_s, "application/epub+zip"},
      {u"META-INF/container.xml"_s, kContainer},
      {u"OEBPS/content.opf"_s,
       opf(R"(<item id="c2" href="text/c2.xhtml" media-type="application/xhtml+xml"/>
<item id="c1" href="text/c1.xhtml" media-type="application/xhtml+xml"/>
<item id="front" href="text/front.xhtml" media-type="application/xhtml+xml"/>
<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
<item id="img" href="images/cover.png" media-type="image/png" properties="cover-image"/>)",
           R"(<spine><itemref idref="front"/><itemref idref="c1"/><itemref idref="c2"/></spine>)")},
      {u"OEBPS/nav.xhtml"_s,
       xhtml(
           R"(<nav epub:type="landmarks"><ol><li><a href="text/c2.xhtml">不是目录</a></li></ol></nav>
<nav epub:type="toc"><h1>目录</h1><ol>
<li><a href="text/c1.xhtml">第一章 <span>开端</span></a>
  <ol><li><a href="text/c1.xhtml#s2">一节</a></li></ol></li>
<li><a href="text/c2.xhtml">第二章</a></li></ol></nav>)")},
      {u"OEBPS/text/front.xhtml"_s, xhtml("<p>扉页的话。</p>")},
      {u"OEBPS/text/c1.xhtml"_s,
       xhtml(
           R"(<h1>第一章&nbsp;开端</h1><p>他说&mdash;&mdash;好。<ruby>重<rt>chóng</rt></ruby>来。</p>
<p id="s2">第二段&hellip;</p><div><p>第三段&amp;完。</p></div>)")},
      {u"OEBPS/text/c2.xhtml"_s, xhtml("<p>没有标题的一章。<br/>换行之后。</p>")},
      {u"OEBPS/images/cover.png"_s, "\x89PNG\r\n\x1A\nnot really"},
  };
}

// Headings are marked with # so that one list shows both the text and the kind of cue.
QStringList cue_texts(const Script& script) {
  QStringList out;
  for (const ScriptCue& cue : script.cues)
    out.append((cue.heading ? u"# "_s : QString()) + cue.text);
  return out;
}

QStringList titles(const Script& script) {
  QStringList out;
  for (const ScriptChapter& chapter : script.chapters) out.append(chapter.title);
  return out;
}

TEST(Epub, NavTitlesBecomeChaptersInSpineOrder) {
  QTemporaryDir dir;
  const EpubBook book = read_epub(make_epub(dir, epub3()));
  EXPECT_EQ(book.meta.title, u"春 天"_s);
  EXPECT_EQ(book.meta.author, u"张三"_s);
  EXPECT_EQ(book.meta.language, u"zh"_s);
  // The cover is handed back byte for byte, though these bytes are no real PNG.
  EXPECT_EQ(book.meta.cover, QByteArray("\x89PNG\r\n\x1A\nnot really"));

  // Between the book and the cues below, the ruby reading chóng is dropped, the entities become
  // characters, and the br starts a new cue.
  const Script script = script_from_epub(book, {});
  // The front page has no entry in the nav, so it falls into a chapter under the book title. 一节
  // comes from the link to #s2 in the middle of c1.xhtml, and 不是目录 from the landmarks list must
  // not appear.
  EXPECT_EQ(titles(script), (QStringList{u"春 天"_s, u"第一章 开端"_s, u"一节"_s, u"第二章"_s}));
  // The book's own h1 is the spoken heading; a chapter without one hears its nav title.
  EXPECT_EQ(cue_texts(script),
            (QStringList{u"扉页的话。"_s, u"# 第一章 开端"_s, u"他说——好。重来。"_s, u"# 一节"_s,
                         u"第二段…"_s, u"第三段&完。"_s, u"# 第二章"_s, u"没有标题的一章。"_s,
                         u"换行之后。"_s}));
  EXPECT_EQ(script.meta.title, u"春 天"_s);

  ScriptOptions off;
  off.chapters = false;
  const Script plain = script_from_epub(book, off);
  EXPECT_EQ(titles(plain), QStringList{u"春 天"_s});
  // Of the nine cues above, 一节 and 第二章 were added from the nav. Seven remain without them, the
  // book's own h1 among them.
  EXPECT_EQ(plain.cues.size(), 7u);  // the text alone, no titles added
}

TEST(Epub, Epub2NcxAndHeadingsAreFallbacks) {
  QTemporaryDir dir;
  Parts ncx_book = epub3();
  ncx_book.erase(ncx_book.begin() + 3);  // no nav document
  // The erased nav stood after the package file, which therefore keeps position 2.
  ncx_book[2].second = opf(
      R"(<item id="c1" href="text/c1.xhtml" media-type="application/xhtml+xml"/>
<item id="c2" href="text/c2.xhtml" media-type="application/xhtml+xml"/>
<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
<item id="pic" href="images/cover.png" media-type="image/png"/>)",
      R"(<spine toc="ncx"><itemref idref="c1"/><itemref idref="c2"/><itemref idref="gone"/></spine>)",
      R"(<meta name="cover" content="pic"/>)");
  // The nested navPoint must become a chapter of its own, as the nested list item does in the nav.
  ncx_book.push_back({u"OEBPS/toc.ncx"_s, R"(<?xml version="1.0"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><navMap>
<navPoint id="a" playOrder="1"><navLabel><text>甲章</text></navLabel><content src="text/c1.xhtml"/>
  <navPoint id="b" playOrder="2"><navLabel><text>甲章一节</text></navLabel><content src="text/c1.xhtml#s2"/></navPoint>
</navPoint>
<navPoint id="c" playOrder="3"><navLabel><text>乙章</text></navLabel><content src="text/c2.xhtml"/></navPoint>
</navMap></ncx>)"});
  const EpubBook book = read_epub(make_epub(dir, ncx_book, u"ncx.epub"_s));
  // front.xhtml is still in the archive but not in this spine, so there is no opening chapter
  // under the book title.
  EXPECT_EQ(titles(script_from_epub(book, {})), (QStringList{u"甲章"_s, u"甲章一节"_s, u"乙章"_s}));
  // No item has the cover-image property here; the cover is found through the meta entry that
  // names the item pic.
  EXPECT_FALSE(book.meta.cover.isEmpty());
  ASSERT_EQ(book.notes.size(), 1);  // the spine names an item the manifest lacks
  EXPECT_TRUE(book.notes.first().contains(u"gone"_s));

  Parts bare = ncx_book;
  // The NCX was added last. The manifest and spine still name it, so the reader must go on without
  // the part. c2.xhtml has no heading and stays in the chapter that c1.xhtml opened.
  bare.pop_back();  // no NCX either: the h1/h2 headings name the chapters
  const EpubBook headed = read_epub(make_epub(dir, bare, u"bare.epub"_s));
  EXPECT_EQ(titles(script_from_epub(headed, {})), QStringList{u"第一章 开端"_s});
}

TEST(Epub, UnreadableBooksFailWithTheirReason) {
  QTemporaryDir dir;
  struct Case {
    QString name;
    Parts parts;
    QString reason;
  };
  // This encryption.xml lists a text part under AES, which makes the book unreadable.
  Parts drm = epub3();
  drm.push_back({u"META-INF/encryption.xml"_s,
                 R"(<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container"
xmlns:enc="http://www.w3.org/2001/04/xmlenc#"><enc:EncryptedData>
<enc:EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#aes128-cbc"/>
<enc:CipherData><enc:CipherReference URI="OEBPS/text/c1.xhtml"/></enc:CipherData>
</enc:EncryptedData></encryption>)"});
  Parts fonts_only = epub3();  // font obfuscation is no DRM
  fonts_only.push_back({u"META-INF/encryption.xml"_s,
                        R"(<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container"
xmlns:enc="http://www.w3.org/2001/04/xmlenc#"><enc:EncryptedData>
<enc:EncryptionMethod Algorithm="http://www.idpf.org/2008/embedding"/></enc:EncryptedData></encryption>)"});
  Parts empty = epub3();
  for (auto& [part, bytes] : empty) {
    // The suffix also matches nav.xhtml, so the table of contents goes along with the text. Blanks
    // and an image leave nothing to speak.
    if (part.endsWith(u".xhtml"_s)) bytes = xhtml("<p>  </p><img src='x.png'/>");
  }
  Parts broken = epub3();
  // Part 5 is c1.xhtml. Unclosed p elements are allowed in HTML but are not well-formed XML.
  broken[5].second = xhtml("<p>未闭合<p>");
  Parts no_container = epub3();
  // Without part 1 nothing points to the package file.
  no_container.erase(no_container.begin() + 1);

  const Case cases[] = {
      {u"drm.epub"_s, drm, u"DRM"_s},
      {u"empty.epub"_s, empty, u"没有可朗读的正文"_s},
      {u"broken.epub"_s, broken, u"c1.xhtml 无法解析"_s},
      {u"nocontainer.epub"_s, no_container, u"container.xml"_s},
  };
  for (const Case& c : cases) {
    try {
      read_epub(make_epub(dir, c.parts, c.name));
      ADD_FAILURE() << c.name.toStdString() << " was read";
    } catch (const TextError& e) {
      // The message has to name the book as well as the reason.
      EXPECT_TRUE(e.message().contains(c.name)) << e.message().toStdString();
      EXPECT_TRUE(e.message().contains(c.reason)) << e.message().toStdString();
    }
  }
  EXPECT_NO_THROW(read_epub(make_epub(dir, fonts_only, u"fonts.epub"_s)));

  const QString not_zip = dir.filePath(u"plain.epub"_s);
  // The first four bytes are a ZIP signature, so the start of the file looks like an archive and
  // the failure has to come from opening it.
  test::write_file(not_zip, "PK\x03\x04 this is no archive");
  try {
    read_script(not_zip, {});
    ADD_FAILURE() << "a broken zip was read";
  } catch (const TextError& e) {
    EXPECT_TRUE(e.message().contains(u"不是有效的 ZIP"_s)) << e.message().toStdString();
  }
}

// Books built to hurt the reader: each is refused with the part and the limit, quickly and
// without recursion, and reading again is not tried.
TEST(Epub, HostileBooksAreRefusedNamingThePartAndTheLimit) {
  QTemporaryDir dir;
  // Where Qt's string builder is enabled, + yields a proxy that refers to its operands. The
  // declared return type turns it into bytes before the repeated() temporaries die.
  const auto nested = [](const QByteArray& open, const QByteArray& close,
                         int levels) -> QByteArray {
    return open.repeated(levels) + "x" + close.repeated(levels);
  };
  Parts deep_nav = epub3();
  // Part 3 is the nav, and the depth sits inside a link label; the next two books put it in the
  // package title and in the text. 60000 levels could exhaust the stack of a recursive reader,
  // while 300 is not far past the limit of 256.
  deep_nav[3].second = xhtml("<nav epub:type=\"toc\"><ol><li><a href=\"text/c1.xhtml\">" +
                             nested("<span>", "</span>", 60000) + "</a></li></ol></nav>");
  Parts deep_title = epub3();
  deep_title[2].second.replace(
      "<dc:title>  春 天  </dc:title>",
      QByteArray("<dc:title>" + nested("<b>", "</b>", 60000) + "</dc:title>"));
  Parts deep_text = epub3();
  deep_text[5].second = xhtml(nested("<div>", "</div>", 300));
  // Limits small enough for a test: 1 MiB a part, 3 MiB in all.
  const EpubLimits small{1 << 20, 3 << 20, 1000, 256};
  Parts big_part = epub3();
  // 2 MiB of zeros packs into a few kilobytes, so this part breaks the limit by its unpacked size
  // alone.
  big_part.push_back({u"OEBPS/images/big.png"_s, QByteArray(2 << 20, '\0')});
  // The first image gives up the cover property, which leaves the big one as the sole cover.
  big_part[2].second.replace("properties=\"cover-image\"", "");
  big_part[2].second.replace("</manifest>",
                             "<item id=\"big\" href=\"images/big.png\" media-type=\"image/png\" "
                             "properties=\"cover-image\"/></manifest>");
  Parts bomb = epub3();
  QByteArray bomb_spine;
  QByteArray bomb_manifest;
  // Each part has 1,000,000 letters, under the 1,048,576 bytes allowed for one, but four make
  // 4,000,000, over the total of 3,145,728. So the sum must be what fails.
  for (int i = 0; i < 4; ++i) {
    const QByteArray name = "bomb" + QByteArray::number(i);
    bomb.push_back({u"OEBPS/text/"_s + QString::fromLatin1(name) + u".xhtml"_s,
                    xhtml("<p>" + QByteArray(1000 * 1000, 'a') + "</p>")});
    bomb_manifest += "<item id=\"" + name + "\" href=\"text/" + name +
                     ".xhtml\" media-type=\"application/xhtml+xml\"/>";
    bomb_spine += "<itemref idref=\"" + name + "\"/>";
  }
  bomb[2].second.replace("</manifest>", QByteArray(bomb_manifest + "</manifest>"));
  bomb[2].second.replace("</spine>", QByteArray(bomb_spine + "</spine>"));

  const struct {
    const char* name;
    Parts parts;
    EpubLimits limits;
    QString reason;
  } cases[] = {
      {"deep_nav.epub", deep_nav, {}, u"OEBPS/nav.xhtml 的元素嵌套超过 256 层的上限"_s},
      {"deep_title.epub", deep_title, {}, u"OEBPS/content.opf 的元素嵌套超过 256 层的上限"_s},
      {"deep_text.epub", deep_text, {}, u"OEBPS/text/c1.xhtml 的元素嵌套超过 256 层的上限"_s},
      {"big_part.epub", big_part, small,
       u"OEBPS/images/big.png 解压后超过单个文件 1.0 MB 的上限"_s},
      {"bomb.epub", bomb, small, u"时总大小超过 3.0 MB 的上限"_s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      read_epub(make_epub(dir, c.parts, QString::fromLatin1(c.name)), c.limits);
      ADD_FAILURE() << "was read";
    } catch (const InputRefusedError& e) {
      // For the bomb the reason begins after the place where a part would be named, so the test
      // does not fix which part crosses the total.
      EXPECT_TRUE(e.message().contains(c.reason)) << e.message().toStdString();
    }
  }
  // The whole budget also follows the file's own size: a small file unpacks to little.
  const EpubLimits by_ratio{1 << 20, 512 << 20, 2, 256, 0};
  try {
    read_epub(make_epub(dir, bomb, u"ratio.epub"_s), by_ratio);
    ADD_FAILURE() << "was read";
  } catch (const InputRefusedError& e) {
    EXPECT_TRUE(e.message().contains(u"文件本身的 2 倍"_s)) << e.message().toStdString();
  }
}

}  // namespace
}  // namespace vq
