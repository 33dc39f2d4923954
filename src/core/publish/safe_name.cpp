#include "publish/safe_name.h"

#include <algorithm>

namespace vq {

QString safe_file_name_part(const QString& title, int max_chars) {
  QString out;
  bool blank = false;
  for (const QChar c : title) {
    const char16_t u = c.unicode();
    // Characters Windows refuses in names, and separators anywhere.
    const bool reserved = u < 0x20 || u == 0x7F || QStringView(u"<>:\"/\\|?*").contains(c);
    if (reserved || c.isSpace()) {
      blank = true;
      continue;
    }
    if (blank && !out.isEmpty()) out.append(u' ');
    blank = false;
    out.append(c);
  }
  if (out.size() > max_chars) {
    out.truncate(max_chars);
    if (!out.isEmpty() && out.back().isHighSurrogate()) out.chop(1);
  }
  // Windows drops trailing dots and blanks, which would make two names the same file.
  while (!out.isEmpty() && (out.back() == u'.' || out.back() == u' ')) out.chop(1);
  return out;
}

QString chapter_file_stem(int number, int count, const QString& title) {
  const int width = std::max<int>(2, static_cast<int>(QString::number(count).size()));
  const QString numeral = QStringLiteral("%1").arg(number, width, 10, QLatin1Char('0'));
  const QString safe = safe_file_name_part(title);
  return safe.isEmpty() ? numeral : numeral + u' ' + safe;
}

}  // namespace vq
