#include "video/font_name.h"

#include <QFile>
#include <array>
#include <cstdint>

namespace vq {

namespace {

// Big-endian reads that refuse to look past the end of the data; every offset in a font file is
// outside input, so each read is checked against the real size in 64-bit arithmetic.
class Reader {
 public:
  Reader(const uchar* data, quint64 size) : data_(data), size_(size) {}

  bool has(quint64 at, quint64 count) const { return at <= size_ && count <= size_ - at; }
  std::optional<quint32> u16(quint64 at) const {
    if (!has(at, 2)) return std::nullopt;
    return quint32(data_[at]) << 8 | data_[at + 1];
  }
  std::optional<quint32> u32(quint64 at) const {
    if (!has(at, 4)) return std::nullopt;
    return quint32(data_[at]) << 24 | quint32(data_[at + 1]) << 16 | quint32(data_[at + 2]) << 8 |
           data_[at + 3];
  }
  const uchar* bytes(quint64 at) const { return data_ + at; }

 private:
  const uchar* data_;
  quint64 size_;
};

constexpr quint32 tag(const char (&t)[5]) {
  return quint32(uchar(t[0])) << 24 | quint32(uchar(t[1])) << 16 | quint32(uchar(t[2])) << 8 |
         uchar(t[3]);
}

constexpr quint32 kPlatformMac = 1;
constexpr quint32 kPlatformWindows = 3;
constexpr quint32 kMacRoman = 0;
constexpr quint32 kMacEnglish = 0;
constexpr quint32 kWindowsEnglishUs = 0x0409;
constexpr std::array<quint32, 2> kFamilyIds = {16, 1};  // typographic family, then family

// Where the `name` table lies, as offset and length inside the file.
std::optional<std::pair<quint64, quint64>> find_name_table(const Reader& r) {
  const auto version = r.u32(0);
  if (!version) return std::nullopt;
  quint64 font = 0;
  if (*version == tag("ttcf")) {
    const auto count = r.u32(8);
    const auto first = r.u32(12);
    if (!count || *count == 0 || !first) return std::nullopt;
    font = *first;
  }
  const auto sfnt = r.u32(font);
  if (!sfnt || (*sfnt != 0x00010000 && *sfnt != tag("OTTO") && *sfnt != tag("true") &&
                *sfnt != tag("typ1"))) {
    return std::nullopt;
  }
  const auto tables = r.u16(font + 4);
  // A directory or record list longer than its data marks a damaged file, even where the
  // wanted entry would come before the cut.
  if (!tables || !r.has(font + 12, quint64(*tables) * 16)) return std::nullopt;
  for (quint32 i = 0; i < *tables; ++i) {
    const quint64 record = font + 12 + quint64(i) * 16;
    const auto table_tag = r.u32(record);
    const auto offset = r.u32(record + 8);
    const auto length = r.u32(record + 12);
    if (!table_tag || !offset || !length) return std::nullopt;
    if (*table_tag != tag("name")) continue;
    if (!r.has(*offset, *length)) return std::nullopt;
    return std::pair<quint64, quint64>(*offset, *length);
  }
  return std::nullopt;
}

// Lower is better; nothing for records whose text this reader cannot decode.
std::optional<int> record_rank(quint32 platform, quint32 encoding, quint32 language) {
  if (platform == kPlatformWindows) {
    // Symbol, BMP and full-repertoire records are UTF-16BE; the others are legacy code pages.
    if (encoding != 0 && encoding != 1 && encoding != 10) return std::nullopt;
    return language == kWindowsEnglishUs ? 0 : 1;
  }
  if (platform == kPlatformMac && encoding == kMacRoman) return language == kMacEnglish ? 2 : 3;
  return std::nullopt;
}

std::optional<QString> decode(const uchar* text, quint32 length, quint32 platform) {
  QString name;
  if (platform == kPlatformWindows) {
    if (length % 2 != 0) return std::nullopt;
    name.reserve(length / 2);
    for (quint32 i = 0; i < length; i += 2)
      name.append(QChar(char16_t(text[i] << 8 | text[i + 1])));
  } else {
    // Mac Roman agrees with ASCII below 0x80; a name using its upper half is left unread
    // rather than guessed.
    for (quint32 i = 0; i < length; ++i) {
      if (text[i] >= 0x80) return std::nullopt;
      name.append(QLatin1Char(char(text[i])));
    }
  }
  name = name.trimmed();
  if (name.isEmpty()) return std::nullopt;
  return name;
}

std::optional<QString> read_family(const Reader& r, quint64 table, quint64 table_length) {
  const Reader t(r.bytes(table), table_length);
  const auto count = t.u16(2);
  const auto storage = t.u16(4);
  if (!count || !storage || !t.has(6, quint64(*count) * 12)) return std::nullopt;
  for (const quint32 wanted : kFamilyIds) {
    std::optional<QString> best;
    int best_rank = 0;
    for (quint32 i = 0; i < *count; ++i) {
      const quint64 record = 6 + quint64(i) * 12;
      const quint32 platform = *t.u16(record);
      const quint32 encoding = *t.u16(record + 2);
      const quint32 language = *t.u16(record + 4);
      const quint32 name_id = *t.u16(record + 6);
      const quint32 length = *t.u16(record + 8);
      const quint32 offset = *t.u16(record + 10);
      if (name_id != wanted) continue;
      const auto rank = record_rank(platform, encoding, language);
      if (!rank || (best && *rank >= best_rank)) continue;
      const quint64 at = quint64(*storage) + offset;
      if (!t.has(at, length)) continue;
      if (auto name = decode(t.bytes(at), length, platform)) {
        best = std::move(name);
        best_rank = *rank;
      }
    }
    if (best) return best;
  }
  return std::nullopt;
}

}  // namespace

std::optional<QString> font_family_name_from_bytes(const QByteArray& data) {
  const Reader r(reinterpret_cast<const uchar*>(data.constData()), quint64(data.size()));
  const auto table = find_name_table(r);
  if (!table) return std::nullopt;
  return read_family(r, table->first, table->second);
}

std::optional<QString> font_family_name(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const qint64 size = file.size();
  if (size <= 0) return std::nullopt;
  // A mapping leaves the glyph data of a large CJK font unread; the name table is small.
  if (uchar* mapped = file.map(0, size)) {
    const QByteArray view = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), size);
    return font_family_name_from_bytes(view);
  }
  return font_family_name_from_bytes(file.readAll());
}

}  // namespace vq
