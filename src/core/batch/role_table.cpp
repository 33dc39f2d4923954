/*
 * Reads, checks and merges the voices given to roles, whether they come as single specs or as a
 * role file. read_role_file decodes the bytes and hands the text to parse_role_lines, which passes
 * each line through parse_voice_spec and then role_voice_problem, and merges the results by name.
 * Single specs report a problem as text for the caller to show; the file functions throw
 * ConfigError at the first bad line, so no partial list comes back.
 */
#include "batch/role_table.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include "batch/run_snapshot.h"
#include "common/user_file.h"
#include "config/voice_options.h"
#include "text/segmentation.h"
#include "tts/factory.h"

namespace vq {

namespace {

// Each pattern is compiled once per thread: compiling costs far more than matching a line,
// and a roles file may have a hundred thousand of them.
bool matches(const QString& text, const char* pattern) {
  // The key is the pointer, not the text it points to, so patterns must be string literals or
  // otherwise stay in place unchanged. Being thread_local, the cache needs no lock.
  thread_local QHash<const char*, QRegularExpression> compiled;
  auto it = compiled.find(pattern);
  if (it == compiled.end())
    it = compiled.insert(pattern, QRegularExpression(QString::fromLatin1(pattern)));
  // This finds a match anywhere in the text, which is why each pattern is anchored with ^ and $.
  return it->match(text).hasMatch();
}

// The form each service's voice codes take; a code of another form cannot be one of its
// voices. Listed voices pass whatever their form.
bool has_code_form(const QString& key, const QString& voice) {
  if (key == u"baidu" || key == u"tencent") return matches(voice, "^[0-9]+$");
  if (key == u"edge") {
    // The optional middle part lets in codes with a region, such as
    // "zh-CN-liaoning-XiaobeiNeural", beside plain ones such as "zh-CN-XiaoxiaoNeural".
    return matches(voice, "^[a-z]{2,3}-[A-Za-z]{2,4}(-[A-Za-z]+)?-[A-Za-z0-9]+Neural$") ||
           matches(voice,
                   "^Microsoft Server Speech Text to Speech Voice \\([a-z]{2,3}-[A-Za-z-]+, "
                   "[A-Za-z0-9]+Neural\\)$");
  }
  // "en-us+f3" passes as "en", "-us" and "+f3"; a bare "en" passes too.
  if (key == u"espeak") return matches(voice, "^[a-z]{2,3}([-_+][A-Za-z0-9]+)*$");
  if (key == u"aliyun") return matches(voice, "^[A-Za-z][A-Za-z0-9_]*$");
  if (key == u"volcengine") return matches(voice, "^[A-Za-z][A-Za-z0-9_.-]*$");
  // A service without a form here takes only the voices on its list.
  return false;
}

// "+10%", "-20" and "5.5 %" pass; an empty text, ".5" and "10%%" do not.
bool is_percentage(const QString& text) {
  return matches(text.trimmed(), "^[+-]?[0-9]+(\\.[0-9]+)?\\s*%?$");
}

}  // namespace

std::optional<QString> role_backend_key(const QString& text) {
  const QString t = text.trimmed();
  // The display name is tried as typed; only the key is matched in lower case, so "EDGE" is looked
  // up as "edge".
  if (const std::optional<QString> key = backend_key_for_display(t)) return key;
  const QString key = t.toLower();
  if (!key.isEmpty() && !backend_class_for_key(key).isEmpty()) return key;
  return std::nullopt;
}

QStringList role_backend_choices() {
  QStringList choices = backend_display_list();
  for (const char* key : BACKEND_KEYS) {
    const QString k = QString::fromLatin1(key);
    // A key with a display name is already offered under that name.
    if (!backend_display_for_key(k)) choices.append(k);
  }
  return choices;
}

std::optional<QString> voice_problem(const QString& key, const QString& voice) {
  const QString v = voice.trimmed();
  if (v.isEmpty()) return QStringLiteral("缺少音色");
  // The list comes before the form check, so a listed voice passes even if its code looks unlike
  // the others.
  for (const VoiceOption& option : voice_options_for(key)) {
    if (option.code == v) return std::nullopt;
  }
  if (has_code_form(key, v)) return std::nullopt;
  const QString service = backend_display_for_key(key).value_or(key);
  return QStringLiteral("%1 没有音色 %2").arg(service, v);
}

std::optional<QString> role_voice_problem(const RoleVoice& role) {
  const QString name = role.name.trimmed();
  if (name.isEmpty()) return QStringLiteral("缺少角色名");
  // The name is tried in front of a dummy line, so the splitter alone decides what a role name may
  // be and no second rule has to be kept in step with it.
  if (!split_role_line(name + QStringLiteral("：x"))) {
    return QStringLiteral("角色名 %1 不能用作台词前的名字（1–%2 个字，不含空格和标点）")
        .arg(name)
        .arg(MAX_ROLE_NAME_CHARS);
  }
  const std::optional<QString> key = role_backend_key(role.backend);
  if (!key) return QStringLiteral("未知语音服务：%1").arg(role.backend);
  if (const std::optional<QString> why = voice_problem(*key, role.voice)) return why;
  if (!is_percentage(role.rate)) return QStringLiteral("语速无效：%1").arg(role.rate);
  if (!is_percentage(role.volume)) return QStringLiteral("音量无效：%1").arg(role.volume);
  return std::nullopt;
}

VoiceSpec parse_voice_spec(const QString& text) {
  // Empty fields are kept: "edge:" has two and fails for its missing voice, while a trailing colon
  // after the voice gives an empty rate, which is refused as well.
  const QStringList fields = text.trimmed().split(u':');
  if (fields.size() < 2 || fields.size() > 4) {
    return {std::nullopt, QStringLiteral("应为 服务:音色[:语速[:音量]]：%1").arg(text.trimmed())};
  }
  RoleVoice voice;
  const std::optional<QString> key = role_backend_key(fields.at(0));
  if (!key) return {std::nullopt, QStringLiteral("未知语音服务：%1").arg(fields.at(0).trimmed())};
  // Stores the key even when the display name was typed.
  voice.backend = *key;
  voice.voice = fields.at(1).trimmed();
  // Fields left out keep the defaults of RoleVoice, which go through the same checks below.
  if (fields.size() > 2) voice.rate = fields.at(2).trimmed();
  if (fields.size() > 3) voice.volume = fields.at(3).trimmed();
  if (const std::optional<QString> why = voice_problem(voice.backend, voice.voice)) {
    return {std::nullopt, *why};
  }
  if (!is_percentage(voice.rate))
    return {std::nullopt, QStringLiteral("语速无效：%1").arg(voice.rate)};
  if (!is_percentage(voice.volume)) {
    return {std::nullopt, QStringLiteral("音量无效：%1").arg(voice.volume)};
  }
  return {voice, {}};
}

QString voice_spec_text(const RoleVoice& voice) {
  // Writes all four fields in the order parse_voice_spec reads them, so the text can be parsed
  // again.
  return QStringList{voice.backend, voice.voice, voice.rate, voice.volume}.join(u':');
}

QList<RoleVoice> parse_role_lines(const QString& text, const QString& source) {
  QList<RoleVoice> lines;
  int number = 0;
  for (const QString& raw : text.split(u'\n')) {
    // Counted before blank lines and comments are skipped, so that the number in a message is the
    // line's place in the file.
    ++number;
    const QString line = trim_text(readable_line_text(raw));
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    // Only builds the error; the caller has to throw it.
    const auto fail = [&](const QString& why) {
      return ConfigError(
          QStringLiteral("角色文件 %1 第 %2 行：%3").arg(source).arg(number).arg(why));
    };
    // The first "=" ends the name; a later one stays in the spec.
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) throw fail(QStringLiteral("应为 名字=服务:音色[:语速[:音量]]"));
    const VoiceSpec parsed = parse_voice_spec(line.sliced(eq + 1));
    if (!parsed.voice) throw fail(parsed.problem);
    RoleVoice role = *parsed.voice;
    role.name = line.first(eq).trimmed();
    // Checks the voice again, but the name for the first time, as a spec carries none.
    if (const std::optional<QString> why = role_voice_problem(role)) throw fail(*why);
    lines.append(std::move(role));
  }
  return merged_roles({}, lines);  // a later line for a name replaces the earlier one
}

QList<RoleVoice> read_role_file(const QString& path) {
  const QString shown = QDir::toNativeSeparators(path);
  QByteArray bytes;
  // Reading and decoding errors are both rethrown as ConfigError, so a caller sees the same type
  // as for a bad line.
  try {
    bytes = read_user_file(path, SETTINGS_FILE_MAX_BYTES);
  } catch (const UserFileError& e) {
    throw ConfigError(QStringLiteral("无法读取角色文件 %1：%2").arg(shown, e.reason()));
  }
  QString text;
  try {
    text = decode_text(bytes, QFileInfo(path).fileName()).text;
  } catch (const TextError& e) {
    throw ConfigError(QStringLiteral("无法读取角色文件 %1：%2").arg(shown, e.message()));
  }
  return parse_role_lines(text, shown);
}

// Replaced entries keep their place and new ones go to the end: A, B merged with B2, C gives A,
// B2, C. `base` is a copy, so the caller's list stays as it was.
QList<RoleVoice> merged_roles(QList<RoleVoice> base, const QList<RoleVoice>& more) {
  QHash<QString, qsizetype> where;  // name -> its place in `base`
  where.reserve(base.size() + more.size());
  for (qsizetype i = 0; i < base.size(); ++i) where.insert(base.at(i).name, i);
  for (const RoleVoice& role : more) {
    const auto it = where.constFind(role.name);
    if (it == where.constEnd()) {
      where.insert(role.name, base.size());
      // The place was recorded just before, while base.size() was still the index this entry is
      // about to take. It also lets a repeat of the name later in `more` replace this entry.
      base.append(role);
    } else {
      base[*it] = role;
    }
  }
  return base;
}

}  // namespace vq
