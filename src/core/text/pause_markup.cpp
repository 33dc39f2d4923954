#include "text/pause_markup.h"

#include <QRegularExpression>
#include <cmath>

#include "text/segmentation.h"

namespace vq {

namespace {

// "[" keyword, then anything up to "]". The English keyword must end there: "[pauses]" or
// "[paused]" are words in brackets, not marks, while "[停顿一秒]" is a mark badly written.
const QRegularExpression& mark_pattern() {
  static const QRegularExpression re(
      QStringLiteral("\\[\\s*(停顿|pause(?=[\\s\\d.\\]]))([^\\[\\]]*)\\]"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
  return re;
}

const QRegularExpression& length_pattern() {
  static const QRegularExpression re(
      QStringLiteral("^(\\d+(?:\\.\\d+)?|\\.\\d+)\\s*(ms|s|毫秒|秒)$"),
      QRegularExpression::CaseInsensitiveOption);
  return re;
}

// The milliseconds a mark's length text asks for; negative when it cannot be read.
double length_ms(const QString& text) {
  const QRegularExpressionMatch m = length_pattern().match(text.trimmed());
  if (!m.hasMatch()) return -1;
  bool ok = false;
  const double number = m.captured(1).toDouble(&ok);
  if (!ok || !std::isfinite(number)) return -1;
  const QString unit = m.captured(2).toLower();
  const bool seconds = unit == u"s" || unit == u"秒";
  return seconds ? number * 1000.0 : number;
}

}  // namespace

PauseSplit split_pause_marks(const QString& line) {
  PauseSplit split;
  QString text;  // the text since the last mark taken out
  qsizetype from = 0;
  QRegularExpressionMatchIterator it = mark_pattern().globalMatch(line);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    const double ms = length_ms(m.captured(2));
    text += QStringView(line).sliced(from, m.capturedStart() - from);
    from = m.capturedEnd();
    if (ms < 0) {
      split.malformed.append(m.captured());
      text += m.captured();
      continue;
    }
    if (ms > MAX_MARKED_PAUSE_MS) {
      throw InputRefusedError(QStringLiteral("停顿过长：%1（最长 %2 秒）")
                                  .arg(m.captured())
                                  .arg(MAX_MARKED_PAUSE_MS / 1000));
    }
    split.texts.append(text);
    split.pauses_ms.push_back(static_cast<int>(std::llround(ms)));
    text.clear();
  }
  text += QStringView(line).sliced(from);
  split.texts.append(text);
  return split;
}

}  // namespace vq
