#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "config/volcengine_voice_lib.h"

namespace vq {

// One entry of a fixed voice list, as UTF-8 texts: what the voice name box shows and the code
// the service takes.
struct VoiceOptionRow {
  const char* backend_key;
  const char* display;
  const char* code;
};

// The fixed voice lists by backend key, in display order. Volcengine has none here: its voices
// come from the catalogue.
inline constexpr VoiceOptionRow VOICE_OPTIONS[] = {
    {"aliyun", "龙小春（女）", "longxiaochun"},
    {"aliyun", "龙小木（男）", "longxiaomu"},
    {"aliyun", "龙小玄（男）", "longxiaoxuan"},
    {"baidu", "女声(0)", "0"},
    {"baidu", "男声(1)", "1"},
    {"baidu", "度逍遥(3)", "3"},
    {"baidu", "度丫丫(4)", "4"},
    {"tencent", "通用中文(101004)", "101004"},
    {"tencent", "通用女声(101001)", "101001"},
    {"tencent", "通用男声(101002)", "101002"},
    {"espeak", "普通话(cmn)", "cmn"},
    {"espeak", "粤语(yue)", "yue"},
    {"espeak", "美式英语(en-us)", "en-us"},
    {"espeak", "英式英语(en)", "en"},
    {"espeak", "日语(ja)", "ja"},
};

struct VoiceOption {
  QString display;
  QString code;
  bool operator==(const VoiceOption&) const = default;
};

// A DashScope voice code as the service knows it. Earlier versions stored "longxiaochu", a
// name the service has no voice for; the voice meant is "longxiaochun". Other codes pass as
// given.
QString dashscope_voice_code(const QString& code);

// The fixed list of `backend_key` in order (for Edge its voice list, Chinese voices first);
// empty for Volcengine and unknown keys.
QList<VoiceOption> voice_options_for(const QString& backend_key);

// The keys whose voices can be listed: "volcengine" first, then the keys of VOICE_OPTIONS,
// then "edge".
QStringList voice_list_keys();

// The voices of one service for a listing, one "code<TAB>label" line each. For "volcengine"
// that is the catalogue (with the user file's additions) in display order, favourites first
// with "★ " before their label; for the others their fixed list. Nothing for an unknown key.
std::optional<QStringList> voice_listing_lines(
    const QString& backend_key, const QSet<QString>& volcengine_favorites = {},
    const QString& user_voice_file = QString::fromLatin1(USER_VOICE_JSON));

}  // namespace vq
