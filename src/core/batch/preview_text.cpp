#include "batch/preview_text.h"

#include "batch/batch_runner.h"
#include "text/segmentation.h"

namespace vq {

QString preview_sample_text(const QString& input_text) {
  QString text = QStringLiteral("预览字幕示例");
  try {
    const TxtInputs inputs = resolve_txt_inputs(input_text);
    if (inputs.files.isEmpty()) return text;
    const QStringList sentences = sentences_from_txt(inputs.files.first(), 200);
    if (sentences.isEmpty()) return text;
    // 40 characters counted in code points: never cut a surrogate pair in half.
    const QList<uint> code_points = sentences.first().toUcs4();
    const auto count = std::min<qsizetype>(40, code_points.size());
    text = QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()), count);
  } catch (const std::exception&) {
  }
  return text;
}

}  // namespace vq
