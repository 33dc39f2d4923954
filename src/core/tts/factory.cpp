/*
 * Builds a speech backend by loading its shared library at run time and calling the maker function
 * it exports. The lower-cased key names the library file, and the class name found for that key
 * names the exported symbol. Each step that fails throws a TtsError with its own message.
 */
#include "tts/factory.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace vq {

namespace {

#ifdef Q_OS_WIN
constexpr auto kModuleSuffix = ".dll";
#else
constexpr auto kModuleSuffix = ".so";
#endif

using MakeFn = BaseTTS* (*)(const BackendArgs&);

}  // namespace

QString backend_class_for_key(const QString& key) {
  static const QMap<QString, QString> classes = {
      {QStringLiteral("edge"), QStringLiteral("EdgeBackend")},
      {QStringLiteral("aliyun"), QStringLiteral("AliyunBackend")},
      {QStringLiteral("tencent"), QStringLiteral("TencentBackend")},
      {QStringLiteral("baidu"), QStringLiteral("BaiduBackend")},
      {QStringLiteral("volcengine"), QStringLiteral("VolcengineBackend")},
      {QStringLiteral("espeak"), QStringLiteral("EspeakBackend")},
  };
  return classes.value(key);
}

std::unique_ptr<BaseTTS> create_backend(const QString& name, const BackendArgs& args) {
  return create_backend_from(default_backend_dir(), name, args);
}

std::unique_ptr<BaseTTS> create_backend_from(const QString& backend_dir, const QString& name,
                                             const BackendArgs& args) {
  // "Edge" becomes "edge", which leads to the class EdgeBackend and the symbol
  // voxquill_make_EdgeBackend.
  const QString key = (name.isEmpty() ? QStringLiteral("edge") : name).toLower();
  const QString class_name = backend_class_for_key(key);
  // Checked before the path is built, so only keys of the table ever become file names.
  if (class_name.isEmpty()) throw TtsError(QStringLiteral("Unknown TTS backend: ") + key);

  const QString file_name = key + QLatin1String(kModuleSuffix);
  const QString path = QDir(backend_dir).absoluteFilePath(file_name);
  if (!QFileInfo::exists(path)) {
    throw TtsError(QStringLiteral("未找到文件：%1（请确认已创建 %2）")
                       .arg(QDir::toNativeSeparators(path), file_name));
  }

  const QString unit_name = QStringLiteral("tts_backends.") + key;
  // Modules stay loaded for the life of the process: backends built from them may outlive
  // this call, and loading again is a cheap reference count.
  QLibrary library(path);
  if (!library.load()) {
    throw TtsError(QStringLiteral("无法导入模块 %1：%2").arg(unit_name, library.errorString()));
  }
  const QByteArray symbol = "voxquill_make_" + class_name.toLatin1();
  // The cast is unchecked: MakeFn must keep the signature that VOXQUILL_BACKEND_CLASS exports.
  auto make = reinterpret_cast<MakeFn>(library.resolve(symbol.constData()));
  if (!make) throw TtsError(QStringLiteral("%1 中未找到类 %2").arg(unit_name, class_name));
  // The maker returns a plain new object, owned from here by the unique_ptr; an exception from the
  // backend's constructor passes through.
  return std::unique_ptr<BaseTTS>(make(args));
}

}  // namespace vq
