/*
 * Reads, checks and words the numeric settings from one table, NUMBER_SETTINGS, so that typed
 * text, command-line options and the stored configuration meet the same limits. Text is parsed by
 * its setting's unit and then held against the range or choices, and refusals are worded from the
 * same row. The configuration skips the parsing: its numbers are checked as they stand and
 * replaced by defaults when refused.
 */
#include "batch/number_settings.h"

#include <algorithm>

#include "common/value_reading.h"
#include "tts/base_tts.h"

namespace vq {

namespace {

// Twelve significant digits hide binary rounding, so 0.8 stays "0.8". Percentages carry a sign
// unless zero or below: 20 gives "+20%", 0 gives "0%", and -50 brings its own minus.
QString number_text(const NumberSetting& setting, double value) {
  const QString digits = QString::number(value, 'g', 12);
  if (setting.unit != NumberUnit::percent) return digits;
  return (value > 0 ? QStringLiteral("+") : QString()) + digits + u'%';
}

QString choices_text(const NumberSetting& setting) {
  QStringList texts;
  for (const int choice : setting.choices) texts.append(QString::number(choice));
  return texts.join(QStringLiteral("、"));
}

// The value of a stored number as the message names it; an unset one is "关" (off).
QString stored_text(const NumberSetting& setting, std::optional<double> value) {
  return value ? number_text(setting, *value) : QStringLiteral("关");
}

}  // namespace

const NumberSetting* number_setting(const QString& key) {
  for (const NumberSetting& setting : NUMBER_SETTINGS) {
    if (key == QLatin1String(setting.key)) return &setting;
  }
  return nullptr;
}

// The key must be in the table, as the lookup's result is dereferenced unchecked.
const NumberSetting& number_setting_row(const char* key) {
  return *number_setting(QLatin1String(key));
}

std::optional<double> read_number(const NumberSetting& setting, const QString& text) {
  QString t = text.trimmed();
  // A pasted typographic minus then reads like a typed hyphen.
  t.replace(u'−', u'-');
  switch (setting.unit) {
    case NumberUnit::whole:
      if (const std::optional<int> n = read_int_text(t)) return *n;
      return std::nullopt;
    case NumberUnit::decimal: {
      bool ok = false;
      const double v = t.toDouble(&ok);
      return ok && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
    }
    case NumberUnit::percent: {
      const std::optional<double> v = read_rate_float(t);
      return v && std::isfinite(*v) ? v : std::nullopt;
    }
  }
  return std::nullopt;
}

bool accepts(const NumberSetting& setting, double value) {
  // Written as a negation so that NaN, for which both comparisons are false, is refused. The range
  // applies to settings with choices too, so it must span all of them.
  if (!(value >= setting.from && value <= setting.to)) return false;
  return setting.choices.empty() ||
         std::ranges::find(setting.choices, static_cast<int>(value)) != setting.choices.end();
}

QString range_text(const NumberSetting& setting) {
  if (!setting.choices.empty()) return choices_text(setting);
  return number_text(setting, setting.from) + u'–' + number_text(setting, setting.to);
}

QString number_setting_notice(const NumberSetting& setting) {
  const QString name = QString::fromUtf16(setting.name);
  if (!setting.choices.empty()) {
    return QStringLiteral("%1：请选择 %2 之一").arg(name, choices_text(setting));
  }
  QString kind = QStringLiteral("整数");
  if (setting.unit == NumberUnit::decimal) kind = QStringLiteral("数");
  if (setting.unit == NumberUnit::percent) kind = QStringLiteral("百分比");
  return QStringLiteral("%1：请输入 %2 的%3").arg(name, range_text(setting), kind);
}

bool number_text_ok(const NumberSetting& setting, const QString& text) {
  const std::optional<double> value = read_number(setting, text);
  return value && accepts(setting, *value);
}

// The same limits as range_text, but with a plain comma and hyphen for the English option
// messages.
QString option_range_text(const NumberSetting& setting) {
  if (!setting.choices.empty()) {
    return QString(choices_text(setting)).replace(QStringLiteral("、"), QStringLiteral(", "));
  }
  return number_text(setting, setting.from) + u'-' + number_text(setting, setting.to);
}

// Returns the message, or nothing on success. `value` is written only on success, so a refused
// option leaves the caller's number as it was.
std::optional<QString> number_option_problem(const NumberSetting& setting, const QString& text,
                                             double& value) {
  const QLatin1String option(setting.option ? setting.option : setting.key);
  const std::optional<double> n = read_number(setting, text);
  if (!n) return QStringLiteral("--%1 needs a number, got: %2").arg(option, text);
  if (!accepts(setting, *n)) {
    return QStringLiteral("--%1 needs %2, got: %3").arg(option, option_range_text(setting), text);
  }
  value = *n;
  return std::nullopt;
}

QStringList enforce_config_ranges(AppCfg& cfg) {
  static const AppCfg defaults;
  QStringList notes;
  // A working copy: paths that belong to a table row are taken out in the loop, and what remains
  // is reported after it.
  QStringList wrong_type = cfg.wrong_type_members;
  for (const NumberSetting& setting : NUMBER_SETTINGS) {
    if (!setting.stored) continue;
    const StoredNumber& stored = *setting.stored;
    const QString path =
        QStringLiteral("%1.%2").arg(QLatin1String(stored.section), QLatin1String(stored.member));
    const bool mistyped = wrong_type.removeAll(path) > 0;
    const std::optional<double> value = stored.get(cfg);
    // An unset number is fine unless its member had the wrong type. A mistyped one is reset and
    // reported even if the value now held would pass.
    if (!mistyped && (!value || accepts(setting, *value))) continue;
    // The default may itself be unset, in which case the note shows it as "关".
    const std::optional<double> fallback = stored.get(defaults);
    stored.set(cfg, fallback);
    const QString what = setting.choices.empty()
                             ? QStringLiteral("超出范围 %1").arg(range_text(setting))
                             : QStringLiteral("不是可选值 %1").arg(choices_text(setting));
    notes.append(QStringLiteral("config.json：%1 %2，已使用默认值 %3")
                     .arg(QLatin1String(stored.member), what, stored_text(setting, fallback)));
  }
  // Cleared so that a second call does not report the same members again.
  cfg.wrong_type_members.clear();
  for (const QString& path : wrong_type) {
    // Drops the section, so "section.member" is shown as "member", like the notes above.
    notes.append(
        QStringLiteral("config.json：%1 类型不对，已使用默认值").arg(path.section(u'.', 1)));
  }
  return notes;
}

}  // namespace vq
