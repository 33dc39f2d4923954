/*
 * Speaks text through the Edge read-aloud service over WebSocket and writes the audio to a file,
 * on request with word timings. Both public entry points lead to _speak, which checks voice, rate
 * and volume, splits the escaped text and sends each piece over its own connection. The audio
 * parts are joined in order, and each piece's word times are shifted by the length of the audio
 * before it. Timings are all or nothing: if one piece yields none, the whole list is emptied while
 * the audio is still delivered.
 */
#include "edge_backend.h"

#include <QDateTime>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QUrlQuery>
#include <QUuid>
#include <algorithm>
#include <vector>

#include "edge_protocol.h"
#include "websocket/ws_session.h"

namespace vq {

namespace {

const QString kDefaultUrl =
    QStringLiteral("wss://speech.platform.bing.com/consumer/speech/synthesize/readaloud/edge/v1");

// Never returns, so code after a failed check may rely on the value being there.
[[noreturn]] void fail(const QString& detail) {
  throw TtsError(QStringLiteral("Edge TTS错误: ") + detail);
}

// Id128 gives 32 hex digits without braces or hyphens.
QString uuid_hex() {
  return QUuid::createUuid().toString(QUuid::Id128);
}

// Four 32-bit random values fill the 16 bytes, giving 32 uppercase hex digits.
QByteArray random_muid() {
  QByteArray bytes(16, Qt::Uninitialized);
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 4);
  return bytes.toHex().toUpper();
}

// Query items already in the endpoint are kept and the new ones added after them. The ids are
// random and one value depends on the clock, so a request is built anew for each connection.
QNetworkRequest connection_request(const QUrl& endpoint) {
  QUrl url = endpoint;
  QUrlQuery query(url);
  query.addQueryItem(QStringLiteral("TrustedClientToken"),
                     QString::fromLatin1(edge::TRUSTED_CLIENT_TOKEN));
  query.addQueryItem(QStringLiteral("ConnectionId"), uuid_hex());
  query.addQueryItem(QStringLiteral("Sec-MS-GEC"),
                     edge::sec_ms_gec(QDateTime::currentSecsSinceEpoch()));
  query.addQueryItem(QStringLiteral("Sec-MS-GEC-Version"), QString::fromLatin1(edge::GEC_VERSION));
  url.setQuery(query);

  QNetworkRequest request(url);
  request.setRawHeader("Pragma", "no-cache");
  request.setRawHeader("Cache-Control", "no-cache");
  request.setRawHeader("User-Agent", edge::USER_AGENT);
  request.setRawHeader("Accept-Encoding", "gzip, deflate, br, zstd");
  request.setRawHeader("Accept-Language", "en-US,en;q=0.9");
  request.setRawHeader("Cookie", "muid=" + random_muid() + ";");
  return request;
}

// One request on its own connection: the audio of one piece of text and, when `words` is
// given, its word boundaries (nothing when one cannot be read).
QByteArray speak_piece(const QUrl& endpoint, const QString& ssml,
                       std::vector<edge::WordBoundary>* words) {
  WsSession session(QString::fromLatin1(edge::ORIGIN));
  session.open(connection_request(endpoint));
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // Boundaries are asked for only when the caller wants words. This goes out before the SSML,
  // whose turn it configures.
  session.send_text(edge::speech_config_message(now, words != nullptr));
  session.send_text(edge::ssml_message(uuid_hex(), now, ssml));

  bool words_readable = true;
  QByteArray audio;
  // Audio and metadata frames may come in any mix. The loop ends at turn.end or by an exception.
  for (;;) {
    const WsFrame frame = session.next_frame();
    if (frame.binary) {
      const auto message = edge::parse_binary_message(frame.data);
      if (!message) fail(QStringLiteral("收到格式错误的音频帧"));
      if (message->path() != u"audio") fail(QStringLiteral("音频帧的路径不是 audio"));
      const bool typed = message->headers.contains(QStringLiteral("Content-Type"));
      // The closing frame of a turn carries neither a type nor data.
      if (!typed && message->body.isEmpty()) continue;
      // Here exactly one of the two is missing: data without a type, or a type without data.
      if (!typed || message->body.isEmpty()) fail(QStringLiteral("收到不完整的音频帧"));
      audio.append(message->body);
      continue;
    }
    const auto message = edge::parse_text_message(frame.data);
    if (!message) fail(QStringLiteral("服务器返回了无法解析的消息"));
    const QString path = message->path();
    if (path == u"turn.end") break;
    if (path == u"audio.metadata" && words) {
      if (const auto boundaries = edge::word_boundaries(message->body)) {
        words->insert(words->end(), boundaries->begin(), boundaries->end());
      } else {
        // Unreadable metadata does not stop the turn, because the audio is still good.
        words_readable = false;
      }
      continue;
    }
    if (path == u"turn.start" || path == u"response" || path == u"audio.metadata") continue;
    fail(QStringLiteral("服务器返回了未知的消息（Path：%1）").arg(path));
  }
  session.close();
  // A turn can end normally without sending any sound; this keeps an empty file from being
  // written.
  if (audio.isEmpty()) {
    fail(QStringLiteral("没有收到音频（No audio was received），请检查音色名称和语速、音量的写法"));
  }
  // A list with gaps would pass for a complete one, so it is emptied; _speak takes an empty list
  // as "no timings".
  if (words && !words_readable) words->clear();
  return audio;
}

// Boundaries in ticks as words in milliseconds from `offset_ms`. A boundary's duration may run
// into the next word; the next word's start ends it then.
void add_words(const std::vector<edge::WordBoundary>& boundaries, int64_t offset_ms,
               ServiceWords& words) {
  for (size_t i = 0; i < boundaries.size(); ++i) {
    const edge::WordBoundary& b = boundaries[i];
    // A tick is 100 ns, so 10,000 make a millisecond. With a start of 1,000,000, a duration of
    // 5,000,000 and the next word at 4,000,000, the end is cut from 6,000,000 to 4,000,000 and the
    // word runs from 100 to 400 ms.
    qint64 end = b.offset_ticks + b.duration_ticks;
    if (i + 1 < boundaries.size()) end = std::min(end, boundaries[i + 1].offset_ticks);
    // If the next boundary starts before this one, the cut would put the end ahead of the start;
    // the word then gets zero length instead.
    end = std::max(end, b.offset_ticks);
    // Adding 5,000 before dividing rounds to the nearest millisecond: 1,237,500 ticks become 124,
    // not 123.
    words.push_back({b.text, offset_ms + (b.offset_ticks + 5'000) / 10'000,
                     offset_ms + (end + 5'000) / 10'000, -1, -1});
  }
}

}  // namespace

EdgeBackend::EdgeBackend(const BackendArgs& args)
    : BaseTTS(QStringLiteral("EdgeBackend"), args, {}, QStringLiteral("zh-CN-XiaoxiaoNeural")) {}

QMap<QString, QString> EdgeBackend::audio_identity() const {
  // Rate and volume travel as typed, so the texts themselves are what the audio depends on.
  return {{QStringLiteral("voice"), edge::long_voice_name(voice.value_or(QString()))},
          {QStringLiteral("rate"), rate},
          {QStringLiteral("volume"), volume},
          {QStringLiteral("format"), QStringLiteral("audio-24khz-48kbitrate-mono-mp3")}};
}

void EdgeBackend::tts_to_file(const QString& text, const QString& out_path) {
  _speak(text, out_path, nullptr);
}

void EdgeBackend::tts_to_file_timed(const QString& text, const QString& out_path,
                                    ServiceWords& words) {
  // Emptied first, so the caller's old words are gone even when _speak throws.
  words.clear();
  _speak(text, out_path, &words);
}

// A null `words` means no timings are wanted; otherwise the list must come in empty, since words
// are appended to it. The settings are checked before any connection is opened.
void EdgeBackend::_speak(const QString& text, const QString& out_path, ServiceWords* words) {
  const QString voice_text = voice.value_or(QString());
  const QString long_voice = edge::long_voice_name(voice_text);
  if (!edge::is_valid_long_voice(long_voice))
    fail(QStringLiteral("无效的音色：'%1'").arg(voice_text));
  if (!edge::is_valid_prosody(rate, QStringLiteral("%"))) {
    fail(QStringLiteral("无效的语速：'%1'（应为带符号的整数百分比，如 +10%）").arg(rate));
  }
  if (!edge::is_valid_prosody(volume, QStringLiteral("%"))) {
    fail(QStringLiteral("无效的音量：'%1'（应为带符号的整数百分比，如 -20%）").arg(volume));
  }

  QByteArray audio;
  try {
    const QUrl endpoint = endpoint_url("VOXQUILL_EDGE_URL", kDefaultUrl);
    const QStringList pieces = edge::split_escaped(edge::escape_text(text));
    // Once this turns false it stays false, and later pieces no longer ask for boundaries.
    bool timed = words != nullptr;
    for (const QString& piece : pieces) {
      std::vector<edge::WordBoundary> boundaries;
      const QByteArray part =
          speak_piece(endpoint, edge::make_ssml(long_voice, rate, volume, piece),
                      timed ? &boundaries : nullptr);
      // Must run before this piece's audio is appended, as the offset is the length of the earlier
      // audio. If that lasts 4,000 ms, a word 300 ms into this piece starts at 4,300.
      if (timed) {
        // Each turn counts from its own audio; a later piece starts where the earlier ones end.
        const int64_t offset_ms = audio.isEmpty() ? 0 : decode_bytes(audio).length_ms();
        // No word of an earlier piece lasts past the end of its audio.
        for (ServiceWord& w : *words) w.end_ms = std::min(w.end_ms, offset_ms);
        if (boundaries.empty()) timed = false;
        add_words(boundaries, offset_ms, *words);
      }
      audio.append(part);
    }
    // Drops the words gathered from earlier pieces when a later one had none.
    if (words && !timed) words->clear();
  } catch (const WsError& e) {
    // The service's only way of saying "too many" is refusing the handshake.
    if (e.handshake_status == 429)
      throw ThrottledError(QStringLiteral("Edge TTS错误: ") + e.message());
    // Other connection errors become the plain error, so callers can tell throttling apart by
    // type.
    fail(e.message());
  }

  // Reached only after every piece has succeeded, so a failure midway leaves an existing file
  // untouched.
  QSaveFile file(out_path);
  if (!file.open(QIODevice::WriteOnly) || file.write(audio) != audio.size() || !file.commit()) {
    fail(QStringLiteral("无法写入 %1：%2").arg(out_path, file.errorString()));
  }
}

}  // namespace vq
