#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <zip.h>

#include "publish/cue_locator.h"
#include "publish/epub_archive.h"
#include "publish/marked_document.h"
#include "publish/read_along.h"
#include "support/test_util.h"
#include "text/xhtml_text.h"
#include "tts/timed_script.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

TEST(CueLocator, FindsCuesInOrderPastSpacesAndChangedMiddles) {
  const QStringList pieces{u"第一章 开端\n"_s, u"  春眠不觉晓，\n处处"_s, u"闻啼鸟。 Hello   wor"_s,
                           u"ld. 夜来风雨声。"_s};
  CueLocator locator(pieces);
  const auto at = [](qsizetype piece, qsizetype offset) { return TextPoint{piece, offset}; };

  std::optional<TextStretch> s = locator.find(u"第一章 开端"_s);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->begin, at(0, 0));
  EXPECT_EQ(s->last, at(0, 5));
  // Across pieces and line breaks; its words by their indices in the cue.
  s = locator.find(u"春眠不觉晓，处处闻啼鸟。"_s);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->begin, at(1, 2));
  EXPECT_EQ(s->last, at(2, 3));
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
  EXPECT_EQ(locator.next_point(), at(3, 4));
  // A pause mark taken out of the middle: found by its head and tail, words not placed.
  CueLocator changed({u"夜来风雨声[停顿1秒]，花落知多少。"_s});
  s = changed.find(u"夜来风雨声，花落知多少。"_s);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->begin, at(0, 0));
  EXPECT_EQ(s->last, at(0, 17));
  EXPECT_FALSE(changed.word(0, 2));
}

// The document's content as a flat list, with the spans `ignore_prefix` names taken out.
QStringList content(const QByteArray& xhtml, const QString& ignore_prefix) {
  QStringList items;
  QXmlStreamReader xml(xhtml);
  HtmlEntities entities;
  xml.setEntityResolver(&entities);
  QString text;
  std::vector<bool> skipped;
  while (!xml.atEnd()) {
    const QXmlStreamReader::TokenType t = xml.readNext();
    if (t == QXmlStreamReader::Characters) {
      text += xml.text();
      continue;
    }
    // Our spans are no content: the text around them runs on.
    const bool ours = t == QXmlStreamReader::StartElement && xml.name() == u"span" &&
                      xml.attributes().value(u"id"_s).startsWith(ignore_prefix);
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
  const auto place = [&](const QString& cue) -> std::optional<QString> {
    const std::optional<TextStretch> s = locator.find(cue);
    if (!s) return std::nullopt;
    return doc.wrap(*s, u"vq-s"_s);
  };
  // Out of <b> before the cue, taking the link in whole.
  EXPECT_EQ(place(u"Hello world."_s), u"vq-s"_s);
  EXPECT_EQ(place(u"Tom & Jerry\u00A0ran."_s), u"vq-s-2"_s);
  // Markup that splits the cues: no span; the paragraph holds them.
  for (const QString& cue : {u"Hello world."_s, u"More."_s}) {
    const std::optional<TextStretch> split = locator.find(cue);
    ASSERT_TRUE(split);
    EXPECT_FALSE(doc.wrap(*split, u"vq-s"_s));
    EXPECT_EQ(doc.holder_id(*split, u"vq-p"_s), u"vq-p"_s);
  }
  // Markup inside the cue goes into its span whole.
  EXPECT_EQ(place(u"Hello world."_s), u"vq-s-3"_s);
  EXPECT_EQ(place(u"Raw < text."_s), u"vq-s-4"_s);
  // Text in SVG is read but takes no XHTML span.
  EXPECT_FALSE(place(u"Drawn."_s));

  const QByteArray marked = doc.write(u"../rs/readalong.css"_s, false);
  const QString text = QString::fromUtf8(marked);
  EXPECT_TRUE(text.contains(
      uR"(<span id="vq-s"><b>H</b>ello <a href="#n1">world</a>.</span> <span id="vq-s-2">Tom &amp; Jerry)"_s))
      << text.toStdString();
  EXPECT_TRUE(text.contains(uR"(<p id="vq-p">Hel<i>lo world. Mo</i>re.</p>)"_s));
  EXPECT_TRUE(text.contains(uR"(<p><span id="vq-s-3">Hel<i>lo wor</i>ld.</span> <span id="vq-s-4">Raw &lt; text.</span></p>)"_s));
  EXPECT_TRUE(text.contains(
      uR"(<link rel="stylesheet" type="text/css" href="../rs/readalong.css"/></head>)"_s));
  EXPECT_TRUE(text.contains(u"<!DOCTYPE html>"_s));
  // Without our spans, ids and link, the same document.
  QStringList before = content(page, u"vq-"_s);
  QStringList after = content(marked, u"vq-"_s);
  after.removeIf([](const QString& item) { return item.contains(u"readalong.css"_s); });
  after.removeAt(after.indexOf(u"</link"_s));
  EXPECT_EQ(after.join(u'\n').toStdString(), before.join(u'\n').toStdString());

  // An older document type becomes HTML5's when asked.
  const QByteArray old =
      R"(<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd">
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>x</title></head><body><p>A.</p></body></html>)";
  const QString upgraded = QString::fromUtf8(MarkedDocument(old).write({}, true));
  EXPECT_TRUE(upgraded.contains(u"<!DOCTYPE html>"_s)) << upgraded.toStdString();
  EXPECT_FALSE(upgraded.contains(u"XHTML 1.1"_s));
  EXPECT_THROW(MarkedDocument("<html><p>open</html>"), Error);
}

}  // namespace
}  // namespace vq
