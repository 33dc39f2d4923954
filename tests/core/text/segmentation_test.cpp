#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>
#include <functional>
#include <string>

#include "support/test_util.h"
#include "text/segmentation.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

// Sentences of a file holding `bytes`.
QStringList sentences_of(const QByteArray& bytes, int max_chars) {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"input.txt"_s);
  test::write_file(path, bytes);
  return sentences_from_txt(path, max_chars);
}

struct LineCase {
  QString line;
  int max_chars;
  QStringList expected;
};

TEST(SentencesFromTxt, WorkedExamples) {
  const QList<LineCase> cases = {
      {u"今天天气很好，我们去公园散步吧！你觉得怎么样？"_s,
       30,
       {u"今天天气很好，我们去公园散步吧！你觉得怎么样？"_s}},
      {u"今天天气很好，我们去公园散步吧！你觉得怎么样？"_s,
       10,
       {u"今天天气很好，"_s, u"我们去公园散步吧！"_s, u"你觉得怎么样？"_s}},
      {u"一二三四五六七八九十甲乙丙，好的。"_s,
       10,
       {u"一二三四五六七八九十"_s, u"甲乙丙"_s, u"好的。"_s}},
      {u"好！？真的吗……是的"_s, 5, {u"好！"_s, u"真的吗……"_s, u"是的"_s}},
      {u"Hello, world. This is fine!"_s, 10, {u"Hello,"_s, u"world."_s, u"This is"_s, u"fine"_s}},
      {u"abcdefg hijklmnop"_s, 10, {u"abcdefg"_s, u"hijklmnop"_s}},
      {u"aaaa bbbbbb cccc"_s, 10, {u"aaaa bbbbb"_s, u"b cccc"_s}},
      {u"abcdefghijk"_s, 10, {u"abcdefghij"_s, u"k"_s}},
      {u"A.B.C.D.E.F"_s, 5, {u"A."_s, u"B."_s, u"C."_s, u"D."_s, u"E."_s, u"F"_s}},
      {u"The value is 3.14 and that is it"_s,
       12,
       {u"The value"_s, u"is 3"_s, u"14 and that"_s, u"is it"_s}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line.toStdString() + " / " + std::to_string(c.max_chars));
    EXPECT_EQ(sentences_of(c.line.toUtf8(), c.max_chars), c.expected);
  }
}

TEST(SentencesFromTxt, EdgeCases) {
  const QString supplementary = u"\U00020000"_s;  // one code point, two UTF-16 units
  const QList<LineCase> cases = {
      // A line of exactly max_chars stays whole whatever marks it holds; one more is cut.
      {u"一二三四五，六七八九"_s, 10, {u"一二三四五，六七八九"_s}},
      {u"一二三四五，六七八九十"_s, 10, {u"一二三四五，"_s, u"六七八九十"_s}},
      // Marks, symbols and blank lines yield nothing; underscores and circled digits count.
      {u"……\n——\n，。！？\n\n \t \n《》「」"_s, 10, {}},
      {u"___\n①\n……"_s, 10, {u"___"_s, u"①"_s}},
      {QString(), 10, {}},
      {u"\u3000\u3000你好，世界\u3000"_s, 10, {u"你好，世界"_s}},
      // The white-space set of the rules, not the platform's: U+200B and U+FEFF are kept.
      {u"\u00a0\u1680\u2000\u200a\u202f\u205f\u001f内容\u0020\t"_s, 10, {u"内容"_s}},
      {u"\u200b内容\ufeff"_s, 10, {u"\u200b内容\ufeff"_s}},
      // Every line boundary of the rules; CR LF is one boundary and U+001F is none (a control
      // character, dropped).
      {u"a\r\nb\rc\vd\fe\u001cf\u001dg\u001eh\u0085i\u2028j\u2029k\n\nl\u001fm"_s,
       10,
       {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s, u"g"_s, u"h"_s, u"i"_s, u"j"_s, u"k"_s,
        u"lm"_s}},
      // Lengths are code points, not UTF-16 units.
      {supplementary.repeated(5), 5, {supplementary.repeated(5)}},
      {supplementary.repeated(6), 5, {supplementary.repeated(5), supplementary}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line.toStdString() + " / " + std::to_string(c.max_chars));
    EXPECT_EQ(sentences_of(c.line.toUtf8(), c.max_chars), c.expected);
  }
}

TEST(SentencesFromTxt, BlankCountsOnlyFromSixtyPercentOfTheWindow) {
  const auto line = [](int a_count) -> QString {
    return QString(a_count, u'a') + u' ' + QString(200, u'b');
  };
  EXPECT_EQ(sentences_of(line(240).toUtf8(), 400),
            (QStringList{QString(240, u'a'), QString(200, u'b')}));
  EXPECT_EQ(sentences_of(line(239).toUtf8(), 400),
            (QStringList{QString(239, u'a') + u' ' + QString(160, u'b'), QString(40, u'b')}));
}

TEST(SentencesFromTxt, ByteOrderMarkAndControlCharactersAreDropped) {
  const struct {
    QByteArray bytes;
    QStringList expected;
  } cases[] = {
      {"\xEF\xBB\xBF" + u"第一行\n第二行"_s.toUtf8(), {u"第一行"_s, u"第二行"_s}},
      // Only tab stays among the control characters that do not end a line, C1 ones included.
      {QByteArray("\x01\xe5\x86\x85\x00\xe5\xae\xb9\x07\n\x1b[0ma\tb\x7f", 18) +
           u"\u0080c\u009f"_s.toUtf8(),
       {u"内容"_s, u"[0ma\tbc"_s}},
      // A mark inside the text is a zero-width no-break space and stays.
      {u"甲\ufeff乙"_s.toUtf8(), {u"甲\ufeff乙"_s}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sentences_of(c.bytes, 400), c.expected) << c.bytes.toHex().toStdString();
  }
}

TEST(SentencesFromTxt, GbkFileGivesSameSentencesAsUtf8) {
  const QString text = u"今天天气很好，我们去公园散步吧！\n你觉得怎么样？"_s;
  const QByteArray gbk = QByteArray::fromHex(
      "bdf1ccecccecc6f8badcbac3a3acced2c3c7c8a5b9abd4b0c9a2b2bdb0c9a3a10ac4e3bef5b5c3d4f5c3b4d1f9a3"
      "bf");
  for (int max_chars : {400, 10}) {
    SCOPED_TRACE(max_chars);
    const QStringList from_utf8 = sentences_of(text.toUtf8(), max_chars);
    EXPECT_EQ(sentences_of(gbk, max_chars), from_utf8);
    EXPECT_FALSE(from_utf8.isEmpty());
  }
}

TEST(DecodeText, ByteOrderMarkThenUtf8ThenGb18030AndNeverSilently) {
  const QString all = u"你好\U00020000\U0001F600"_s;  // 𠀀 and 😀 lie beyond U+FFFF
  QByteArray long_utf8 = u"一句话 and words. "_s.repeated(40).toUtf8();
  long_utf8[13] = '\xFF';  // in place of a letter
  const struct {
    const char* name;
    QByteArray bytes;
    QString text;
    QString encoding;
    QString note;  // a part of the one note, if any
  } cases[] = {
      {"UTF-8 mark", "\xEF\xBB\xBF" + all.toUtf8(), all, u"UTF-8"_s, {}},
      {"UTF-16LE mark",
       QByteArray::fromHex("fffe604f7d5940d800dc3dd800de"),
       all,
       u"UTF-16LE"_s,
       {}},
      {"UTF-16BE mark",
       QByteArray::fromHex("feff4f60597dd840dc00d83dde00"),
       all,
       u"UTF-16BE"_s,
       {}},
      {"UTF-32LE mark",
       QByteArray::fromHex("fffe0000604f00007d5900000000020000f60100"),
       all,
       u"UTF-32LE"_s,
       {}},
      {"UTF-16LE unmarked", QByteArray::fromHex("480069002e000a00"), u"Hi.\n"_s, u"UTF-16LE"_s, {}},
      {"UTF-8", all.toUtf8(), all, u"UTF-8"_s, {}},
      {"GB18030", QByteArray::fromHex("c4e3bac3953282369439fc36"), all, u"GB18030"_s, {}},
      {"UTF-8 cut in its last character", all.toUtf8() + "\xE5\xA5", all, u"UTF-8"_s,
       u"末尾有一个不完整的字符（2 个字节）"_s},
      {"UTF-8 with one bad byte", long_utf8, QString::fromUtf8(long_utf8), u"UTF-8"_s,
       u"有 1 处无法解码的字节"_s},
      {"empty", QByteArray(), QString(), u"UTF-8"_s, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedText decoded = decode_text(c.bytes, u"a.txt"_s);
    EXPECT_EQ(decoded.text, c.text);
    EXPECT_EQ(decoded.encoding, c.encoding);
    if (c.note.isEmpty()) {
      EXPECT_TRUE(decoded.notes.isEmpty()) << decoded.notes.join(u'|').toStdString();
    } else {
      ASSERT_EQ(decoded.notes.size(), 1);
      EXPECT_TRUE(decoded.notes.first().contains(c.note)) << decoded.notes.first().toStdString();
    }
  }
  // Bytes that are no text in any of them are refused with the name and where it went wrong.
  QByteArray noise(4096, '\0');
  quint32 state = 12345;
  for (char& byte : noise) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>((state >> 16) | 0x80);
  }
  try {
    decode_text(noise, u"noise.txt"_s);
    ADD_FAILURE() << "noise was read";
  } catch (const InputRefusedError& e) {
    EXPECT_TRUE(e.message().startsWith(u"文件 noise.txt 不是可识别的文本"_s))
        << e.message().toStdString();
    EXPECT_TRUE(e.message().contains(u"第 "_s)) << e.message().toStdString();
  }
}

TEST(SentencesFromTxt, UnreadableFileNamesTheFile) {
  QTemporaryDir dir;
  for (const QString& path : {dir.filePath(u"missing.txt"_s), dir.path()}) {
    SCOPED_TRACE(path.toStdString());
    try {
      sentences_from_txt(path);
      ADD_FAILURE() << "no error";
    } catch (const TextError& e) {
      EXPECT_TRUE(e.message().contains(path)) << e.message().toStdString();
    }
  }
}

TEST(Segmentation, MaxCharsBelowOneIsRefused) {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"input.txt"_s);
  test::write_file(path, "abc def ghi");
  const std::function<void(int)> calls[] = {
      [&](int m) { sentences_from_txt(path, m); },
      [](int m) { _split_long_line(u"abc, def"_s, m); },
      [](int m) { _chunk_by_length(u"abc def"_s, m); },
  };
  for (int max_chars : {0, -1}) {
    for (const auto& call : calls) {
      SCOPED_TRACE(max_chars);
      EXPECT_THROW(call(max_chars), TextError);
    }
  }
}

TEST(ChunkByLength, CutsAtLateBlankOrHard) {
  const struct {
    QString s;
    int max_chars;
    QStringList expected;
  } cases[] = {
      // 0.6 × 7 = 4.2: a blank at 4 is too early, one at 5 is late enough.
      {u"abcd efghij"_s, 7, {u"abcd ef"_s, u"ghij"_s}},
      {u"abcde fghij"_s, 7, {u"abcde"_s, u"fghij"_s}},
      // Only U+0020 counts as a blank.
      {u"abcde\u3000fghij"_s, 7, {u"abcde\u3000f"_s, u"ghij"_s}},
      // A window of blanks comes out empty; the last window is never shortened.
      {u"abcdefgh       x"_s, 5, {u"abcde"_s, u"fgh"_s, QString(), u"x"_s}},
      {u"abcdefgh i"_s, 5, {u"abcde"_s, u"fgh i"_s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s.toStdString());
    EXPECT_EQ(_chunk_by_length(c.s, c.max_chars), c.expected);
  }
}

TEST(IsTrivial, LettersNumbersAndUnderscoreCount) {
  const struct {
    QString s;
    bool trivial;
  } cases[] = {
      {QString(), true},
      {u"……"_s, true},
      {u"——"_s, true},
      {u"，"_s, true},
      {u" \u3000\ufeff"_s, true},
      {u"①"_s, false},
      {u"_"_s, false},
      {u"中"_s, false},
      {u"x"_s, false},
      {u"٣"_s, false},
      {u"\U00020000"_s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s.toStdString());
    EXPECT_EQ(_is_trivial(c.s), c.trivial);
  }
}

}  // namespace
}  // namespace vq
