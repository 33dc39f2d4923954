#include "tc3_signer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QTimeZone>

namespace vq {

namespace {

QByteArray sha256_hex(const QByteArray& data) {
  return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

QByteArray hmac(const QByteArray& key, const QByteArray& message) {
  return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

}  // namespace

Tc3Signature tc3_sign(const QString& secret_id, const QString& secret_key,
                      const Tc3Request& request) {
  Tc3Signature s;
  s.date = QDateTime::fromSecsSinceEpoch(request.timestamp, QTimeZone::utc())
               .date()
               .toString(Qt::ISODate)
               .toLatin1();

  QByteArray canonical_headers = "content-type:" + request.content_type.trimmed() + '\n' +
                                 "host:" + request.host.trimmed() + '\n';
  s.signed_headers = "content-type;host";
  if (!request.action.isEmpty()) {
    canonical_headers += "x-tc-action:" + request.action.trimmed().toLower() + '\n';
    s.signed_headers += ";x-tc-action";
  }
  s.hashed_payload = sha256_hex(request.payload);
  s.canonical_request =
      "POST\n/\n\n" + canonical_headers + '\n' + s.signed_headers + '\n' + s.hashed_payload;
  s.hashed_canonical_request = sha256_hex(s.canonical_request);

  const QByteArray scope = s.date + '/' + request.service + "/tc3_request";
  s.string_to_sign = "TC3-HMAC-SHA256\n" + QByteArray::number(request.timestamp) + '\n' + scope +
                     '\n' + s.hashed_canonical_request;

  const QByteArray secret_date = hmac("TC3" + secret_key.toUtf8(), s.date);
  const QByteArray secret_service = hmac(secret_date, request.service);
  const QByteArray secret_signing = hmac(secret_service, "tc3_request");
  s.signature = hmac(secret_signing, s.string_to_sign).toHex();

  s.authorization = "TC3-HMAC-SHA256 Credential=" + secret_id.toUtf8() + '/' + scope +
                    ", SignedHeaders=" + s.signed_headers + ", Signature=" + s.signature;
  return s;
}

}  // namespace vq
