#include "config/app_cfg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <climits>
#include <nlohmann/json.hpp>
#include <optional>

#include "config/secret_store.h"
#include "text/srt.h"

namespace vq {

namespace {

using json = nlohmann::ordered_json;

// A file that breaks the store's rules; caught inside this unit only.
struct Malformed {};

QString text_of(const json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  // Hand-written files sometimes carry codes as numbers ("voice_type": 101004).
  if (value.is_number_unsigned()) return QString::number(value.get<unsigned long long>());
  if (value.is_number_integer()) return QString::number(value.get<long long>());
  throw Malformed{};
}

bool flag_of(const json& value) {
  if (!value.is_boolean()) throw Malformed{};
  return value.get<bool>();
}

int int_of(const json& value) {
  if (!value.is_number_integer()) throw Malformed{};
  const long long v = value.get<long long>();
  if (v < INT_MIN || v > INT_MAX) throw Malformed{};
  return static_cast<int>(v);
}

QStringList list_of(const json& value) {
  if (!value.is_array()) throw Malformed{};
  QStringList out;
  for (const json& item : value) out.append(text_of(item));
  return out;
}

QList<PronunciationRule> rules_of(const json& value) {
  if (!value.is_array()) throw Malformed{};
  QList<PronunciationRule> rules;
  for (const json& item : value) {
    if (!item.is_object()) throw Malformed{};
    PronunciationRule rule;
    for (const auto& [key, v] : item.items()) {
      if (key == "from")
        rule.from = text_of(v);
      else if (key == "to")
        rule.to = text_of(v);
      else if (key == "regex")
        rule.regex = flag_of(v);
      else
        throw Malformed{};
    }
    rules.append(rule);
  }
  return rules;
}

// Calls `set(name, value)` for each member of the section `name`; a missing section is an
// empty one, anything but an object (null included) makes the file malformed.
template <typename Setter>
void read_section(const json& root, const char* name, Setter set) {
  const auto it = root.find(name);
  if (it == root.end()) return;
  if (!it->is_object()) throw Malformed{};
  for (const auto& [key, value] : it->items()) {
    if (!set(key, value)) throw Malformed{};
  }
}

// The record as the file holds it (secret fields still in their stored form), or nothing when
// the file is missing, unreadable or breaks the rules.
std::optional<AppCfg> read_stored(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);

  AppCfg cfg;
  try {
    const json root = json::parse(bytes.constData(), bytes.constData() + bytes.size());
    if (!root.is_object()) return std::nullopt;
    read_section(root, "aliyun", [&](const std::string& k, const json& v) {
      if (k == "api_key")
        cfg.aliyun.api_key = text_of(v);
      else if (k == "model")
        cfg.aliyun.model = text_of(v);
      else if (k == "speaker")
        cfg.aliyun.speaker = text_of(v);
      else
        return false;
      return true;
    });
    read_section(root, "tencent", [&](const std::string& k, const json& v) {
      if (k == "secret_id")
        cfg.tencent.secret_id = text_of(v);
      else if (k == "secret_key")
        cfg.tencent.secret_key = text_of(v);
      else if (k == "region")
        cfg.tencent.region = text_of(v);
      else if (k == "voice_type")
        cfg.tencent.voice_type = text_of(v);
      else
        return false;
      return true;
    });
    read_section(root, "baidu", [&](const std::string& k, const json& v) {
      if (k == "app_id")
        cfg.baidu.app_id = text_of(v);
      else if (k == "api_key")
        cfg.baidu.api_key = text_of(v);
      else if (k == "secret_key")
        cfg.baidu.secret_key = text_of(v);
      else
        return false;
      return true;
    });
    read_section(root, "volcengine", [&](const std::string& k, const json& v) {
      if (k == "app_id")
        cfg.volcengine.app_id = text_of(v);
      else if (k == "access_token")
        cfg.volcengine.access_token = text_of(v);
      else if (k == "cluster")
        cfg.volcengine.cluster = text_of(v);
      else if (k == "voice_type")
        cfg.volcengine.voice_type = text_of(v);
      else if (k == "favorite_voice_types")
        cfg.volcengine.favorite_voice_types = list_of(v);
      else
        return false;
      return true;
    });
    read_section(root, "ui_state", [&](const std::string& k, const json& v) {
      if (k == "backend_display")
        cfg.ui_state.backend_display = text_of(v);
      else if (k == "open_after")
        cfg.ui_state.open_after = flag_of(v);
      else
        return false;
      return true;
    });
    read_section(root, "synthesis", [&](const std::string& k, const json& v) {
      if (k == "cache_max_mb")
        cfg.synthesis.cache_max_mb = int_of(v);
      else
        return false;
      return true;
    });
    if (const auto it = root.find("pronunciations"); it != root.end()) {
      cfg.pronunciations = rules_of(*it);
    }
  } catch (const Malformed&) {
    return std::nullopt;
  } catch (const json::exception&) {
    return std::nullopt;  // not JSON, or not valid UTF-8
  }
  return cfg;
}

std::string utf8(const QString& s) {
  return s.toStdString();
}

QByteArray render(const AppCfg& cfg) {
  json favorites = json::array();
  for (const QString& v : cfg.volcengine.favorite_voice_types) favorites.push_back(utf8(v));

  json root = json::object();
  root["aliyun"] = {{"api_key", utf8(protect_secret(cfg.aliyun.api_key))},
                    {"model", utf8(cfg.aliyun.model)},
                    {"speaker", utf8(cfg.aliyun.speaker)}};
  root["tencent"] = {{"secret_id", utf8(cfg.tencent.secret_id)},
                     {"secret_key", utf8(protect_secret(cfg.tencent.secret_key))},
                     {"region", utf8(cfg.tencent.region)},
                     {"voice_type", utf8(cfg.tencent.voice_type)}};
  root["baidu"] = {{"app_id", utf8(cfg.baidu.app_id)},
                   {"api_key", utf8(cfg.baidu.api_key)},
                   {"secret_key", utf8(protect_secret(cfg.baidu.secret_key))}};
  root["volcengine"] = {{"app_id", utf8(cfg.volcengine.app_id)},
                        {"access_token", utf8(protect_secret(cfg.volcengine.access_token))},
                        {"cluster", utf8(cfg.volcengine.cluster)},
                        {"voice_type", utf8(cfg.volcengine.voice_type)},
                        {"favorite_voice_types", favorites}};
  root["ui_state"] = {{"backend_display", utf8(cfg.ui_state.backend_display)},
                      {"open_after", cfg.ui_state.open_after}};
  root["synthesis"] = {{"cache_max_mb", cfg.synthesis.cache_max_mb}};
  json rules = json::array();
  for (const PronunciationRule& rule : cfg.pronunciations) {
    rules.push_back({{"from", utf8(rule.from)}, {"to", utf8(rule.to)}, {"regex", rule.regex}});
  }
  root["pronunciations"] = rules;

  // Raw line breaks only ever separate lines here (inside strings they are escaped), so they
  // can be turned into the platform's line ends as a whole.
  QString text = QString::fromStdString(root.dump(2, ' ', false, json::error_handler_t::replace));
  if (platform_line_end() != u"\n") text.replace(u'\n', platform_line_end());
  return text.toUtf8();
}

void write_file(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    throw ConfigError(QStringLiteral("无法保存配置文件 %1：%2")
                          .arg(QDir::toNativeSeparators(path), file.errorString()));
  }
}

// A file the store could not use may still hold the user's only copy of a credential: keep
// it beside the new one rather than overwrite it.
void preserve_unusable(const QString& path) {
  if (!QFileInfo::exists(path) || read_stored(path)) return;
  QFile old(path);
  if (!old.open(QIODevice::ReadOnly)) return;  // nothing readable to keep
  write_file(path + QStringLiteral(".bad"), old.readAll());
}

}  // namespace

QString AppCfg::default_path() {
  return QDir::current().absoluteFilePath(QStringLiteral("config.json"));
}

AppCfg AppCfg::load() {
  return load(default_path());
}

AppCfg AppCfg::load(const QString& path) {
  std::optional<AppCfg> stored = read_stored(path);
  if (!stored) return AppCfg{};
  AppCfg cfg = std::move(*stored);
  for (QString* secret : {&cfg.aliyun.api_key, &cfg.tencent.secret_key, &cfg.baidu.secret_key,
                          &cfg.volcengine.access_token}) {
    *secret = unprotect_secret(*secret);
  }
  return cfg;
}

void AppCfg::save() const {
  save(default_path());
}

void AppCfg::save(const QString& path) const {
  const QByteArray bytes = render(*this);  // protects the secrets first: may fail, writes nothing
  preserve_unusable(path);
  write_file(path, bytes);
}

BackendArgs AppCfg::kwargs_for_backend(const QString& backend_name) const {
  const QString key = backend_name.toLower();
  if (key == u"aliyun") {
    return {{QStringLiteral("api_key"), aliyun.api_key},
            {QStringLiteral("model"), aliyun.model},
            {QStringLiteral("speaker"), aliyun.speaker}};
  }
  if (key == u"tencent") {
    return {{QStringLiteral("secret_id"), tencent.secret_id},
            {QStringLiteral("secret_key"), tencent.secret_key},
            {QStringLiteral("region"), tencent.region},
            {QStringLiteral("voice"), tencent.voice_type}};
  }
  if (key == u"baidu") {
    return {{QStringLiteral("app_id"), baidu.app_id},
            {QStringLiteral("api_key"), baidu.api_key},
            {QStringLiteral("secret_key"), baidu.secret_key}};
  }
  if (key == u"volcengine") {
    return {{QStringLiteral("app_id"), volcengine.app_id},
            {QStringLiteral("access_token"), volcengine.access_token},
            {QStringLiteral("cluster"), volcengine.cluster},
            {QStringLiteral("voice"), volcengine.voice_type}};
  }
  return {};
}

}  // namespace vq
