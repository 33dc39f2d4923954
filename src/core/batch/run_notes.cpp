#include "batch/run_notes.h"

#include "tts/base_tts.h"

namespace vq {

namespace {

// Services that read the rate and volume as whole numbers; the others take decimals. Edge
// hands both texts on and refuses what it cannot read itself, so it falls back to nothing.
bool reads_whole_numbers(const QString& key) {
  return key == u"aliyun" || key == u"baidu";
}

bool rate_text_readable(const QString& key, const QString& text) {
  return reads_whole_numbers(key) ? read_rate_int(text).has_value()
                                  : read_rate_float(text).has_value();
}

// The subtitle renderer takes "#" and six hexadecimal digits; a text of another length gives
// white (six characters that are no hexadecimal digits fail the video with their own message).
bool subtitle_color_readable(const QString& text) {
  QString digits = text.trimmed();
  if (digits.startsWith(u'#')) digits.remove(0, 1);
  return text.isEmpty() || digits.size() == 6;
}

}  // namespace

QStringList unreadable_value_notes(const RunSnapshot& snap, const QString& backend_key) {
  QStringList notes;
  const auto rate_note = [&](const QString& name, const QString& text) {
    if (!rate_text_readable(backend_key, text)) {
      notes.append(QStringLiteral("%1“%2”无法识别，按 +0% 处理").arg(name, text));
    }
  };
  if (backend_key != u"edge") {
    rate_note(QStringLiteral("语速"), snap.rate);
    if (backend_key != u"aliyun") rate_note(QStringLiteral("音量"), snap.volume);  // unused there
  }

  if (snap.make_video) {
    const auto color_note = [&](const QString& name, const QString& text) {
      if (!subtitle_color_readable(text)) {
        notes.append(QStringLiteral("%1“%2”无法识别，按 #FFFFFF 处理").arg(name, text));
      }
    };
    color_note(QStringLiteral("字幕颜色"), snap.sub_color);
    if (snap.sub_box_enabled) {
      color_note(QStringLiteral("背景框颜色"), snap.sub_box_color);
    } else {
      color_note(QStringLiteral("描边色"), snap.sub_outline_color);
    }
  }
  return notes;
}

}  // namespace vq
