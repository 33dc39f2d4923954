#include "config/app_cfg.h"

#include <QDir>

namespace vq {

QString AppCfg::default_path() {
  return QDir::current().absoluteFilePath(QStringLiteral("config.json"));
}

AppCfg AppCfg::load() {
  return load(default_path());
}

AppCfg AppCfg::load(const QString&) {
  return AppCfg{};
}

void AppCfg::save() const {
  save(default_path());
}

void AppCfg::save(const QString&) const {
  throw ConfigError(QStringLiteral("not yet"));
}

BackendArgs AppCfg::kwargs_for_backend(const QString&) const {
  return {};
}

}  // namespace vq
