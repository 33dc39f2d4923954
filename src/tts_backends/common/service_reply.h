#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace vq::http {

// The body as UTF-8 text with every invalid byte sequence dropped.
QString lossy_utf8(const QByteArray& bytes);

// The first `count` characters (code points, not UTF-16 units) of `text`.
QString first_chars(const QString& text, qsizetype count);

// Decodes standard Base64 (RFC 4648 alphabet). Characters outside the alphabet are skipped;
// a length or padding that does not fit fails with a description in `why`.
std::optional<QByteArray> decode_base64(const QByteArray& text, QString* why);

// `text` with every occurrence of each secret replaced by "***". Texts that come from outside
// (service bodies, network error descriptions) pass through here before they reach a message.
QString redact(QString text, const QStringList& secrets);

// Writes `data` to `path` all at once: the file appears only when everything was written, and
// an existing file is replaced in one step. Throws TtsError when writing fails.
void save_audio(const QString& path, const QByteArray& data);

}  // namespace vq::http
