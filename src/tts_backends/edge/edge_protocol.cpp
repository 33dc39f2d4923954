#include "edge_protocol.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace vq::edge {

namespace {

// Seconds from 1601-01-01 (the Windows file-time epoch) to 1970-01-01.
constexpr qint64 kWindowsEpochOffset = 11644473600;
constexpr qint64 kWindowSeconds = 300;

int utf8_length(char32_t c) {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

bool is_refused_control(QChar c) {
  const char16_t u = c.unicode();
  return u <= 0x08 || u == 0x0B || u == 0x0C || (u >= 0x0E && u <= 0x1F);
}

QMap<QString, QString> parse_header_lines(const QByteArray& block) {
  QMap<QString, QString> headers;
  for (const QByteArray& line : block.split('\n')) {
    const QByteArray trimmed = line.endsWith('\r') ? line.chopped(1) : line;
    const qsizetype colon = trimmed.indexOf(':');
    if (colon <= 0) continue;
    headers.insert(QString::fromUtf8(trimmed.left(colon)).trimmed(),
                   QString::fromUtf8(trimmed.mid(colon + 1)).trimmed());
  }
  return headers;
}

}  // namespace

QString sec_ms_gec(qint64 unix_seconds) {
  qint64 t = unix_seconds + kWindowsEpochOffset;
  t -= t % kWindowSeconds;
  const QByteArray hashed = QByteArray::number(t * 10'000'000) + TRUSTED_CLIENT_TOKEN;
  return QString::fromLatin1(
      QCryptographicHash::hash(hashed, QCryptographicHash::Sha256).toHex().toUpper());
}

QString long_voice_name(const QString& voice) {
  static const QRegularExpression short_re(QStringLiteral("^([a-z]{2,})-([A-Z]{2,})-(.+Neural)$"));
  const auto m = short_re.match(voice);
  if (!m.hasMatch()) return voice;
  QString region = m.captured(2);
  QString name = m.captured(3);
  // Regional variants such as "zh-CN-liaoning-XiaobeiNeural" keep the variant in the locale.
  if (const qsizetype dash = name.indexOf(u'-'); dash >= 0) {
    region += u'-' + name.left(dash);
    name = name.mid(dash + 1);
  }
  return QStringLiteral("Microsoft Server Speech Text to Speech Voice (%1-%2, %3)")
      .arg(m.captured(1), region, name);
}

bool is_valid_long_voice(const QString& long_name) {
  static const QRegularExpression re(
      QStringLiteral("^Microsoft Server Speech Text to Speech Voice \\(.+,.+\\)$"));
  return re.match(long_name).hasMatch();
}

bool is_valid_prosody(const QString& text, const QString& unit) {
  static const QRegularExpression number_re(QStringLiteral("^[+-][0-9]+$"));
  return text.endsWith(unit) && number_re.match(text.chopped(unit.size())).hasMatch();
}

QString escape_text(const QString& text) {
  QString out;
  out.reserve(text.size() + text.size() / 8);
  for (const QChar c : text) {
    switch (c.unicode()) {
      case u'&':
        out += QStringLiteral("&amp;");
        break;
      case u'<':
        out += QStringLiteral("&lt;");
        break;
      case u'>':
        out += QStringLiteral("&gt;");
        break;
      case u'"':
        out += QStringLiteral("&quot;");
        break;
      case u'\'':
        out += QStringLiteral("&apos;");
        break;
      default:
        out += is_refused_control(c) ? QChar(u' ') : c;
    }
  }
  return out;
}

QStringList split_escaped(const QString& escaped, int max_bytes) {
  QStringList pieces;
  QString rest = escaped;
  while (rest.toUtf8().size() > max_bytes) {
    // The longest prefix that fits, never ending between the halves of a surrogate pair.
    qsizetype end = 0;
    int bytes = 0;
    while (end < rest.size()) {
      const bool pair =
          rest[end].isHighSurrogate() && end + 1 < rest.size() && rest[end + 1].isLowSurrogate();
      const char32_t c =
          pair ? QChar::surrogateToUcs4(rest[end], rest[end + 1]) : char32_t(rest[end].unicode());
      if (bytes + utf8_length(c) > max_bytes) break;
      bytes += utf8_length(c);
      end += pair ? 2 : 1;
    }
    qsizetype cut = rest.lastIndexOf(u'\n', end - 1);
    if (cut <= 0) cut = rest.lastIndexOf(u' ', end - 1);
    if (cut <= 0) cut = end;
    const qsizetype amp = rest.lastIndexOf(u'&', cut - 1);
    if (amp > 0 && rest.indexOf(u';', amp) >= cut) cut = amp;
    if (cut <= 0) cut = end;
    const QString piece = rest.left(cut).trimmed();
    if (!piece.isEmpty()) pieces.append(piece);
    rest = rest.mid(cut);
  }
  const QString last = rest.trimmed();
  if (!last.isEmpty() || pieces.isEmpty()) pieces.append(last);
  return pieces;
}

QString make_ssml(const QString& long_voice, const QString& rate, const QString& volume,
                  const QString& escaped_text) {
  return QStringLiteral(
             "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='en-US'>"
             "<voice name='%1'><prosody pitch='+0Hz' rate='%2' volume='%3'>%4</prosody></voice>"
             "</speak>")
      .arg(escape_text(long_voice), escape_text(rate), escape_text(volume), escaped_text);
}

QString js_date(const QDateTime& utc) {
  return QLocale::c().toString(utc.toUTC(), QStringLiteral("ddd MMM dd yyyy HH:mm:ss")) +
         QStringLiteral(" GMT+0000 (Coordinated Universal Time)");
}

QString speech_config_message(const QDateTime& utc, bool word_boundaries) {
  return QStringLiteral(
             "X-Timestamp:%1\r\n"
             "Content-Type:application/json; charset=utf-8\r\n"
             "Path:speech.config\r\n\r\n"
             "{\"context\":{\"synthesis\":{\"audio\":{\"metadataoptions\":{"
             "\"sentenceBoundaryEnabled\":\"%2\",\"wordBoundaryEnabled\":\"%3\"},"
             "\"outputFormat\":\"audio-24khz-48kbitrate-mono-mp3\"}}}}\r\n")
      .arg(js_date(utc), word_boundaries ? QStringLiteral("false") : QStringLiteral("true"),
           word_boundaries ? QStringLiteral("true") : QStringLiteral("false"));
}

QString ssml_message(const QString& request_id, const QDateTime& utc, const QString& ssml) {
  // The "Z" after the date copies what the browser sends.
  return QStringLiteral(
             "X-RequestId:%1\r\n"
             "Content-Type:application/ssml+xml\r\n"
             "X-Timestamp:%2Z\r\n"
             "Path:ssml\r\n\r\n")
             .arg(request_id, js_date(utc)) +
         ssml;
}

std::optional<Message> parse_text_message(const QByteArray& frame) {
  const qsizetype split = frame.indexOf("\r\n\r\n");
  if (split < 0) return std::nullopt;
  return Message{parse_header_lines(frame.left(split)), frame.mid(split + 4)};
}

std::optional<Message> parse_binary_message(const QByteArray& frame) {
  if (frame.size() < 2) return std::nullopt;
  const int header_length =
      (static_cast<unsigned char>(frame[0]) << 8) | static_cast<unsigned char>(frame[1]);
  if (2 + header_length > frame.size()) return std::nullopt;
  return Message{parse_header_lines(frame.mid(2, header_length)), frame.mid(2 + header_length)};
}

std::optional<std::vector<WordBoundary>> word_boundaries(const QByteArray& body) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonValue list = document.object().value(QStringLiteral("Metadata"));
  if (!list.isArray()) return std::nullopt;
  // Ticks beyond this (some 11 days) are no offset within one turn.
  constexpr double kMaxTicks = 1e16;
  const auto ticks = [](const QJsonValue& v) -> std::optional<qint64> {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    if (!(d >= 0 && d <= kMaxTicks)) return std::nullopt;
    return static_cast<qint64>(d);
  };
  std::vector<WordBoundary> words;
  for (const QJsonValue& item : list.toArray()) {
    const QJsonObject entry = item.toObject();
    if (entry.value(QStringLiteral("Type")).toString() != u"WordBoundary") continue;
    const QJsonObject data = entry.value(QStringLiteral("Data")).toObject();
    const auto offset = ticks(data.value(QStringLiteral("Offset")));
    const auto duration = ticks(data.value(QStringLiteral("Duration")));
    const QJsonValue text =
        data.value(QStringLiteral("text")).toObject().value(QStringLiteral("Text"));
    if (!offset || !duration || !text.isString()) return std::nullopt;
    QXmlStreamReader xml(QStringLiteral("<w>%1</w>").arg(text.toString()));
    QString unescaped;
    if (xml.readNextStartElement()) unescaped = xml.readElementText();
    words.push_back({xml.hasError() ? text.toString() : unescaped, *offset, *duration});
  }
  return words;
}

}  // namespace vq::edge
