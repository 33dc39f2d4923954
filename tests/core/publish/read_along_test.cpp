/*
 * Checks the making of read-along EPUBs from the bottom up. CueLocator finds the spoken cues in a
 * book's text, MarkedDocument puts spans around them without changing the rest, and
 * write_read_along joins both with the chapter audio into a book whose overlay steps pair a piece
 * of text with a stretch of sound. Helpers build timed cues and small EPUB 2 and EPUB 3 books, and
 * flatten a document so that it can be compared before and after marking. The ffmpeg program is
 * needed for the cover picture.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <zip.h>

#include "publish/cue_locator.h"
#include "publish/epub_writer.h"
#include "publish/marked_document.h"
#include "publish/read_along.h"
#include "support/epub_inspect.h"
#include "support/test_util.h"
#include "text/script.h"
#include "text/xhtml_text.h"
#include "tts/timed_script.h"

using namespace Qt::StringLiterals;

// Readable failure messages for Qt strings.
void PrintTo(const QString& s, std::ostream* os) {
  *os << s.toStdString();
}

namespace vq {
namespace {

// The locator moves forward through the pieces, so the cues must be looked up in the order of the
// text. Positions are a piece and an offset in it, and `last` is the last character of the
// stretch, not one past it.
TEST(CueLocator, FindsCuesInOrderPastSpacesAndChangedMiddles) {
  const QStringList pieces{u"第一章 开端\n"_s, u"  春眠不觉晓，\n处处"_s, u"闻啼鸟。 Hello   wor"_s,
                           u"ld. 夜来风雨声。"_s};
  CueLocator locator(pieces);
  const auto at = [](qsizetype piece, qsizetype offset) { return TextPoint{piece, offset}; };

  std::optional<TextStretch> s = locator.find(u"第一章 开端"_s);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->begin, at(0, 0));
  // The space inside the heading counts: the stretch covers offsets 0 to 5, and the line break at
  // 6 stays out.
  EXPECT_EQ(s->last, at(0, 5));
  // Across pieces and line breaks; its words by their indices in the cue.
  s = locator.find(u"春眠不觉晓，处处闻啼鸟。"_s);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->begin, at(1, 2));
  EXPECT_EQ(s->last, at(2, 3));
  // Word indices count the characters of the cue, the end excluded. Characters 6 to 8 are the two
  // at offsets 9 and 10 of piece 1 and the first of piece 2, so the stretch runs over the border
  // between pieces.
  const std::optional<TextStretch> word = locator.word(6, 9);  // 处处闻
  ASSERT_TRUE(word);
  EXPECT_EQ(word->begin, at(1, 9));
  EXPECT_EQ(word->last, at(2, 0));
  // Spaces inside a word on one side only still match.
  s = locator.find(u"Hello world."_s);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->last, at(3, 2));
  // Not there: nothing, and the next cue is still found where the text goes on.
  EXPECT_FALSE(locator.find(u"不在书里的一句话。"_s));
  // The failed search did not move the position: it stands after "world." and the space that
  // follows, at offset 4 of the last piece.
  EXPECT_EQ(locator.next_point(), at(3, 4));
  // A pause mark taken out of the middle: found by its head and tail, words not placed.
  CueLocator changed({u"夜来风雨声[停顿1秒]，花落知多少。"_s});
  s = changed.find(u"夜来风雨声，花落知多少。"_s);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->begin, at(0, 0));
  // The stretch takes in the bracketed mark that the cue lacks, so it has 18 characters where the
  // cue has 12. Indices in the cue no longer match the text, which is why no word can be placed.
  EXPECT_EQ(s->last, at(0, 17));
  EXPECT_FALSE(changed.word(0, 2));
}

// The document's content as a flat list, with the spans `ignore_prefix` names taken out.
QStringList content(const QByteArray& xhtml, const QString& ignore_prefix) {
  // The list holds start tags with namespace and attributes, end tags, comments and text. The
  // document type is not listed, so a change to it must be checked separately.
  QStringList items;
  QXmlStreamReader xml(xhtml);
  HtmlEntities entities;
  // The pages use names such as &nbsp; without declaring them, which would be an error for the XML
  // reader without this resolver.
  xml.setEntityResolver(&entities);
  QString text;
  // One entry per open element, true for our own spans. An end tag does not carry the id, so this
  // stack tells which end tags belong to our spans.
  std::vector<bool> skipped;
  while (!xml.atEnd()) {
    const QXmlStreamReader::TokenType t = xml.readNext();
    // Text is gathered until the next tag or comment that counts, because a span cuts one run into
    // several. CDATA arrives as plain characters too, so it compares equal to the same text
    // written with escapes.
    if (t == QXmlStreamReader::Characters) {
      text += xml.text();
      continue;
    }
    // Our spans are no content: the text around them runs on.
    const bool ours = t == QXmlStreamReader::StartElement && xml.name() == u"span" &&
                      xml.attributes().value(u"id"_s).startsWith(ignore_prefix);
    // An end element follows its start, so the stack is not empty when back() is read here.
    if (ours || (t == QXmlStreamReader::EndElement && skipped.back())) {
      if (ours) {
        skipped.push_back(true);
      } else {
        skipped.pop_back();
      }
      continue;
    }
    // White space outside the root element is no content either.
    if (!text.isEmpty() && !skipped.empty()) items.append(u"text:"_s + text);
    text.clear();
    if (t == QXmlStreamReader::StartElement) {
      skipped.push_back(false);
      QString item = u"<"_s + xml.namespaceUri() + u"|"_s + xml.name();
      for (const QXmlStreamAttribute& a : xml.attributes()) {
        // An id given to one of the book's own elements, such as a paragraph, is left out, while
        // the element itself stays in the list.
        if (a.name() == u"id" && a.value().startsWith(ignore_prefix)) continue;
        item += u" "_s + a.qualifiedName() + u"="_s + a.value();
      }
      items.append(item);
    } else if (t == QXmlStreamReader::EndElement) {
      skipped.pop_back();
      items.append(u"</"_s + xml.name());
    } else if (t == QXmlStreamReader::Comment) {
      items.append(u"comment:"_s + xml.text());
    }
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  return items;
}

TEST(MarkedDocument, SpansAroundTheSpokenTextAndNothingElseChanges) {
  // The paragraphs differ in how markup meets the sentences: elements wholly inside a cue, an <i>
  // that runs from one cue into the next, CDATA, an entity and text within SVG.
  const QByteArray page = R"(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" lang="en">
<head><title>T</title><style>p { margin: 0 }</style></head>
<body><section epub:type="chapter">
<!-- a note -->
<p class="first"><b>H</b>ello <a href="#n1">world</a>. Tom &amp; Jerry&nbsp;ran.</p>
<p>Hel<i>lo world. Mo</i>re.</p>
<p>Hel<i>lo wor</i>ld. <![CDATA[Raw < text.]]></p>
<svg xmlns="http://www.w3.org/2000/svg"><text>Drawn.</text></svg>
</section></body></html>
)";
  MarkedDocument doc(page);
  CueLocator locator(doc.texts());
  // The style and the title are no text of the book.
  EXPECT_FALSE(doc.texts().join(QString()).contains(u"margin"_s));
  // Finds the cue and tries to wrap it, returning the id that the span got. The result is empty
  // both when the text is not found and when a span cannot be placed, so a failed check does not
  // say which.
  const auto place = [&](const QString& cue) -> std::optional<QString> {
    const std::optional<TextStretch> s = locator.find(cue);
    if (!s) return std::nullopt;
    return doc.wrap(*s, u"vq-s"_s);
  };
  // Out of <b> before the cue, taking the link in whole.
  EXPECT_EQ(place(u"Hello world."_s), u"vq-s"_s);
  // &nbsp; is read as U+00A0, and the cue must hold that same character. The wanted id is taken
  // already, so the span gets a number after it.
  EXPECT_EQ(place(u"Tom & Jerry\u00A0ran."_s), u"vq-s-2"_s);
  // Markup that splits the cues: no span; the paragraph holds them.
  for (const QString& cue : {u"Hello world."_s, u"More."_s}) {
    // "Hello world." starts outside the <i> and ends in it, and "More." does the reverse, so a
    // span around either would cross the element's border.
    const std::optional<TextStretch> split = locator.find(cue);
    ASSERT_TRUE(split);
    EXPECT_FALSE(doc.wrap(*split, u"vq-s"_s));
    // Both cues lie in one paragraph. The first call gives it an id and the second returns that
    // same id instead of a new one.
    EXPECT_EQ(doc.holder_id(*split, u"vq-p"_s), u"vq-p"_s);
  }
  // Markup inside the cue goes into its span whole.
  EXPECT_EQ(place(u"Hello world."_s), u"vq-s-3"_s);
  EXPECT_EQ(place(u"Raw < text."_s), u"vq-s-4"_s);
  // Text in SVG is read but takes no XHTML span.
  EXPECT_FALSE(place(u"Drawn."_s));

  // The first argument is the style sheet's address as seen from this page, and the second asks
  // for the HTML5 document type.
  const QByteArray marked = doc.write(u"../rs/readalong.css"_s, false);
  const QString text = QString::fromUtf8(marked);
  EXPECT_TRUE(text.contains(
      uR"(<span id="vq-s"><b>H</b>ello <a href="#n1">world</a>.</span> <span id="vq-s-2">Tom &amp; Jerry)"_s))
      << text.toStdString();
  EXPECT_TRUE(text.contains(uR"(<p id="vq-p">Hel<i>lo world. Mo</i>re.</p>)"_s));
  EXPECT_TRUE(text.contains(
      uR"(<p><span id="vq-s-3">Hel<i>lo wor</i>ld.</span> <span id="vq-s-4">Raw &lt; text.</span></p>)"_s));
  EXPECT_TRUE(text.contains(
      uR"(<link rel="stylesheet" type="text/css" href="../rs/readalong.css"/></head>)"_s));
  EXPECT_TRUE(text.contains(u"<!DOCTYPE html>"_s));
  // Without our spans, ids and link, the same document.
  QStringList before = content(page, u"vq-"_s);
  QStringList after = content(marked, u"vq-"_s);
  // The pattern must match a whole entry, hence the leading wildcard. The link takes two entries,
  // its start and its end, and both are taken out.
  after.remove(after.indexOf(QRegularExpression(u".*readalong\\.css"_s)), 2);
  // Joined into one string, a mismatch is reported line by line.
  EXPECT_EQ(after.join(u'\n').toStdString(), before.join(u'\n').toStdString());

  // An older document type becomes HTML5's when asked.
  const QByteArray old =
      R"(<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd">
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>x</title></head><body><p>A.</p></body></html>)";
  const QString upgraded = QString::fromUtf8(MarkedDocument(old).write({}, true));
  EXPECT_TRUE(upgraded.contains(u"<!DOCTYPE html>"_s)) << upgraded.toStdString();
  EXPECT_FALSE(upgraded.contains(u"XHTML 1.1"_s));
  // Markup that is not well formed is refused by the constructor, before any text is looked up.
  EXPECT_THROW(MarkedDocument("<html><p>open</html>"), Error);
}

// A tone of `seconds` as an MP3, as the chapter files have it.
QString mp3(const QTemporaryDir& dir, const QString& name, double seconds) {
  const QString path = dir.filePath(name);
  test::write_file(path, test::make_encoded(u"mp3"_s, 48000, 1, seconds));
  return path;
}

// What epubcheck says of `path` when it finds anything; nothing when it is not installed.
// Cues one second apart, each word half of its cue; chapter 2 in a file of its own that opens
// with `head_ms` of silence.
TimedScript timed_book(const QStringList& texts, const std::vector<int>& chapter_of,
                       const std::vector<bool>& heading) {
  // Cue i starts at 1000 * i + 100 and lasts 800 ms: cue 2 runs from 2100 to 2900, with its words
  // meeting at 2500.
  TimedScript timed;
  timed.meta.title = u"春晓"_s;
  timed.meta.author = u"孟浩然"_s;
  for (qsizetype i = 0; i < texts.size(); ++i) {
    TimedCue cue;
    cue.start_ms = 1000 * i + 100;
    cue.end_ms = cue.start_ms + 800;
    cue.text = texts[i];
    cue.chapter = chapter_of[static_cast<size_t>(i)];
    cue.heading = heading[static_cast<size_t>(i)];
    // With an odd length the second word gets the extra character: the 9 of "How many?" are split
    // 4 and 5. The indices given with each word exclude the end.
    const qsizetype half = cue.text.size() / 2;
    cue.words = {{cue.text.left(half), 0, half, cue.start_ms, cue.start_ms + 400},
                 {cue.text.mid(half), half, cue.text.size(), cue.start_ms + 400, cue.end_ms}};
    // A chapter is added at its first cue. One is added at a time, so the chapter numbers must
    // start at 0 and rise without gaps, or a chapter would land at the wrong index. A chapter that
    // opens without a heading gets the book's title.
    if (timed.chapters.size() <= static_cast<size_t>(cue.chapter)) {
      timed.chapters.push_back({cue.heading ? cue.text : timed.meta.title, i, cue.start_ms});
    }
    timed.cues.push_back(cue);
  }
  // The last cue ends 100 ms before the whole does.
  timed.length_ms = 1000 * texts.size();
  return timed;
}

// Writes the same text twice, first with a step per sentence and then with a step per word, and
// checks the archive, the times, the markup and the audio.
TEST(ReadAlong, FromTxtEveryCueAParTimedAsItsChapterFile) {
  QTemporaryDir dir;
  const QString input = dir.filePath(u"春晓.txt"_s);
  test::write_file(input,
                   u"第一章 春眠\n春眠不觉晓。处处闻啼鸟。\n夜来风雨声。\n第二章 花落\n"
                   "Flowers fall. How many?\n"_s.toUtf8());
  const TimedScript timed =
      timed_book({u"第一章 春眠"_s, u"春眠不觉晓。"_s, u"处处闻啼鸟。"_s, u"夜来风雨声。"_s,
                  u"第二章 花落"_s, u"Flowers fall."_s, u"How many?"_s},
                 {0, 0, 0, 0, 1, 1, 1}, {true, false, false, false, true, false, false});
  const int head_ms = 500;
  QProcess ffmpeg;
  ffmpeg.start(u"ffmpeg"_s,
               {u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=c=red:s=64x48"_s,
                u"-frames:v"_s, u"1"_s, dir.filePath(u"cover.jpg"_s)});
  ASSERT_TRUE(ffmpeg.waitForFinished(30000));
  const QByteArray cover = test::read_file(dir.filePath(u"cover.jpg"_s));
  // The offset turns a time in the book into a time in the chapter's file. Chapter 2 begins with
  // cue 4 at 4100 ms; 500 - 4100 is -3600, which puts it at 500 ms. Its last cue then ends at
  // 3300, within the 3.5 s file, as chapter 1's ends at 3900 within 4.2 s.
  const std::vector<ChapterAudio> audio{{mp3(dir, u"01.mp3"_s, 4.2), 0},
                                        {mp3(dir, u"02.mp3"_s, 3.5), head_ms - 4100}};

  for (const bool words : {false, true}) {
    const QString path = dir.filePath(words ? u"words.epub"_s : u"book.epub"_s);
    const ReadAlongJob job{input, &timed, audio, words, cover};
    // No notes means that each cue was found and got its place in the text.
    EXPECT_TRUE(write_read_along(job, path).isEmpty());

    // The container's type comes first and uncompressed, as reading systems look for it.
    int error = 0;
    zip_t* zip = zip_open(path.toUtf8().constData(), ZIP_RDONLY, &error);
    ASSERT_TRUE(zip);
    zip_stat_t first;
    zip_stat_index(zip, 0, 0, &first);
    EXPECT_STREQ(first.name, "mimetype");
    EXPECT_EQ(first.comp_method, ZIP_CM_STORE);
    // The archive was opened just to be looked at, so it is closed without writing.
    zip_discard(zip);

    const std::vector<test::OverlayStep> pars = test::overlay_steps(path);
    size_t expected = 0;
    // Seven cues give 7 steps per sentence, or 14 per word, as timed_book makes two words of a
    // cue.
    for (const TimedCue& cue : timed.cues) expected += words ? cue.words.size() : 1;
    ASSERT_EQ(pars.size(), expected);
    // p runs on across cues and words, as the steps form one flat list in reading order.
    size_t p = 0;
    for (size_t c = 0; c < timed.cues.size(); ++c) {
      const TimedCue& cue = timed.cues[c];
      const int64_t offset = audio[static_cast<size_t>(cue.chapter)].offset_ms;
      for (size_t w = 0; w < (words ? cue.words.size() : 1); ++w, ++p) {
        const int64_t begin = words ? cue.words[w].start_ms : cue.start_ms;
        const int64_t end = words ? cue.words[w].end_ms : cue.end_ms;
        EXPECT_EQ(pars[p].begin_ms, begin + offset) << p;
        EXPECT_EQ(pars[p].end_ms, end + offset) << p;
        EXPECT_EQ(pars[p].audio,
                  u"OEBPS/audio/c%1.mp3"_s.arg(cue.chapter + 1, 4, 10, QLatin1Char('0')));
        EXPECT_TRUE(test::step_target_exists(path, pars[p])) << pars[p].text.toStdString();
      }
    }
    // The chapter as the TXT has it: the heading as h1, the lines as paragraphs.
    const QString chapter = QString::fromUtf8(*test::zip_part(path, u"OEBPS/text/c0001.xhtml"_s));
    // The exact markup is compared for sentence steps alone, since word steps divide the text
    // differently.
    if (!words) {
      EXPECT_TRUE(chapter.contains(
          u"<h1><span id=\"vq-s1\">第一章 春眠</span></h1><p><span id=\"vq-s2\">春眠不觉晓。</span>"
          "<span id=\"vq-s3\">处处闻啼鸟。</span></p><p><span id=\"vq-s4\">夜来风雨声。</span></p>"_s))
          << chapter.toStdString();
      EXPECT_TRUE(QString::fromUtf8(*test::zip_part(path, u"OEBPS/text/c0002.xhtml"_s))
                      .contains(u"Flowers fall.</span> <span"_s));
    }
    // The audio is the chapter files' own, byte for byte.
    EXPECT_EQ(*test::zip_part(path, u"OEBPS/audio/c0002.mp3"_s), test::read_file(audio[1].file));
    // Steps per word hold all there is to check in steps per sentence.
    if (!words) continue;
    // An empty optional means there is no result to judge, and the test passes without it; when
    // there is one, it must hold no findings.
    if (const std::optional<QString> findings = test::epubcheck_findings(path)) {
      EXPECT_TRUE(findings->isEmpty()) << findings->toStdString();
    }
  }
}

using Parts = std::vector<std::pair<QString, QByteArray>>;

// The parts go into the archive in the order given, and it must be closed before the file is read
// as a book.
QString make_epub(const QTemporaryDir& dir, const QString& name, const Parts& parts) {
  const QString path = dir.filePath(name);
  EpubWriter archive(path);
  for (const auto& [part, bytes] : parts) archive.add(part, bytes);
  archive.close();
  return path;
}

// Names the package document in the EPUB folder, so the paths in that document are relative to
// EPUB/.
const QByteArray kContainer = R"(<?xml version="1.0" encoding="UTF-8"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
<rootfiles><rootfile full-path="EPUB/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>)";

// The style sheet is linked one folder up, so a page made here belongs in a folder directly under
// EPUB/, such as text/.
QByteArray page(const QByteArray& doctype, const QByteArray& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doctype +
         R"(
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="zh"><head><title>春晓</title>
<link rel="stylesheet" type="text/css" href="../css/book.css"/></head>
<body>)" +
         body + "</body></html>";
}

// A small book as EPUB 3 (with a navigation document) or as EPUB 2 (an NCX, opf: attributes,
// XHTML 1.1 and an inline SVG cover page), as the common writers make them.
Parts book_parts(bool epub2) {
  const QByteArray doctype =
      epub2
          ? R"(<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd">)"
          : "<!DOCTYPE html>";
  const QByteArray version = epub2 ? "2.0" : "3.0";
  const QByteArray creator =
      epub2 ? R"(<dc:creator opf:role="aut" opf:file-as="Meng">孟浩然</dc:creator>)"
            : "<dc:creator>孟浩然</dc:creator>";
  const QByteArray modified =
      epub2 ? "" : R"(<meta property="dcterms:modified">2024-01-01T00:00:00Z</meta>)";
  // This slot of the manifest holds the title page in the EPUB 2 book and the navigation document
  // in the EPUB 3 one. The matching file is appended at the end of the function.
  const QByteArray nav_item =
      epub2
          ? R"(<item id="titlepage" href="text/title.xhtml" media-type="application/xhtml+xml"/>)"
          : R"(<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>)";
  // The package document must stay the second entry: the test for refused books picks it out by
  // index 1.
  Parts parts{
      {u"META-INF/container.xml"_s, kContainer},
      {u"EPUB/content.opf"_s,
       R"(<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version=")" +
           version +
           R"(" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">
<dc:identifier id="id">urn:uuid:0b5e4a9e-2c0c-4d7e-9a55-0c8f6d1d2e11</dc:identifier>
<dc:title>春晓</dc:title>)" +
           creator + "<dc:language>zh</dc:language>" + modified +
           R"(</metadata>
<manifest>
<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
)" + nav_item +
           R"(
<item id="css" href="css/book.css" media-type="text/css"/>
<item id="c1" href="text/c1.xhtml" media-type="application/xhtml+xml"/>
<item id="c2" href="text/c2.xhtml" media-type="application/xhtml+xml"/>
</manifest>
<spine toc="ncx">)" +
           (epub2 ? R"(<itemref idref="titlepage"/>)" : "") +
           R"(<itemref idref="c1"/><itemref idref="c2"/></spine>
</package>)"},
      {u"EPUB/toc.ncx"_s,
       R"(<?xml version="1.0" encoding="UTF-8"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><head>
<meta name="dtb:uid" content="urn:uuid:0b5e4a9e-2c0c-4d7e-9a55-0c8f6d1d2e11"/></head>
<docTitle><text>春晓</text></docTitle><navMap>
<navPoint id="n1" playOrder="1"><navLabel><text>第一章 春眠</text></navLabel><content src="text/c1.xhtml"/></navPoint>
<navPoint id="n2" playOrder="2"><navLabel><text>第二章 花落</text></navLabel><content src="text/c2.xhtml"/></navPoint>
</navMap></ncx>)"},
      {u"EPUB/css/book.css"_s, "p { text-indent: 2em; }\n"},
      {u"EPUB/text/c1.xhtml"_s, page(doctype, R"(<h1 id="h1">第一章 春眠</h1>
<p>春眠不觉晓，<em>处处</em>闻啼鸟。夜来风雨声。</p>
<p>花落<a href="c2.xhtml">知</a>多少。</p>)")},
      {u"EPUB/text/c2.xhtml"_s, page(doctype, R"(<h1>第二章 花落</h1>
<p>最<b>后一句话。另</b>有<i>一句</i>。</p>)")},
  };
  // A manifest entry needs its file, so the condition here must stay in step with the one that
  // chose nav_item.
  if (epub2) {
    parts.push_back(
        {u"EPUB/text/title.xhtml"_s,
         page(
             doctype,
             R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10"/></svg>)")});
  } else {
    parts.push_back({u"EPUB/nav.xhtml"_s,
                     R"(<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>目录</title></head>
<body><nav epub:type="toc"><ol><li><a href="text/c1.xhtml">第一章 春眠</a></li>
<li><a href="text/c2.xhtml">第二章 花落</a></li></ol></nav></body></html>)"});
  }
  return parts;
}

// Runs the same cues against the EPUB 2 and the EPUB 3 book. Their chapter text is the same and
// just the package around it differs, so one set of expectations serves both.
TEST(ReadAlong, FromEpubTheBooksOwnPartsWithSpansAroundWhatWasSpoken) {
  QTemporaryDir dir;
  // The cues as the book's reader makes them; <b> cuts the last two, which get no span.
  const QStringList texts{u"第一章 春眠"_s,  u"春眠不觉晓，处处闻啼鸟。"_s,
                          u"夜来风雨声。"_s, u"花落知多少。"_s,
                          u"第二章 花落"_s,  u"最后一句话。"_s,
                          u"另有一句。"_s};
  const TimedScript timed =
      timed_book(texts, {0, 0, 0, 0, 1, 1, 1}, {true, false, false, false, true, false, false});
  // Chapter 2 begins at 4100 ms in the book, so an offset of -4000 puts its first cue at 100 ms of
  // the second file.
  const std::vector<ChapterAudio> audio{{mp3(dir, u"01.mp3"_s, 4.2), 0},
                                        {mp3(dir, u"02.mp3"_s, 3.5), -4000}};
  for (const bool epub2 : {false, true}) {
    const Parts parts = book_parts(epub2);
    const QString input = make_epub(dir, epub2 ? u"two.epub"_s : u"three.epub"_s, parts);
    const QString path = dir.filePath(u"out.epub"_s);
    // Both rounds write to the same path; removing the file first keeps an earlier result from
    // standing in for a missing one.
    QFile::remove(path);
    const QStringList notes = write_read_along({input, &timed, audio, false, {}}, path);
    // The cues that <b> cuts are found but cannot be wrapped, so 2 of the 7 are counted in the
    // note.
    EXPECT_EQ(notes, QStringList{u"有声电子书：2/7 句无法在原文中精确定位，改为指向所在段落"_s});

    // Every part of the book is still there; what is not a document read aloud is unchanged.
    for (const auto& [part, bytes] : parts) {
      // The value is read through the optional below, so a missing part has to end the test here.
      ASSERT_TRUE(test::zip_part(path, part)) << part.toStdString();
      if (part.endsWith(u".css"_s) || part.endsWith(u".ncx"_s)) {
        EXPECT_EQ(*test::zip_part(path, part), bytes) << part.toStdString();
      }
      // This prefix picks the two chapter pages and passes over the title page and the navigation
      // document.
      if (part.startsWith(u"EPUB/text/c"_s)) {
        QStringList after = content(*test::zip_part(path, part), u"vq-"_s);
        const qsizetype link = after.indexOf(QRegularExpression(u".*readalong\\.css"_s));
        // Without the link the index would be -1, and the comparison below would fail with a less
        // telling message.
        ASSERT_GE(link, 0);
        after.remove(link, 2);  // the link to our style sheet, and its end
        EXPECT_EQ(after.join(u'\n'), content(bytes, u"vq-"_s).join(u'\n')) << part.toStdString();
      }
    }
    const QString c1 = QString::fromUtf8(*test::zip_part(path, u"EPUB/text/c1.xhtml"_s));
    EXPECT_TRUE(
        c1.contains(u"<p><span id=\"vq-s2\">春眠不觉晓，<em>处处</em>闻啼鸟。</span>"
                    "<span id=\"vq-s3\">夜来风雨声。</span></p>"_s))
        << c1.toStdString();
    EXPECT_TRUE(c1.contains(u"<h1 id=\"h1\"><span id=\"vq-s1\">"_s));
    const std::vector<test::OverlayStep> pars = test::overlay_steps(path);
    ASSERT_EQ(pars.size(), texts.size());
    // One step per cue, in the same order, also for the two without a span, so a single index
    // serves both lists.
    for (size_t p = 0; p < pars.size(); ++p) {
      EXPECT_TRUE(test::step_target_exists(path, pars[p])) << pars[p].text.toStdString();
      EXPECT_EQ(pars[p].begin_ms, timed.cues[p].start_ms +
                                      audio[static_cast<size_t>(timed.cues[p].chapter)].offset_ms);
    }
    // The cue the markup cuts points at its paragraph.
    EXPECT_TRUE(pars[5].text.startsWith(u"EPUB/text/c2.xhtml#vq-p6"_s))
        << pars[5].text.toStdString();
    // The ids carry the cue's number counted from 1, so the sixth cue, at index 5, points at
    // vq-p6.
    if (const std::optional<QString> findings = test::epubcheck_findings(path)) {
      EXPECT_TRUE(findings->isEmpty()) << findings->toStdString();
    }
  }
}

// Books as pandoc (EPUB 3) and calibre (EPUB 2) write them, read by the book reader.
TEST(ReadAlong, BooksFromPandocAndCalibreStayValidWithEveryCuePlaced) {
  QTemporaryDir dir;
  for (const QString& name : {u"pandoc.epub"_s, u"calibre.epub"_s}) {
    const QString input = QDir(test::test_data_dir()).filePath(u"data/"_s + name);
    // The cues, their chapters and headings come from the book reader itself, so this checks that
    // what it reads out can be found again in the same book's pages.
    const Script script = read_script(input, {});
    QStringList texts;
    std::vector<int> chapter_of;
    std::vector<bool> heading;
    for (const ScriptCue& cue : script.cues) {
      texts.append(cue.text);
      chapter_of.push_back(cue.chapter);
      heading.push_back(cue.heading);
    }
    // Guards against an almost empty reading, with which the checks below would pass and prove
    // little.
    ASSERT_GE(texts.size(), 6) << name.toStdString();
    const TimedScript timed = timed_book(texts, chapter_of, heading);
    std::vector<ChapterAudio> audio;
    for (const TimedChapter& chapter : timed.chapters) {
      // Each chapter gets audio as long as the whole book, so that no cue can run past its end.
      // Taking off the chapter's start moves that point to 0 in its file. The file is named by the
      // number of entries so far.
      audio.push_back(
          {mp3(dir, u"%1.mp3"_s.arg(audio.size()), 0.001 * timed.length_ms), -chapter.start_ms});
    }
    const QString path = dir.filePath(name);
    // The archive has the input's name but lies in the temporary folder, so the test data is not
    // touched. An empty list of notes means that no cue had to fall back to its paragraph.
    EXPECT_EQ(write_read_along({input, &timed, audio, true, {}}, path), QStringList())
        << name.toStdString();
    size_t words = 0;
    for (const TimedCue& cue : timed.cues) words += cue.words.size();
    // With steps per word, the overlay must have as many as all the cues have words.
    EXPECT_EQ(test::overlay_steps(path).size(), words);
    if (const std::optional<QString> findings = test::epubcheck_findings(path)) {
      EXPECT_TRUE(findings->isEmpty()) << name.toStdString() << findings->toStdString();
    }
  }
}

TEST(ReadAlong, BooksThatCannotCarryOverlaysAreRefused) {
  QTemporaryDir dir;
  const TimedScript timed = timed_book({u"春眠不觉晓，处处闻啼鸟。"_s}, {0}, {false});
  // Takes the parts by value and returns a changed copy. A name already in the book has its
  // content replaced, as with the package document and the first chapter; an unknown one, like the
  // rights file, is appended.
  const auto with = [](Parts parts, const QString& part, const QByteArray& bytes) {
    for (auto& [name, content] : parts) {
      if (name == part) {
        content = bytes;
        return parts;
      }
    }
    parts.push_back({part, bytes});
    return parts;
  };
  QByteArray fixed = book_parts(false)[1].second;
  // The layout property is inserted just before the closing tag, so the rest of the package
  // document stays as in the book that is accepted.
  fixed.replace("</metadata>",
                R"(<meta property="rendition:layout">pre-paginated</meta></metadata>)");
  // The page still holds the spoken sentence, so the script is what sets it apart, not a cue that
  // cannot be found.
  QByteArray scripted =
      page("<!DOCTYPE html>", "<p>春眠不觉晓，处处闻啼鸟。</p><script>x()</script>");
  // `why` is the part of the message that names the reason, so a refusal for some other cause
  // fails the case.
  const struct {
    QString name;
    Parts parts;
    QString why;
  } cases[] = {
      {u"drm"_s, with(book_parts(false), u"META-INF/rights.xml"_s, "<rights/>"), u"DRM"_s},
      {u"fixed"_s, with(book_parts(false), u"EPUB/content.opf"_s, fixed), u"固定版式"_s},
      {u"scripted"_s, with(book_parts(false), u"EPUB/text/c1.xhtml"_s, scripted), u"脚本"_s},
  };
  for (const auto& c : cases) {
    const QString input = make_epub(dir, c.name + u".epub"_s, c.parts);
    const QString path = dir.filePath(c.name + u".out.epub"_s);
    try {
      // The one cue ends at 900 ms and the audio lasts a second, so the job itself gives no cause
      // for a refusal.
      write_read_along({input, &timed, {{mp3(dir, u"a.mp3"_s, 1), 0}}, false, {}}, path);
      ADD_FAILURE() << c.name.toStdString();
    } catch (const ReadAlongRefused& refused) {
      EXPECT_TRUE(refused.message().contains(c.why)) << refused.message().toStdString();
    }
    // A refused book must leave nothing at the output path, not even a partial archive.
    EXPECT_FALSE(QFileInfo::exists(path)) << c.name.toStdString();
  }
}

}  // namespace
}  // namespace vq
