/*
 * Helpers for turning a service's raw answer into something usable: tolerant text decoding,
 * cutting by character, Base64 decoding, masking of secrets and writing the audio file. They share
 * no state and can be called in any order. Bad Base64 is reported through the return value, while
 * a failed write throws.
 */
#include "service_reply.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <QSaveFile>
#include <memory>

#include "tts/base_tts.h"

namespace vq::http {

QString lossy_utf8(const QByteArray& bytes) {
  if (bytes.isEmpty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open("UTF-8", &status),
                                                               &ucnv_close);
  if (U_FAILURE(status)) return QString::fromUtf8(bytes);
  // ICU by default puts a replacement character in place of invalid bytes; the skip callback
  // leaves them out.
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_SKIP, nullptr, nullptr, nullptr, &status);
  // UTF-8 never decodes into more UTF-16 units than it has bytes.
  QString text(bytes.size(), Qt::Uninitialized);
  // The buffer may be filled exactly, with no room for a terminator. ICU reports that as a
  // warning, which U_FAILURE does not count.
  const int32_t length = ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(text.data()),
                                       static_cast<int32_t>(text.size()), bytes.constData(),
                                       static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return QString::fromUtf8(bytes);
  text.truncate(length);
  return text;
}

QString first_chars(const QString& text, qsizetype count) {
  qsizetype end = 0;
  for (qsizetype taken = 0; taken < count && end < text.size(); ++taken) {
    // A surrogate pair advances two units but counts as one character, so the cut never splits it.
    // A lone surrogate counts as one.
    const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size() &&
                      text.at(end + 1).isLowSurrogate();
    end += pair ? 2 : 1;
  }
  return text.first(end);
}

std::optional<QByteArray> decode_base64(const QByteArray& text, QString* why) {
  QByteArray kept;
  kept.reserve(text.size());
  qsizetype data_chars = 0;
  for (const char c : text) {
    const bool in_alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (in_alphabet) ++data_chars;
    if (in_alphabet || c == '=') kept.append(c);
  }
  // Padding alone (or nothing at all) is no data, not a broken encoding.
  if (data_chars == 0) return QByteArray();
  // Four characters carry three bytes. With 5, the one left over holds 6 bits, too few for a byte.
  if (data_chars % 4 == 1) {
    if (why) {
      *why = QStringLiteral("Base64 数据字符数（%1）不能比 4 的倍数多 1").arg(data_chars);
    }
    return std::nullopt;
  }
  // Missing padding is refused: "QUI" has 3 characters and fails, "QUI=" has 4 and passes.
  if (kept.size() % 4 != 0) {
    if (why) *why = QStringLiteral("Base64 填充不正确");
    return std::nullopt;
  }
  // Catches padding in the wrong place, such as "QQ=A", which passes both length checks.
  auto result = QByteArray::fromBase64Encoding(kept, QByteArray::AbortOnBase64DecodingErrors);
  if (!result) {
    if (why) *why = QStringLiteral("Base64 填充不正确");
    return std::nullopt;
  }
  return *result;
}

QString redact(QString text, const QStringList& secrets) {
  for (const QString& secret : secrets) {
    // Shorter texts are no real credential and would only garble the message.
    if (secret.size() >= 4) text.replace(secret, QStringLiteral("***"));
  }
  return text;
}

void save_audio(const QString& path, const QByteArray& data) {
  QSaveFile file(path);
  // Without a successful commit(), QSaveFile discards its temporary file and leaves the target as
  // it was.
  if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
    throw TtsError(QStringLiteral("无法写入音频文件 %1：%2").arg(path, file.errorString()));
  }
}

}  // namespace vq::http
