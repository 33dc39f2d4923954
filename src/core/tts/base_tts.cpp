/*
 * Implements what speech backends share whatever the service: checking and keeping constructor
 * arguments, turning a text into a decoded clip, and default answers for request cost and cache
 * identity. Synthesis itself is left to the subclass's tts_to_file, which both the timed default
 * and the clip method call. The free functions read settings with an environment fallback and
 * parse rate and volume texts.
 */
#include "tts/base_tts.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <charconv>
#include <cmath>

#include "common/files.h"

namespace vq {

BaseTTS::BaseTTS(const QString& class_name, const BackendArgs& args, const QStringList& own_names,
                 std::optional<QString> default_voice)
    : voice(std::move(default_voice)), args_(args) {
  // QMap iterates in key order, so with several unknown names the error reports the one that sorts
  // first.
  for (auto it = args.cbegin(); it != args.cend(); ++it) {
    const QString& key = it.key();
    if (key == u"voice" || key == u"rate" || key == u"volume" || own_names.contains(key)) continue;
    throw TtsError(QStringLiteral("%1 不接受参数 %2").arg(class_name, key));
  }
  // A given voice replaces the default even when it is empty, since only presence is tested.
  if (args.contains(QStringLiteral("voice"))) voice = args.value(QStringLiteral("voice"));
  if (args.contains(QStringLiteral("rate"))) rate = args.value(QStringLiteral("rate"));
  if (args.contains(QStringLiteral("volume"))) volume = args.value(QStringLiteral("volume"));
}

BaseTTS::~BaseTTS() = default;

std::optional<QString> BaseTTS::arg(const QString& name) const {
  auto it = args_.constFind(name);
  if (it == args_.cend()) return std::nullopt;
  return *it;
}

void BaseTTS::tts_to_file_timed(const QString& text, const QString& out_path, ServiceWords& words) {
  // Cleared before the request, so a reused vector holds no words of an earlier text even if
  // tts_to_file throws.
  words.clear();
  tts_to_file(text, out_path);
}

AudioClip BaseTTS::tts_to_audiosegment(const QString& text) {
  QString path;
  {
    QTemporaryFile tmp(clip_temp_template());
    // The file must outlive this block: tmp only reserves a unique name, and its handle is closed
    // before tts_to_file writes to that path.
    tmp.setAutoRemove(false);
    if (!tmp.open()) throw TtsError(QStringLiteral("无法创建临时文件：%1").arg(tmp.errorString()));
    path = tmp.fileName();
  }
  struct Remove {
    QString path;
    ~Remove() { QFile::remove(path); }
  } remove{path};
  tts_to_file(text, path);
  return decode_file(path);
}

int64_t BaseTTS::request_cost(const QString& text) const {
  // Counts code points, not UTF-16 units: a character stored as a surrogate pair has size() 2 but
  // costs 1.
  return text.toUcs4().size();
}

QMap<QString, QString> BaseTTS::audio_identity() const {
  return {{QStringLiteral("voice"), voice.value_or(QString())},
          {QStringLiteral("rate"), rate},
          {QStringLiteral("volume"), volume}};
}

namespace {

QString strip_percent(const QString& text) {
  return text.endsWith(u'%') ? text.chopped(1) : text;
}

}  // namespace

QString value_or_env(const std::optional<QString>& value, const char* env_var) {
  if (value && !value->isEmpty()) return *value;
  return qEnvironmentVariable(env_var);
}

std::optional<long long> read_rate_int(const QString& text) {
  static const QRegularExpression re(QStringLiteral("^\\s*([+-]?[0-9]+)\\s*$"));
  // The "%" goes before matching, so "+20%" and "20 %" both read as 20, while "1.5" does not
  // match.
  const auto m = re.match(strip_percent(text));
  if (!m.hasMatch()) return std::nullopt;
  bool ok = false;
  const long long v = m.captured(1).toLongLong(&ok);
  // The pattern accepts digits of any length; a number beyond long long is caught here.
  if (!ok) return std::nullopt;
  return v;
}

std::optional<double> read_rate_float(const QString& text) {
  static const QRegularExpression re(
      QStringLiteral("^\\s*([+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?)\\s*$"));
  const auto m = re.match(strip_percent(text));
  if (!m.hasMatch()) return std::nullopt;
  // A number too large for a double reads as an infinity of its sign, which the services' clamps
  // then bring to their bounds, as a decimal reading would.
  // (from_chars: no locale, unlike strtod; it takes no leading "+".)
  QByteArray number = m.captured(1).toLatin1();
  if (number.startsWith('+')) number.remove(0, 1);
  double v = 0;
  const char* end = number.constData() + number.size();
  const auto [ptr, ec] = std::from_chars(number.constData(), end, v);
  if (ec == std::errc::result_out_of_range) {
    const bool tiny = number.contains("e-") || number.contains("E-");
    const bool negative = number.startsWith('-');
    return tiny ? 0.0 : (negative ? -HUGE_VAL : HUGE_VAL);
  }
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

}  // namespace vq
