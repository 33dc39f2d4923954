/*
 * Gathers the selectable voices of each service from three sources: EDGE_VOICES for Edge, the
 * catalogue loader for Volcengine and VOICE_OPTIONS for the rest. voice_listing_lines first checks
 * the key against voice_list_keys, then formats lines from the catalogue or from
 * voice_options_for. No state is kept, so each call rebuilds its list.
 */
#include "config/voice_options.h"

#include "config/edge_voices.h"

namespace vq {

QList<VoiceOption> voice_options_for(const QString& backend_key) {
  QList<VoiceOption> options;
  if (backend_key == u"edge") {
    for (const EdgeVoiceRow& voice : EDGE_VOICES) {
      options.append({edge_voice_label(voice), QString::fromLatin1(voice.short_name)});
    }
    return options;
  }
  for (const VoiceOptionRow& row : VOICE_OPTIONS) {
    if (QString::fromLatin1(row.backend_key) == backend_key) {
      options.append({QString::fromUtf8(row.display), QString::fromUtf8(row.code)});
    }
  }
  return options;
}

QString dashscope_voice_code(const QString& code) {
  return code == u"longxiaochu" ? QStringLiteral("longxiaochun") : code;
}

// Keys are added at their first appearance in VOICE_OPTIONS, giving volcengine, aliyun, baidu,
// tencent, espeak, edge.
QStringList voice_list_keys() {
  QStringList keys{QStringLiteral("volcengine")};
  for (const VoiceOptionRow& row : VOICE_OPTIONS) {
    const QString key = QString::fromLatin1(row.backend_key);
    if (!keys.contains(key)) keys.append(key);
  }
  keys.append(QStringLiteral("edge"));
  return keys;
}

std::optional<QStringList> voice_listing_lines(const QString& backend_key,
                                               const QSet<QString>& volcengine_favorites,
                                               const QString& user_voice_file) {
  // Separates an unknown key (nullopt) from a known service whose list happens to be empty.
  if (!voice_list_keys().contains(backend_key)) return std::nullopt;
  QStringList lines;
  const QChar tab(u'\t');
  if (backend_key == u"volcengine") {
    const auto voices = order_voices_for_display(load_volcengine_voice_library(user_voice_file),
                                                 volcengine_favorites);
    for (const VoiceItem& voice : voices) {
      // The star goes after the tab, so the text before the tab stays the bare code.
      const QString mark =
          volcengine_favorites.contains(voice.voice_type) ? QStringLiteral("★ ") : QString();
      lines.append(voice.voice_type + tab + mark + voice.label);
    }
  } else {
    for (const VoiceOption& option : voice_options_for(backend_key)) {
      lines.append(option.code + tab + option.display);
    }
  }
  return lines;
}

}  // namespace vq
