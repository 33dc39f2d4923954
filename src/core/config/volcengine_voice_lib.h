#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>

namespace vq {

// One Volcengine voice. `voice_type` is what the service takes; `label` is always derived from
// name, scene and language by format_voice_label.
struct VoiceItem {
  QString name;
  QString scene;
  QString language;
  QString voice_type;
  QString label;
  bool operator==(const VoiceItem&) const = default;
};

// One row of the built-in table, as UTF-8 texts.
struct BuiltinVoiceRow {
  const char* name;
  const char* scene;
  const char* language;
  const char* voice_type;
};

extern const std::array<BuiltinVoiceRow, 37> BUILTIN_VOLCENGINE_VOICES;

// The user's additions to the catalogue, looked up in the working directory.
inline constexpr char USER_VOICE_JSON[] = "volcengine_voices_user.json";

// "name｜scene｜language" joined by U+FF5C, each part trimmed, empty parts left out.
QString format_voice_label(const QString& name, const QString& scene, const QString& language);
QString format_voice_label(const VoiceItem& item);

// One entry of the user file as a catalogue voice, or nothing when the entry is unusable (not
// an object, or without a voice_type). Strings are taken as they are, whole numbers as their
// digits; any other JSON value counts as missing.
std::optional<VoiceItem> _normalize_item(const nlohmann::ordered_json& raw);

// The built-in voices followed by the new voices of the user file, each voice_type once (the
// first occurrence wins). The file is read on every call; a missing, unreadable or malformed
// file (a byte-order mark included) leaves the built-in voices alone, without any message.
QList<VoiceItem> load_volcengine_voice_library(
    const QString& user_file = QString::fromLatin1(USER_VOICE_JSON));

// Whether the voice's language names Chinese ("中文", "中/英").
bool speaks_chinese(const VoiceItem& voice);

// The voices for display: favourites first, then the Chinese voices, then by scene, then by
// name, texts compared by code point; voices equal in all keys keep their order.
QList<VoiceItem> order_voices_for_display(const QList<VoiceItem>& voices,
                                          const QSet<QString>& favorite_voice_types);

// Code-point order of two texts (UTF-16 unit order differs from it above U+FFFF).
bool code_point_less(QStringView a, QStringView b);

}  // namespace vq
