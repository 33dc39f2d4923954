#pragma once

#include <QByteArray>
#include <QString>

namespace vq {

// What a Tencent Cloud API 3.0 request is signed over.
struct Tc3Request {
  QByteArray service;       // "tts"
  QByteArray host;          // the Host header as sent
  QByteArray content_type;  // the Content-Type header as sent
  QByteArray action;        // signed as x-tc-action when not empty
  QByteArray payload;       // the exact body bytes
  qint64 timestamp = 0;     // Unix seconds, as in X-TC-Timestamp
};

// The TC3-HMAC-SHA256 signature and the values it is made from (hex in lower case).
struct Tc3Signature {
  QByteArray date;  // UTC date of the timestamp, YYYY-MM-DD
  QByteArray signed_headers;
  QByteArray hashed_payload;
  QByteArray canonical_request;
  QByteArray hashed_canonical_request;
  QByteArray string_to_sign;
  QByteArray signature;
  QByteArray authorization;  // the Authorization header value
};

Tc3Signature tc3_sign(const QString& secret_id, const QString& secret_key,
                      const Tc3Request& request);

}  // namespace vq
