/*
 * Checks how a font's family name is read, from installed files and from small fonts assembled in
 * memory. Records pass through name_table() into a name table, which sfnt() places behind a
 * two-entry table directory and collection() wraps as a one-font ttc. The damage test then patches
 * single fields or cuts the bytes of a readable font and expects no name, so its offsets depend on
 * the exact layout the builders write.
 */
#include <gtest/gtest.h>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include "support/test_util.h"
#include "video/font_name.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

struct NameRecord {
  quint16 platform, encoding, language, name_id;
  QByteArray text;  // already in the record's encoding
};

// The high byte goes first whatever the host's byte order: U+6587 becomes 65 87. Characters beyond
// the basic plane go out as their two surrogate units.
QByteArray utf16be(const QString& s) {
  QByteArray out;
  for (const QChar c : s) {
    out.append(char(c.unicode() >> 8));
    out.append(char(c.unicode() & 0xFF));
  }
  return out;
}

// Only the low 16 bits are kept, so counts, lengths and offsets passed in must stay below 65536.
void put16(QByteArray& out, quint32 v) {
  out.append(char(v >> 8 & 0xFF));
  out.append(char(v & 0xFF));
}

void put32(QByteArray& out, quint32 v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}

QByteArray name_table(const QList<NameRecord>& records) {
  QByteArray table, strings;
  put16(table, 0);
  put16(table, records.size());
  // String storage begins after the 6-byte header and the 12-byte records: at 18 for one record,
  // at 42 for three.
  put16(table, 6 + 12 * records.size());
  for (const NameRecord& r : records) {
    for (quint32 v : {r.platform, r.encoding, r.language, r.name_id}) put16(table, v);
    put16(table, r.text.size());
    // A string's offset counts from the start of the storage, so it is the length gathered so far
    // and must be written before the text is appended.
    put16(table, strings.size());
    strings += r.text;
  }
  return table + strings;
}

// A font file holding nothing but a name table, behind one or two other tables.
QByteArray sfnt(const QByteArray& name, quint32 base = 0) {
  QByteArray out;
  put32(out, 0x00010000);
  put16(out, 2);
  put16(out, 0), put16(out, 0), put16(out, 0);
  // Directory offsets count from the start of the file, not of the font, so a font inside a
  // collection has to add its own position: the data starts at 44 for base 0 and at 60 for base
  // 16.
  const quint32 data = base + 12 + 2 * 16;
  put32(out, 0x68656164), put32(out, 0), put32(out, data), put32(out, 4);  // "head"
  put32(out, 0x6E616D65), put32(out, 0), put32(out, data + 4), put32(out, name.size());
  // The four zero bytes are the content of the first table, which puts the name table at data + 4.
  return out + "\0\0\0\0"_ba + name;
}

QByteArray collection(const QByteArray& name) {
  QByteArray out = "ttcf"_ba;
  // Version, font count and the offset of the one font. With the tag they fill 16 bytes, so the
  // font begins at 16 and sfnt() gets the same number as its base.
  put32(out, 0x00010000), put32(out, 1), put32(out, 16);
  return out + sfnt(name, 16);
}

NameRecord win(quint16 id, const QString& s, quint16 language = 0x0409) {
  return {3, 1, language, id, utf16be(s)};
}

// Macintosh records hold single-byte text, so the bytes go in unconverted; language 0 is English
// on this platform, unlike 0x0409 on Windows.
NameRecord mac(quint16 id, const QByteArray& s, quint16 language = 0) {
  return {1, 0, language, id, s};
}

TEST(FontFamilyName, InstalledFonts) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", "WenQuanYi Zen Hei"},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "DejaVu Sans"},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf", "DejaVu Serif"},
  };
  for (const auto& [path, family] : cases) {
    if (!QFileInfo::exists(QString::fromUtf8(path))) {
      // A missing font fails the test but does not end it, so the other fonts are still compared.
      ADD_FAILURE() << path << " missing; scripts/bootstrap installs its package";
      continue;
    }
    EXPECT_EQ(font_family_name(QString::fromUtf8(path)), QString::fromUtf8(family)) << path;
  }
}

TEST(FontFamilyName, RecordPreference) {
  const struct {
    const char* what;
    QList<NameRecord> records;
    std::optional<QString> expected;
  } cases[] = {
      {"typographic family over family", {win(1, u"Plain"_s), win(16, u"Typo"_s)}, u"Typo"_s},
      {"English Windows record over another language",
       {win(1, u"文泉驿"_s, 0x0804), win(1, u"English"_s), win(1, u"Français"_s, 0x040C)},
       u"English"_s},
      {"any Windows record over a Macintosh one",
       {mac(1, "Mac"), win(1, u"中文名"_s, 0x0804)},
       u"中文名"_s},
      {"Macintosh English over other Macintosh languages",
       {mac(1, "Other", 11), mac(1, "Roman")},
       u"Roman"_s},
      {"a Macintosh name beyond ASCII is not guessed", {mac(1, "Caf\x8E")}, std::nullopt},
      {"legacy Windows code pages are skipped",
       {{3, 3, 0x0804, 1, "\xCE\xC4"_ba}, mac(1, "Fallback")},
       u"Fallback"_s},
      {"family id wins over a better platform",
       {win(1, u"Windows"_s), mac(16, "Mac typographic")},
       u"Mac typographic"_s},
      {"blank names count as absent", {win(16, u"  "_s), win(1, u" Name "_s)}, u"Name"_s},
      {"odd UTF-16 length is unreadable",
       {{3, 1, 0x0409, 1, "\0A\0"_ba}, mac(1, "Backup")},
       u"Backup"_s},
      {"no family record", {win(4, u"Full name"_s), win(6, u"PostScript"_s)}, std::nullopt},
  };
  for (const auto& c : cases) {
    const QByteArray table = name_table(c.records);
    EXPECT_EQ(font_family_name_from_bytes(sfnt(table)), c.expected) << c.what;
    EXPECT_EQ(font_family_name_from_bytes(collection(table)), c.expected) << c.what << " (ttc)";
  }
}

// Overwrites the 32-bit value at `at` in a copy of `data`.
QByteArray with32(QByteArray data, qsizetype at, quint32 value) {
  // data() detaches the by-value copy, so the caller's font stays intact for the next case. The
  // position is not checked: four bytes must exist from there on.
  qToBigEndian(value, data.data() + at);
  return data;
}

QByteArray with16(QByteArray data, qsizetype at, quint16 value) {
  qToBigEndian(value, data.data() + at);
  return data;
}

TEST(FontFamilyName, DamagedDataIsNeverReadOutOfRange) {
  const QByteArray good = sfnt(name_table({win(1, u"Good"_s)}));
  // Shows that the undamaged font is readable, so a missing name below comes from the damage and
  // not from the builders.
  ASSERT_EQ(font_family_name_from_bytes(good), u"Good"_s);
  // The name table starts at 48. Its directory entry is the second one, at 28, with the table's
  // offset at 28 + 8 and its length at 28 + 12.
  const qsizetype name_at = 12 + 2 * 16 + 4;
  const qsizetype name_record = 12 + 16;
  const QByteArray ttc = collection(name_table({win(1, u"Good"_s)}));

  const std::pair<const char*, QByteArray> cases[] = {
      {"empty", {}},
      {"garbage", QByteArray(4096, '\xA7')},
      {"text file", "family=Good\n"_ba},
      {"table count past the end", with16(good, 4, 0xFFFF)},
      {"name table offset past the end", with32(good, name_record + 8, 0xFFFFFFF0)},
      {"name table length past the end", with32(good, name_record + 12, 0xFFFFFFFF)},
      {"record count past the table", with16(good, name_at + 2, 0xFFFF)},
      {"string storage past the table", with16(good, name_at + 4, 0xFFFF)},
      {"string offset past the table", with16(good, name_at + 6 + 10, 0xFFF0)},
      {"string length past the table", with16(good, name_at + 6 + 8, 0xFFFF)},
      {"collection without fonts", with32(ttc, 8, 0)},
      {"collection offset past the end", with32(ttc, 12, 0xFFFFFFFF)},
      {"collection pointing at itself", with32(ttc, 12, 0)},
  };
  for (const auto& [what, bytes] : cases) {
    EXPECT_EQ(font_family_name_from_bytes(bytes), std::nullopt) << what;
  }
  // Every cut short of the name's last byte loses the name, and none reads past the cut: the
  // bytes are copied so that a read beyond them leaves the buffer.
  for (qsizetype length = 0; length < good.size(); ++length) {
    const QByteArray cut(good.constData(), length);
    EXPECT_EQ(font_family_name_from_bytes(cut), std::nullopt) << length;
  }
}

TEST(FontFamilyName, FilesThatAreNoFont) {
  QTemporaryDir dir;
  test::write_file(dir.filePath(u"empty.ttf"_s), {});
  test::write_file(dir.filePath(u"cut.ttc"_s),
                   test::read_file(u"/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"_s).left(64));
  // The last name resolves to the temporary folder itself, a path that exists without being a
  // file.
  for (const QString& name : {u"missing.ttf"_s, u"empty.ttf"_s, u"cut.ttc"_s, u"."_s}) {
    EXPECT_EQ(font_family_name(dir.filePath(name)), std::nullopt) << name.toStdString();
  }
}

}  // namespace
}  // namespace vq
