#include "text/segmentation.h"

// Placeholder until the segmentation rules land.
namespace vq {
QStringList sentences_from_txt(const QString&, int) {
  throw TextError(QStringLiteral("未实现"));
}
QString decode_txt_bytes(const QByteArray& bytes) {
  return QString::fromUtf8(bytes);
}
QString trim_text(const QString& s) {
  return s.trimmed();
}
QStringList _split_long_line(const QString& line, int) {
  return {line};
}
QStringList _chunk_by_length(const QString& s, int) {
  return {s};
}
bool _is_trivial(const QString& s) {
  return s.isEmpty();
}
}  // namespace vq
