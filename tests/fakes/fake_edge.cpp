/*
 * Plays the server side of a read-aloud WebSocket session: it vets the upgrade, reads framed text
 * messages and answers an SSML request with framed JSON and audio. on_client keeps two flags per
 * connection, which speech.config sets and a later ssml message uses. on_ssml parses the request,
 * gets audio and a matching reading from answer_for, and lets mode decide how far the exchange
 * goes. What a client gets wrong is appended to problems, where a test can read it.
 */
#include "fake_edge.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <memory>

namespace vq::fake {

namespace {

const QString kToken = QStringLiteral("6A5AA1D4EAFF4E9FB37E23D68491D6F4");

struct TextFrame {
  QMap<QString, QString> headers;
  QByteArray body;
};

// Splits a message at its first blank line and yields nothing when there is none. Names keep their
// case, so lookups must match exactly; trimming the values also removes the carriage return that
// splitting on line feeds leaves. A repeated header keeps its last value.
std::optional<TextFrame> parse_text(const QByteArray& frame) {
  const qsizetype split = frame.indexOf("\r\n\r\n");
  if (split < 0) return std::nullopt;
  TextFrame out;
  for (const QByteArray& line : frame.left(split).split('\n')) {
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) {
      out.headers.insert(QString::fromUtf8(line.left(colon)),
                         QString::fromUtf8(line.mid(colon + 1)).trimmed());
    }
  }
  out.body = frame.mid(split + 4);
  return out;
}

QString text_frame(const QString& request_id, const QString& path, const QString& body) {
  // The three-argument arg() fills all places in one pass, so a %1 inside the body, which can
  // carry the spoken text, stays as it is. Chained arg() calls would substitute into it.
  return QStringLiteral(
             "X-RequestId:%1\r\nContent-Type:application/json; charset=utf-8\r\nPath:%2"
             "\r\n\r\n%3")
      .arg(request_id, path, body);
}

// The frame is a two-byte big-endian header length, the headers, then the raw data. No blank line
// separates them, so the length alone tells where the data starts. With a 32-character request id
// the typed header is 46 + 25 + 12 = 83 bytes, sent as 0x00 0x53.
QByteArray audio_frame(const QString& request_id, const QByteArray& data, bool typed = true) {
  QByteArray head = "X-RequestId:" + request_id.toLatin1() + "\r\n";
  if (typed) head += "Content-Type:audio/mpeg\r\n";
  head += "Path:audio\r\n";
  QByteArray frame;
  frame.append(char(head.size() >> 8)).append(char(head.size() & 0xff));
  return frame + head + data;
}

bool is_syllable(const SpokenUnit& u, const QString& text) {
  const QChar c = text.at(u.begin);
  return c.script() == QChar::Script_Han || c.script() == QChar::Script_Hiragana ||
         c.script() == QChar::Script_Katakana || c.script() == QChar::Script_Hangul;
}

// The service's words: two syllables together, a Latin word alone, a number as written. Times
// in ticks; each duration runs 40 ms into the next word, as the service's often do.
QList<QJsonObject> word_boundaries_of(const QString& text, const Speech& speech) {
  QList<QJsonObject> out;
  const auto& units = speech.units;
  for (size_t i = 0; i < units.size();) {
    if (units[i].mark) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    if (is_syllable(units[i], text)) {
      if (j < units.size() && !units[j].mark && is_syllable(units[j], text)) ++j;
    } else if (text.at(units[i].begin).isDigit()) {
      // The units of one number (its digits and point) are one word.
      while (j < units.size() && !units[j].mark && units[j].begin == units[j - 1].end &&
             (text.at(units[j].begin).isDigit() || text.at(units[j].begin) == u'.')) {
        // Requiring each unit to begin where the last ended keeps "12 34" as two words while
        // "3.14" is one. This relies on a reading made digit by digit, where each digit has its
        // own range.
        ++j;
      }
    }
    const qsizetype begin = units[i].begin;
    const qsizetype end = units[j - 1].end;
    QString written = text.mid(begin, end - begin);
    // The ampersand goes first, or the one in &lt; would be escaped again. Length below still
    // counts unescaped characters: 你<好 is sent as 你&lt;好 with Length 3.
    written.replace(u'&', QStringLiteral("&amp;")).replace(u'<', QStringLiteral("&lt;"));
    // Milliseconds become 100-ns ticks: a word from 70 to 300 ms gets Offset 700000 and Duration
    // (300 - 70 + 40) * 10000 = 2700000.
    const qint64 offset = units[i].start_ms * 10'000;
    const qint64 duration = (units[j - 1].end_ms - units[i].start_ms + 40) * 10'000;
    out.append(QJsonObject{
        {QStringLiteral("Type"), QStringLiteral("WordBoundary")},
        {QStringLiteral("Data"),
         QJsonObject{{QStringLiteral("Offset"), offset},
                     {QStringLiteral("Duration"), duration},
                     {QStringLiteral("text"), QJsonObject{{QStringLiteral("Text"), written},
                                                          {QStringLiteral("Length"), end - begin},
                                                          {QStringLiteral("BoundaryType"),
                                                           QStringLiteral("WordBoundary")}}}}}});
    i = j;
  }
  return out;
}

}  // namespace

// Rounds the time down to a 300-second window, writes it in 100-ns ticks, appends the token and
// returns the SHA-256 in upper-case hex. The added constant is itself a multiple of 300, so the
// value changes at Unix times divisible by 300: 0 to 299 share one value, 300 starts the next.
QString expected_sec_ms_gec(qint64 unix_seconds) {
  const qint64 window = (unix_seconds + 11644473600LL) / 300 * 300;
  const QByteArray input = QByteArray::number(window * 10000000LL) + kToken.toLatin1();
  return QString::fromLatin1(
      QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex().toUpper());
}

FakeEdge::FakeEdge(QByteArray audio) : audio_(std::move(audio)) {}

// Collects every mismatch before refusing, so one failed upgrade reports them all in a single
// problems entry. Returns 403 for a refusal and 0 when nothing stands against the upgrade.
int FakeEdge::check_handshake(const Handshake& request) {
  QStringList wrong;
  if (request.path != u"/consumer/speech/synthesize/readaloud/edge/v1") wrong << request.path;
  if (request.query.queryItemValue(QStringLiteral("TrustedClientToken")) != kToken) {
    wrong << QStringLiteral("TrustedClientToken");
  }
  static const QRegularExpression id_re(QStringLiteral("^[0-9a-f]{32}$"));
  if (!id_re.match(request.query.queryItemValue(QStringLiteral("ConnectionId"))).hasMatch()) {
    wrong << QStringLiteral("ConnectionId");
  }
  if (request.query.queryItemValue(QStringLiteral("Sec-MS-GEC-Version")).isEmpty()) {
    wrong << QStringLiteral("Sec-MS-GEC-Version");
  }
  const QString gec = request.query.queryItemValue(QStringLiteral("Sec-MS-GEC"));
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  // A request that crosses a window edge, or comes from a clock up to 300 seconds off, still
  // passes.
  if (gec != expected_sec_ms_gec(now) && gec != expected_sec_ms_gec(now - 300) &&
      gec != expected_sec_ms_gec(now + 300)) {
    wrong << QStringLiteral("Sec-MS-GEC");
  }
  if (request.header("Origin") != "chrome-extension://jdiccldimpdaibmpdkjnbmckianbfold") {
    wrong << QStringLiteral("Origin");
  }
  if (!request.header("User-Agent").contains("Edg/")) wrong << QStringLiteral("User-Agent");
  static const QRegularExpression muid_re(QStringLiteral("^muid=[0-9A-F]{32};?$"));
  if (!muid_re.match(QString::fromLatin1(request.header("Cookie"))).hasMatch()) {
    wrong << QStringLiteral("Cookie");
  }
  if (!wrong.isEmpty()) {
    problems.append(QStringLiteral("bad upgrade: ") + wrong.join(u','));
    return 403;
  }
  // Only an upgrade that passed the checks uses up a planned refusal, and it adds nothing to
  // problems because the client did nothing wrong.
  if (refuse_handshakes > 0) {
    --refuse_handshakes;
    return 403;
  }
  return 0;
}

// The flags live in shared pointers because the handler outlives this call. A new pair for each
// client keeps one connection's speech.config from counting for another.
void FakeEdge::on_client(QWebSocket* client) {
  auto configured = std::make_shared<bool>(false);
  auto word_boundaries = std::make_shared<bool>(false);
  QObject::connect(
      client, &QWebSocket::textMessageReceived, client,
      [this, client, configured, word_boundaries](const QString& message) {
        const auto frame = parse_text(message.toUtf8());
        const QString path = frame ? frame->headers.value(QStringLiteral("Path")) : QString();
        if (path == u"speech.config") {
          // Matched as raw bytes, not parsed, so the client's JSON must be compact, with no blank
          // around the colon.
          if (!frame->body.contains("\"outputFormat\":\"audio-24khz-48kbitrate-mono-mp3\"")) {
            problems.append(QStringLiteral("speech.config without the MP3 output format"));
          }
          *configured = true;
          *word_boundaries = frame->body.contains("\"wordBoundaryEnabled\":\"true\"");
        } else if (path == u"ssml") {
          const QString request_id = frame->headers.value(QStringLiteral("X-RequestId"));
          if (!*configured) problems.append(QStringLiteral("ssml before speech.config"));
          if (frame->headers.value(QStringLiteral("Content-Type")) != u"application/ssml+xml" ||
              request_id.isEmpty() || !frame->headers.contains(QStringLiteral("X-Timestamp"))) {
            problems.append(QStringLiteral("ssml message headers: ") + message);
          }
          on_ssml(client, request_id, frame->body, *word_boundaries);
        } else {
          problems.append(QStringLiteral("unexpected message: ") + message);
          client->close();
        }
      });
}

// Each parsing step is guarded by the one before, so attributes are read only on the element they
// belong to. A document of another shape is recorded in problems, closes the connection with a
// protocol error and stores no request.
void FakeEdge::on_ssml(QWebSocket* client, const QString& request_id, const QByteArray& ssml,
                       bool word_boundaries) {
  // The service reads the SSML as XML: <speak><voice name><prosody ...>text</prosody>.
  QXmlStreamReader xml(ssml);
  Request request;
  bool shaped = xml.readNextStartElement() && xml.name() == u"speak" &&
                xml.readNextStartElement() && xml.name() == u"voice";
  if (shaped) {
    request.voice = xml.attributes().value(QStringLiteral("name")).toString();
    shaped = xml.readNextStartElement() && xml.name() == u"prosody";
  }
  if (shaped) {
    request.pitch = xml.attributes().value(QStringLiteral("pitch")).toString();
    request.rate = xml.attributes().value(QStringLiteral("rate")).toString();
    request.volume = xml.attributes().value(QStringLiteral("volume")).toString();
    request.text = xml.readElementText();  // fails on any element inside the text
    // The next thing after prosody must be the end of voice, so a second element beside it fails
    // here. The loop below reads on to the end to notice broken markup further down.
    shaped = !xml.hasError() && xml.readNextStartElement() == false && xml.name() == u"voice";
  }
  while (shaped && !xml.atEnd()) xml.readNext();
  if (!shaped || xml.hasError()) {
    problems.append(QStringLiteral("SSML the service cannot read: ") + QString::fromUtf8(ssml));
    client->close(QWebSocketProtocol::CloseCodeProtocolError);
    return;
  }
  // Stored before mode is looked at, so the misbehaving modes record the request too, while spoken
  // grows only in normal mode.
  requests.append(request);

  const QString turn_start = text_frame(request_id, QStringLiteral("turn.start"),
                                        QStringLiteral("{\"context\":{\"serviceTag\":\"fake\"}}"));
  const QString turn_end = text_frame(request_id, QStringLiteral("turn.end"), QStringLiteral("{}"));
  const Answer answer =
      answer_for(request.text, performs, false, false, [this](const QString&) { return audio_; });
  const QByteArray& audio = answer.audio;
  // The last frame takes the remainder: 10 bytes are sent as 3, 3 and 4.
  const qsizetype third = audio.size() / 3;
  switch (mode) {
    case Mode::silent:
      return;
    case Mode::no_audio:
      client->sendTextMessage(turn_start);
      client->sendTextMessage(turn_end);
      return;
    case Mode::malformed_text:
      client->sendTextMessage(QStringLiteral("Path:turn.start no header block"));
      return;
    case Mode::unknown_path:
      client->sendTextMessage(text_frame(request_id, QStringLiteral("turn.sideways"), {}));
      return;
    case Mode::untyped_audio:
      client->sendTextMessage(turn_start);
      client->sendBinaryMessage(audio_frame(request_id, audio, false));
      return;
    case Mode::close_mid_stream:
      client->sendTextMessage(turn_start);
      client->sendBinaryMessage(audio_frame(request_id, audio.left(third)));
      // abort() throws away what is still queued, so the start message and first frame are pushed
      // out before it.
      client->flush();
      client->abort();  // the connection drops without a closing handshake
      return;
    case Mode::normal:
      break;
  }
  spoken.append(answer.speech);
  client->sendTextMessage(turn_start);
  QStringList metadata;
  if (word_boundaries) {
    for (const QJsonObject& boundary : word_boundaries_of(request.text, answer.speech)) {
      metadata.append(text_frame(
          request_id, QStringLiteral("audio.metadata"),
          QString::fromUtf8(
              QJsonDocument(QJsonObject{{QStringLiteral("Metadata"), QJsonArray{boundary}}})
                  .toJson(QJsonDocument::Compact))));
    }
  } else {
    metadata.append(text_frame(
        request_id, QStringLiteral("audio.metadata"),
        QStringLiteral(
            "{\"Metadata\":[{\"Type\":\"SentenceBoundary\",\"Data\":{\"Offset\":"
            "1000000,\"Duration\":3750000,\"text\":{\"Text\":\"fake\",\"Length\":4}}}]}")));
  }
  // The boundaries come interleaved with the audio, each ahead of the audio it describes.
  const qsizetype early = (metadata.size() + 1) / 2;
  for (qsizetype i = 0; i < early; ++i) client->sendTextMessage(metadata[i]);
  client->sendBinaryMessage(audio_frame(request_id, audio.left(third)));
  for (qsizetype i = early; i < metadata.size(); ++i) client->sendTextMessage(metadata[i]);
  client->sendBinaryMessage(audio_frame(request_id, audio.mid(third, third)));
  client->sendBinaryMessage(audio_frame(request_id, audio.mid(2 * third)));
  client->sendBinaryMessage(audio_frame(request_id, {}, false));
  client->sendTextMessage(turn_end);
}

}  // namespace vq::fake
