/*
 * Holds a fixed table of Edge voices and turns its codes into Chinese text for display.
 * edge_voice_label builds the line for one row and calls edge_gender_name for the gender;
 * edge_locale_name works on its own and translates a locale code. The functions keep no changing
 * state, so they can be called in any order.
 */
#include "config/edge_voices.h"

namespace vq {

// Each row gives the voice id, locale, gender and display name. The two dialect rows carry plain
// zh-CN as their locale and tell the dialect in the name. The list is filled during static
// initialization, so initializers of globals in other source files must not rely on it.
const QList<EdgeVoiceRow> EDGE_VOICES = {
    {"zh-CN-XiaoxiaoNeural", "zh-CN", "Female", "晓晓"},
    {"zh-CN-XiaoyiNeural", "zh-CN", "Female", "晓伊"},
    {"zh-CN-YunjianNeural", "zh-CN", "Male", "云健"},
    {"zh-CN-YunxiNeural", "zh-CN", "Male", "云希"},
    {"zh-CN-YunxiaNeural", "zh-CN", "Male", "云夏"},
    {"zh-CN-YunyangNeural", "zh-CN", "Male", "云扬"},
    {"zh-CN-liaoning-XiaobeiNeural", "zh-CN", "Female", "晓北（辽宁话）"},
    {"zh-CN-shaanxi-XiaoniNeural", "zh-CN", "Female", "晓妮（陕西话）"},
    {"zh-HK-HiuGaaiNeural", "zh-HK", "Female", "曉佳"},
    {"zh-HK-HiuMaanNeural", "zh-HK", "Female", "曉曼"},
    {"zh-HK-WanLungNeural", "zh-HK", "Male", "雲龍"},
    {"zh-TW-HsiaoChenNeural", "zh-TW", "Female", "曉臻"},
    {"zh-TW-HsiaoYuNeural", "zh-TW", "Female", "曉雨"},
    {"zh-TW-YunJheNeural", "zh-TW", "Male", "雲哲"},
    {"en-US-AriaNeural", "en-US", "Female", "Aria"},
    {"en-US-JennyNeural", "en-US", "Female", "Jenny"},
    {"en-US-AvaNeural", "en-US", "Female", "Ava"},
    {"en-US-EmmaNeural", "en-US", "Female", "Emma"},
    {"en-US-AnaNeural", "en-US", "Female", "Ana"},
    {"en-US-MichelleNeural", "en-US", "Female", "Michelle"},
    {"en-US-GuyNeural", "en-US", "Male", "Guy"},
    {"en-US-AndrewNeural", "en-US", "Male", "Andrew"},
    {"en-US-BrianNeural", "en-US", "Male", "Brian"},
    {"en-US-ChristopherNeural", "en-US", "Male", "Christopher"},
    {"en-US-EricNeural", "en-US", "Male", "Eric"},
    {"en-US-RogerNeural", "en-US", "Male", "Roger"},
    {"en-US-SteffanNeural", "en-US", "Male", "Steffan"},
    {"en-GB-SoniaNeural", "en-GB", "Female", "Sonia"},
    {"en-GB-LibbyNeural", "en-GB", "Female", "Libby"},
    {"en-GB-MaisieNeural", "en-GB", "Female", "Maisie"},
    {"en-GB-RyanNeural", "en-GB", "Male", "Ryan"},
    {"en-GB-ThomasNeural", "en-GB", "Male", "Thomas"},
    {"ja-JP-NanamiNeural", "ja-JP", "Female", "七海 Nanami"},
    {"ja-JP-KeitaNeural", "ja-JP", "Male", "圭太 Keita"},
    {"ko-KR-SunHiNeural", "ko-KR", "Female", "선히 SunHi"},
    {"ko-KR-InJoonNeural", "ko-KR", "Male", "인준 InJoon"},
    {"fr-FR-DeniseNeural", "fr-FR", "Female", "Denise"},
    {"fr-FR-EloiseNeural", "fr-FR", "Female", "Eloise"},
    {"fr-FR-HenriNeural", "fr-FR", "Male", "Henri"},
    {"de-DE-KatjaNeural", "de-DE", "Female", "Katja"},
    {"de-DE-AmalaNeural", "de-DE", "Female", "Amala"},
    {"de-DE-ConradNeural", "de-DE", "Male", "Conrad"},
    {"de-DE-KillianNeural", "de-DE", "Male", "Killian"},
    {"es-ES-ElviraNeural", "es-ES", "Female", "Elvira"},
    {"es-ES-AlvaroNeural", "es-ES", "Male", "Álvaro"},
    {"es-MX-DaliaNeural", "es-MX", "Female", "Dalia"},
    {"es-MX-JorgeNeural", "es-MX", "Male", "Jorge"},
    {"ru-RU-SvetlanaNeural", "ru-RU", "Female", "Svetlana"},
    {"ru-RU-DmitryNeural", "ru-RU", "Male", "Dmitry"},
    {"it-IT-ElsaNeural", "it-IT", "Female", "Elsa"},
    {"it-IT-IsabellaNeural", "it-IT", "Female", "Isabella"},
    {"it-IT-DiegoNeural", "it-IT", "Male", "Diego"},
    {"pt-BR-FranciscaNeural", "pt-BR", "Female", "Francisca"},
    {"pt-BR-ThalitaNeural", "pt-BR", "Female", "Thalita"},
    {"pt-BR-AntonioNeural", "pt-BR", "Male", "Antonio"},
};

QString edge_locale_name(const QString& locale) {
  // Each locale used in EDGE_VOICES has an entry here; a row with a new locale needs one too, or
  // its bare code is shown.
  static const struct {
    const char* locale;
    const char* name;
  } names[] = {
      {"zh-CN", "中文（普通话，中国大陆）"},
      {"zh-HK", "中文（粤语，香港）"},
      {"zh-TW", "中文（台湾）"},
      {"en-US", "英语（美国）"},
      {"en-GB", "英语（英国）"},
      {"ja-JP", "日语"},
      {"ko-KR", "韩语"},
      {"fr-FR", "法语"},
      {"de-DE", "德语"},
      {"es-ES", "西班牙语（西班牙）"},
      {"es-MX", "西班牙语（墨西哥）"},
      {"ru-RU", "俄语"},
      {"it-IT", "意大利语"},
      {"pt-BR", "葡萄牙语（巴西）"},
  };
  for (const auto& entry : names) {
    if (locale == QLatin1String(entry.locale)) return QString::fromUtf8(entry.name);
  }
  // An unlisted code comes back unchanged: "nl-NL" gives "nl-NL", so the result is empty only for
  // an empty input.
  return locale;
}

// The comparison is exact, and whatever is not "Male" gives 女. The table uses just "Male" and
// "Female".
QString edge_gender_name(const QString& gender) {
  return gender == u"Male" ? QStringLiteral("男") : QStringLiteral("女");
}

// The first row gives "晓晓（女，zh-CN）": the locale stays a code here. The name is read as UTF-8
// because it can hold Chinese, Korean or accented letters, while gender and locale are plain
// ASCII. Passing the three texts to one arg call fills the places in a single pass, so a "%2"
// inside a name would not be replaced.
QString edge_voice_label(const EdgeVoiceRow& voice) {
  return QStringLiteral("%1（%2，%3）")
      .arg(QString::fromUtf8(voice.name), edge_gender_name(QString::fromLatin1(voice.gender)),
           QString::fromLatin1(voice.locale));
}

}  // namespace vq
