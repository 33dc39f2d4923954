/*
 * Calls the message and text helpers of the edge speech protocol directly and compares their
 * results with fixed expected values. Most tests loop over a table of inputs and print the failing
 * row. The SSML test chains the helpers in the order a request needs them: expand the voice name,
 * escape the text, build the document, then read it back with an XML parser. The later tests cover
 * the receiving side, where frames are split into headers and body and word timings are read from
 * JSON. The tests share no state.
 */
#include <gtest/gtest.h>
#include <QTimeZone>
#include <QXmlStreamReader>

#include "edge/edge_protocol.h"

namespace vq::edge {
namespace {

TEST(EdgeProtocol, SecMsGecMatchesTheKnownVectors) {
  struct Case {
    qint64 unix_seconds;
    const char* token;
  };
  // With the seconds rounded down to a multiple of 300, the first row falls at 1699999800 and the
  // other two at 1700000100. That is why 1700000299 and 1700000300 must give the same token, while
  // 1700000000 gives another.
  const Case cases[] = {
      {1700000000, "42301B335578FEFDAE2637DED1ABD614505D432559EC08032B82048483726AFF"},
      {1700000299, "AE4CF72E466874182A75878E20EADA83D29A1C12CAD9C3E0E014CCE0BFA55880"},
      {1700000300, "AE4CF72E466874182A75878E20EADA83D29A1C12CAD9C3E0E014CCE0BFA55880"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sec_ms_gec(c.unix_seconds), QLatin1String(c.token)) << c.unix_seconds;
  }
}

TEST(EdgeProtocol, ShortVoiceNamesBecomeTheLongForm) {
  struct Case {
    const char* voice;
    const char* long_name;
    bool valid;
  };
  // The last hyphen parts the locale from the voice, so zh-CN-liaoning stays whole. A name already
  // in the long form passes through unchanged, and so does one that cannot be expanded.
  const Case cases[] = {
      {"zh-CN-XiaoxiaoNeural",
       "Microsoft Server Speech Text to Speech Voice (zh-CN, XiaoxiaoNeural)", true},
      {"zh-CN-liaoning-XiaobeiNeural",
       "Microsoft Server Speech Text to Speech Voice (zh-CN-liaoning, XiaobeiNeural)", true},
      {"Microsoft Server Speech Text to Speech Voice (en-US, AriaNeural)",
       "Microsoft Server Speech Text to Speech Voice (en-US, AriaNeural)", true},
      {"xiaoxiao", "xiaoxiao", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.voice);
    EXPECT_EQ(long_voice_name(QString::fromUtf8(c.voice)), QString::fromUtf8(c.long_name));
    // Expansion reports no error of its own: "xiaoxiao" comes back as it went in, and only this
    // check on the result tells that it is unusable.
    EXPECT_EQ(is_valid_long_voice(long_voice_name(QString::fromUtf8(c.voice))), c.valid);
  }
}

TEST(EdgeProtocol, ProsodyNeedsASignAWholeNumberAndTheUnit) {
  struct Case {
    const char* text;
    const char* unit;
    bool valid;
  };
  // The unit is matched exactly, so "+0%" is good for % and bad for Hz. A stray quote after the
  // unit is refused too, since it could end the attribute the value is placed in.
  const Case cases[] = {
      {"+0%", "%", true},  {"-20%", "%", true},   {"+150%", "%", true},  {"+0Hz", "Hz", true},
      {"10%", "%", false}, {"+10", "%", false},   {"+1.5%", "%", false}, {"fast", "%", false},
      {"", "%", false},    {"+10%'", "%", false}, {"+0%", "Hz", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_prosody(QString::fromUtf8(c.text), QString::fromUtf8(c.unit)), c.valid)
        << c.text;
  }
}

// Whatever the sentence holds, the document stays one speak/voice/prosody with the sentence as
// its only text.
TEST(EdgeProtocol, SsmlKeepsAnyTextInsideTheProsody) {
  struct Case {
    QString text;
    QString spoken;  // what the service reads back
  };
  // Text that already looks escaped is escaped once more, so "&amp;" is read back as those five
  // characters. XML 1.0 allows tab and newline but neither vertical tab nor NUL, so each of those
  // two becomes a space.
  const Case cases[] = {
      {QStringLiteral("天色已晚，我们回家吧。"), QStringLiteral("天色已晚，我们回家吧。")},
      {QStringLiteral("Tom & Jerry"), QStringLiteral("Tom & Jerry")},
      {QStringLiteral("1 < 2 > 0"), QStringLiteral("1 < 2 > 0")},
      {QStringLiteral("\"quoted\" and 'single'"), QStringLiteral("\"quoted\" and 'single'")},
      {QStringLiteral("</prosody></voice><voice name='x'><break/>"),
       QStringLiteral("</prosody></voice><voice name='x'><break/>")},
      {QStringLiteral("&amp; stays literal"), QStringLiteral("&amp; stays literal")},
      {QStringLiteral("tab\tline\nvt\vnul") + QChar(0) + QStringLiteral("end"),
       QStringLiteral("tab\tline\nvt nul end")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    // The text must be escaped before it is handed over. This lets a long text be escaped first
    // and cut afterwards, with the size limit measured on what is really sent.
    const QString ssml =
        make_ssml(long_voice_name(QStringLiteral("zh-CN-XiaoxiaoNeural")), QStringLiteral("+10%"),
                  QStringLiteral("-5%"), escape_text(c.text));
    QXmlStreamReader xml(ssml);
    // Each step moves the reader one level down, so a wrong element has to stop the test before
    // the attributes of another one are read.
    ASSERT_TRUE(xml.readNextStartElement() && xml.name() == u"speak");
    ASSERT_TRUE(xml.readNextStartElement() && xml.name() == u"voice");
    EXPECT_EQ(
        xml.attributes().value(QStringLiteral("name")),
        QStringLiteral("Microsoft Server Speech Text to Speech Voice (zh-CN, XiaoxiaoNeural)"));
    ASSERT_TRUE(xml.readNextStartElement() && xml.name() == u"prosody");
    EXPECT_EQ(xml.attributes().value(QStringLiteral("rate")), u"+10%");
    EXPECT_EQ(xml.attributes().value(QStringLiteral("volume")), u"-5%");
    // By default readElementText raises an error on a child element, so markup that slipped
    // through from the sentence would fail here or at the next check.
    EXPECT_EQ(xml.readElementText(), c.spoken);
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  }
}

TEST(EdgeProtocol, LongTextIsCutAtBreaksAndNeverInsideACharacterOrEntity) {
  struct Case {
    QString escaped;
    int max_bytes;
    QStringList pieces;
  };
  // With a limit of 10, "aaaa bbbb" takes 9 bytes and the space at the cut is dropped. With 9, "aa
  // bb\ncc" would fit, yet the cut goes to the earlier newline, which ranks above a space. In
  // "abcdefg&amp;xyz" the tenth byte lies inside the entity, so the piece ends after 7. Empty text
  // gives one empty piece, not an empty list.
  const Case cases[] = {
      {QStringLiteral("short"), 4096, {QStringLiteral("short")}},
      {QString(), 4096, {QString()}},
      {QStringLiteral("aaaa bbbb cccc"), 10, {QStringLiteral("aaaa bbbb"), QStringLiteral("cccc")}},
      {QStringLiteral("aa bb\ncc dd"), 9, {QStringLiteral("aa bb"), QStringLiteral("cc dd")}},
      {QStringLiteral("abcdefg&amp;xyz"),
       10,
       {QStringLiteral("abcdefg"), QStringLiteral("&amp;xyz")}},
      {QStringLiteral("你好世界"), 7, {QStringLiteral("你好"), QStringLiteral("世界")}},
      {QStringLiteral("😀😀"), 5, {QStringLiteral("😀"), QStringLiteral("😀")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escaped.toStdString());
    const QStringList pieces = split_escaped(c.escaped, c.max_bytes);
    EXPECT_EQ(pieces, c.pieces);
    // The limit counts UTF-8 bytes, not QString units: two Chinese characters take 6 of the 7
    // allowed.
    for (const QString& piece : pieces) EXPECT_LE(piece.toUtf8().size(), c.max_bytes);
  }
}

TEST(EdgeProtocol, FramesSplitIntoHeadersAndBody) {
  const auto text = parse_text_message("X-RequestId:abc\r\nPath:turn.start\r\n\r\n{\"a\":1}");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->path(), u"turn.start");
  EXPECT_EQ(text->body, "{\"a\":1}");
  // Without the blank line that ends the headers, a text message is refused.
  EXPECT_FALSE(parse_text_message("Path:turn.start"));

  const QByteArray head = "Content-Type:audio/mpeg\r\nPath:audio\r\n";
  QByteArray frame;
  // A binary frame opens with the header length in two bytes, high byte first. The header here is
  // 37 bytes, so the high byte is zero; the body follows at once, with no blank line between.
  frame.append(char(0)).append(char(head.size())).append(head).append("MP3DATA");
  const auto binary = parse_binary_message(frame);
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->path(), u"audio");
  EXPECT_EQ(binary->headers.value(QStringLiteral("Content-Type")), u"audio/mpeg");
  EXPECT_EQ(binary->body, "MP3DATA");
  EXPECT_FALSE(parse_binary_message(QByteArray(1, '\0')));
  // The size is given by hand because the literal contains a zero byte. The length field says 256
  // while only 10 bytes follow.
  EXPECT_FALSE(parse_binary_message(QByteArray("\x01\x00Path:audio", 12)));  // header past the end
}

TEST(EdgeProtocol, TimestampsUseTheBrowserDateForm) {
  const QDateTime when(QDate(2024, 11, 14), QTime(22, 13, 20), QTimeZone::utc());
  EXPECT_EQ(js_date(when), u"Thu Nov 14 2024 22:13:20 GMT+0000 (Coordinated Universal Time)");
}

TEST(EdgeProtocol, WordBoundariesAreAskedForAndRead) {
  const QDateTime when(QDate(2024, 11, 14), QTime(22, 13, 20), QTimeZone::utc());
  // The second argument swaps the two flags, so one kind of boundary is asked for at a time,
  // sentences by default.
  EXPECT_TRUE(speech_config_message(when).contains(
      uR"("sentenceBoundaryEnabled":"true","wordBoundaryEnabled":"false")"));
  EXPECT_TRUE(speech_config_message(when, true)
                  .contains(uR"("sentenceBoundaryEnabled":"false","wordBoundaryEnabled":"true")"));

  // Only the WordBoundary item may come back; the sentence and session items are passed over
  // without making the message invalid. The word arrives with its ampersand escaped and must be
  // decoded to match the spoken text.
  const auto words = word_boundaries(
      R"({"Metadata":[{"Type":"WordBoundary","Data":{"Offset":1000000,"Duration":3750000,)"
      R"("text":{"Text":"R&amp;D","Length":3,"BoundaryType":"WordBoundary"}}},)"
      R"({"Type":"SentenceBoundary","Data":{"Offset":0,"Duration":9,"text":{"Text":"x"}}},)"
      R"({"Type":"SessionEnd","Data":{"Offset":9000000}}]})");
  ASSERT_TRUE(words);
  ASSERT_EQ(words->size(), 1u);
  EXPECT_EQ(words->front().text, u"R&D");
  EXPECT_EQ(words->front().offset_ticks, 1000000);
  EXPECT_EQ(words->front().duration_ticks, 3750000);
  // One faulty part refuses the whole message: broken JSON, Metadata that is no array, a negative
  // offset, or a word without a duration.
  for (
      const char* bad :
      {"{", R"({"Metadata":{}})",
       R"({"Metadata":[{"Type":"WordBoundary","Data":{"Offset":-5,"Duration":1,"text":{"Text":"a"}}}]})",
       R"({"Metadata":[{"Type":"WordBoundary","Data":{"Offset":5,"text":{"Text":"a"}}}]})"}) {
    EXPECT_FALSE(word_boundaries(bad)) << bad;
  }
}

}  // namespace
}  // namespace vq::edge
