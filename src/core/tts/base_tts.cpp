#include "tts/base_tts.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <cmath>

namespace vq {

BaseTTS::BaseTTS(const QString& class_name, const BackendArgs& args, const QStringList& own_names,
                 std::optional<QString> default_voice)
    : voice(std::move(default_voice)), args_(args) {
  for (auto it = args.cbegin(); it != args.cend(); ++it) {
    const QString& key = it.key();
    if (key == u"voice" || key == u"rate" || key == u"volume" || own_names.contains(key)) continue;
    throw TtsError(QStringLiteral("%1 不接受参数 %2").arg(class_name, key));
  }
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

AudioClip BaseTTS::tts_to_audiosegment(const QString& text) {
  QString path;
  {
    QTemporaryFile tmp(QDir::tempPath() + QStringLiteral("/voxquill-tts-XXXXXX.mp3"));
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

namespace {

QString strip_percent(const QString& text) {
  return text.endsWith(u'%') ? text.chopped(1) : text;
}

}  // namespace

std::optional<long long> read_rate_int(const QString& text) {
  static const QRegularExpression re(QStringLiteral("^\\s*([+-]?[0-9]+)\\s*$"));
  const auto m = re.match(strip_percent(text));
  if (!m.hasMatch()) return std::nullopt;
  bool ok = false;
  const long long v = m.captured(1).toLongLong(&ok);
  if (!ok) return std::nullopt;
  return v;
}

std::optional<double> read_rate_float(const QString& text) {
  static const QRegularExpression re(
      QStringLiteral("^\\s*([+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?)\\s*$"));
  const auto m = re.match(strip_percent(text));
  if (!m.hasMatch()) return std::nullopt;
  bool ok = false;
  const double v = m.captured(1).toDouble(&ok);
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace vq
