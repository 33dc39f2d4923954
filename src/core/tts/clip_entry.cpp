/*
 * Packs a request's audio and its word timings into one byte string for the cache, and unpacks it
 * again. With words, the layout is the magic, a big-endian 32-bit block length, a CBOR array of
 * words, then the audio; without words it is the audio alone. The reader tells the two apart by
 * the magic, so both functions must change together.
 */
#include "tts/clip_entry.h"

#include <QCborArray>
#include <QCborValue>
#include <QtEndian>

namespace vq {

namespace {

// No audio format starts this way (MP3 frames start with 0xFF, ID3 tags with "ID3", WAV with
// "RIFF"), so an entry with words never passes for bare audio.
constexpr char kMagic[] = "VQWORDS1";
// Leaves out the literal's closing NUL: the magic takes 8 bytes and the header, with its 4-byte
// length, 12.
constexpr qsizetype kMagicSize = sizeof kMagic - 1;
constexpr qsizetype kHeaderSize = kMagicSize + 4;

}  // namespace

QByteArray clip_entry_bytes(const QByteArray& audio, const ServiceWords& words) {
  if (words.empty()) return audio;
  QCborArray list;
  for (const ServiceWord& w : words) {
    // read_clip_entry takes these five fields by position, so their order is part of the stored
    // format.
    list.append(
        QCborArray{w.text, qint64(w.start_ms), qint64(w.end_ms), qint64(w.begin), qint64(w.end)});
  }
  const QByteArray block = QCborValue(list).toCbor();
  QByteArray bytes;
  bytes.reserve(kHeaderSize + block.size() + audio.size());
  bytes.append(kMagic, kMagicSize);
  const quint32 length = qToBigEndian(static_cast<quint32>(block.size()));
  bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
  bytes.append(block);
  bytes.append(audio);
  return bytes;
}

std::optional<ClipEntry> read_clip_entry(const QByteArray& bytes) {
  if (!bytes.startsWith(QByteArrayView(kMagic, kMagicSize))) return ClipEntry{bytes, {}};
  if (bytes.size() < kHeaderSize) return std::nullopt;
  const quint32 length = qFromBigEndian<quint32>(bytes.constData() + kMagicSize);
  // The size check above keeps the subtraction from going negative. In a 100-byte entry 88 bytes
  // follow the header, so a length of 89 is refused.
  if (length > static_cast<quint64>(bytes.size() - kHeaderSize)) return std::nullopt;
  QCborParserError error;
  const QCborValue value = QCborValue::fromCbor(bytes.mid(kHeaderSize, length), &error);
  if (error.error != QCborError::NoError || !value.isArray()) return std::nullopt;
  ClipEntry entry;
  entry.audio = bytes.mid(kHeaderSize + length);
  for (const QCborValue& item : value.toArray()) {
    const QCborArray fields = item.toArray();
    // An item that is not an array converts to an empty one and is refused here too.
    if (fields.size() != 5 || !fields[0].isString()) return std::nullopt;
    for (qsizetype i = 1; i < 5; ++i) {
      if (!fields[i].isInteger()) return std::nullopt;
    }
    entry.words.push_back({fields[0].toString(), fields[1].toInteger(), fields[2].toInteger(),
                           fields[3].toInteger(), fields[4].toInteger()});
  }
  return entry;
}

}  // namespace vq
