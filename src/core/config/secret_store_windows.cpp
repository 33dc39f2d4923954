// Secrets protected with DPAPI for the current Windows user.
#include <windows.h>

#include <dpapi.h>

#include <QByteArray>
#include <QStringDecoder>

#include "config/secret_store.h"

namespace vq {

namespace {

// Takes over a blob that DPAPI allocated: copies it, wipes the original, then releases it with
// LocalFree, as DPAPI requires. The blob's pointer is dangling afterwards, so call this once per
// blob and only after a successful call.
QByteArray from_blob(DATA_BLOB& blob) {
  QByteArray out(reinterpret_cast<const char*>(blob.pbData), static_cast<qsizetype>(blob.cbData));
  SecureZeroMemory(blob.pbData, blob.cbData);
  LocalFree(blob.pbData);
  return out;
}

}  // namespace

QString secret_key_dir() {
  return {};  // DPAPI keeps the key with the user's Windows profile
}

QString protect_secret(const QString& plain) {
  if (plain.isEmpty()) return {};
  QByteArray message = plain.toUtf8();
  // The blob borrows the buffer of `message`, which must stay alive and unresized until
  // CryptProtectData returns.
  DATA_BLOB in{static_cast<DWORD>(message.size()), reinterpret_cast<BYTE*>(message.data())};
  DATA_BLOB out{};
  // With UI_FORBIDDEN the call fails instead of showing a prompt. The text "voxquill" is a
  // description stored along with the data.
  if (!CryptProtectData(&in, L"voxquill", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out)) {
    throw ConfigError(QStringLiteral("无法加密保存密钥（DPAPI 错误 %1）")
                          .arg(static_cast<qulonglong>(GetLastError())));
  }
  return QString::fromLatin1(SECRET_PREFIX) + QString::fromLatin1(from_blob(out).toBase64());
}

QString unprotect_secret(const QString& stored) {
  const QString prefix = QString::fromLatin1(SECRET_PREFIX);
  if (!stored.startsWith(prefix)) return stored;
  auto result = QByteArray::fromBase64Encoding(stored.mid(prefix.size()).toLatin1(),
                                               QByteArray::AbortOnBase64DecodingErrors);
  if (!result || result.decoded.isEmpty()) return {};
  QByteArray& bytes = result.decoded;
  DATA_BLOB in{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
  DATA_BLOB out{};
  // Failure becomes an empty string, unlike in protect_secret, which throws.
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    return {};
  }
  const QByteArray message = from_blob(out);
  // Stateless also reports a sequence cut off at the end as an error.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString plain = utf8(message);
  return utf8.hasError() ? QString() : plain;
}

}  // namespace vq
