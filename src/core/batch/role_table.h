#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "config/app_cfg.h"
#include "text/roles.h"

namespace vq {

// The services a role may use: a display name of the window's list or a factory key (any
// letter case), as the factory key; absent for anything else.
std::optional<QString> role_backend_key(const QString& text);

// The entries of a role's service box: the window's display names, then the keys of services
// that have none.
QStringList role_backend_choices();

// Why `voice` cannot be a voice of service `key`: empty, not of the form the service's codes
// take (Baidu and Tencent codes are numbers, Edge names end in "Neural", ...) and not in its
// list. Absent when it can.
std::optional<QString> voice_problem(const QString& key, const QString& voice);

// Why `role` cannot be used: no name, an unknown service, a voice it cannot have, or a rate or
// volume that is no percentage. Absent when it can.
std::optional<QString> role_voice_problem(const RoleVoice& role);

// "backend:voice[:rate[:volume]]" as a voice (no name); the reason it cannot be one otherwise.
// The backend may be a display name or a key; it is stored as the key.
struct VoiceSpec {
  std::optional<RoleVoice> voice;
  QString problem;
};
VoiceSpec parse_voice_spec(const QString& text);
// A voice written back in that form ("edge:zh-CN-YunxiNeural:+10%:+0%").
QString voice_spec_text(const RoleVoice& voice);

// A role file: one "名字=backend:voice[:rate[:volume]]" per line, "#" starting a comment line,
// blank lines passed over. Throws ConfigError naming the file and the first line that cannot
// be used. A role named twice keeps its last line.
QList<RoleVoice> read_role_file(const QString& path);
QList<RoleVoice> parse_role_lines(const QString& text, const QString& source);

// `base` with the roles of `more` added; a role in both takes `more`'s voice.
QList<RoleVoice> merged_roles(QList<RoleVoice> base, const QList<RoleVoice>& more);

}  // namespace vq
