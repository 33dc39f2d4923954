#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// The read-aloud service's wire format: connection token, message framing and SSML.
namespace vq::edge {

inline constexpr char TRUSTED_CLIENT_TOKEN[] = "6A5AA1D4EAFF4E9FB37E23D68491D6F4";
inline constexpr char GEC_VERSION[] = "1-143.0.3650.75";
inline constexpr char ORIGIN[] = "chrome-extension://jdiccldimpdaibmpdkjnbmckianbfold";
inline constexpr char USER_AGENT[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/143.0.0.0 Safari/537.36 Edg/143.0.0.0";
// The escaped text of one request stays below this many UTF-8 bytes; longer text goes out in
// several requests whose audio is joined.
inline constexpr int MAX_SSML_TEXT_BYTES = 4096;

// The time-based connection token: SHA-256 over the 5-minute window (in 100 ns ticks since
// 1601) followed by the client token, as upper-case hex.
QString sec_ms_gec(qint64 unix_seconds);

// "zh-CN-XiaoxiaoNeural" -> "Microsoft Server Speech Text to Speech Voice (zh-CN, XiaoxiaoNeural)";
// other text is returned unchanged.
QString long_voice_name(const QString& voice);
bool is_valid_long_voice(const QString& long_name);
// "+10%", "-5%": a mandatory sign, a whole number and `unit`.
bool is_valid_prosody(const QString& text, const QString& unit);

// The text made safe for the service: control characters it refuses become blanks, and the
// XML specials (& < > " ') become entities.
QString escape_text(const QString& text);
// Cuts escaped text into pieces of at most `max_bytes` UTF-8 bytes, preferring a line break,
// then a blank, and never cutting inside a character or an entity.
QStringList split_escaped(const QString& escaped, int max_bytes = MAX_SSML_TEXT_BYTES);

QString make_ssml(const QString& long_voice, const QString& rate, const QString& volume,
                  const QString& escaped_text);

// "Thu Nov 14 2024 22:13:20 GMT+0000 (Coordinated Universal Time)"
QString js_date(const QDateTime& utc);
// The audio format and the boundaries wanted: sentence boundaries (the browser's default), or
// word boundaries when `word_boundaries`.
QString speech_config_message(const QDateTime& utc, bool word_boundaries = false);
QString ssml_message(const QString& request_id, const QDateTime& utc, const QString& ssml);

// A message from the service: its header lines and its body.
struct Message {
  QMap<QString, QString> headers;
  QByteArray body;
  QString path() const { return headers.value(QStringLiteral("Path")); }
};
// Text frames: header lines, an empty line, the body. No value when the frame has no header
// block.
std::optional<Message> parse_text_message(const QByteArray& frame);
// Binary frames: a big-endian 16-bit header length, the header lines, the audio bytes. No value
// when the length does not fit the frame.
std::optional<Message> parse_binary_message(const QByteArray& frame);

// One WordBoundary of an audio.metadata message: the word (XML entities undone) and its offset
// and duration in the service's 100-nanosecond ticks from the start of the turn's audio.
struct WordBoundary {
  QString text;
  qint64 offset_ticks = 0;
  qint64 duration_ticks = 0;
};
// The WordBoundary entries of an audio.metadata body, in order; other types (SentenceBoundary,
// SessionEnd, ...) are passed over. No value when the body is not the expected JSON or a word
// boundary lacks a readable offset, duration or text.
std::optional<std::vector<WordBoundary>> word_boundaries(const QByteArray& body);

}  // namespace vq::edge
