#include "batch/number_settings.h"

#include "common/value_reading.h"

namespace vq {

const NumberSetting* number_setting(const QString& key) {
  for (const NumberSetting& setting : NUMBER_SETTINGS) {
    if (key == QLatin1String(setting.key)) return &setting;
  }
  return nullptr;
}

QString number_setting_notice(const NumberSetting& setting) {
  return QStringLiteral("%1：请输入 %2–%3 的整数")
      .arg(QString::fromUtf16(setting.name))
      .arg(setting.from)
      .arg(setting.to);
}

std::optional<QString> number_option_problem(const NumberSetting& setting, const QString& text,
                                             int& value) {
  const QLatin1String option(setting.option ? setting.option : setting.key);
  const std::optional<int> n = read_int_text(text);
  if (!n) return QStringLiteral("--%1 needs a number, got: %2").arg(option, text);
  if (!in_range(setting, *n)) {
    return QStringLiteral("--%1 needs %2-%3, got: %4")
        .arg(option)
        .arg(setting.from)
        .arg(setting.to)
        .arg(text);
  }
  value = *n;
  return std::nullopt;
}

}  // namespace vq
