#pragma once

#include <QList>
#include <QString>

namespace vq {

// One voice of the Edge online service: the short name the service takes, its locale and
// gender as the service's voice list gives them, and a name for people.
struct EdgeVoiceRow {
  const char* short_name;  // "zh-CN-XiaoxiaoNeural"
  const char* locale;      // "zh-CN"
  const char* gender;      // "Female" or "Male"
  const char* name;        // UTF-8, "晓晓"
};

// The voices offered in the window and by --list-voices edge, Chinese voices first. Any other
// voice of the service can still be typed as its short name.
extern const QList<EdgeVoiceRow> EDGE_VOICES;

// "中文（普通话，中国大陆）" for "zh-CN"; the locale itself when it has no Chinese name here.
QString edge_locale_name(const QString& locale);
// "女" or "男".
QString edge_gender_name(const QString& gender);
// What the voice box shows: "晓晓（女，zh-CN）".
QString edge_voice_label(const EdgeVoiceRow& voice);

}  // namespace vq
