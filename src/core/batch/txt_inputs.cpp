#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "batch/batch_runner.h"

namespace vq {

namespace {

// The extension from the last full stop, unless that stop is the first or the last character
// (".txt" and "notes." have none).
QString extension_of(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot <= 0 || dot == name.size() - 1) return {};
  return name.mid(dot);
}

QString stem_of(const QString& name) {
  return name.left(name.size() - extension_of(name).size());
}

// The inputs a run reads: TXT files, and EPUB books.
bool is_txt_name(const QString& name) {
  const QString extension = extension_of(name).toLower();
  return extension == u".txt" || extension == u".epub";
}

QString trimmed_input(const QString& path_str) {
  return path_str.trimmed();
}

}  // namespace

QStringList list_txt_files(const QString& inp) {
  const QDir dir(inp);
  if (!QFileInfo(inp).isDir() || !dir.isReadable()) {
    throw Error(QStringLiteral("无法读取文件夹：%1").arg(QDir::toNativeSeparators(inp)));
  }
  QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort);
  entries.removeIf([](const QFileInfo& e) { return !e.isFile() || !is_txt_name(e.fileName()); });

  // Sorted by the folded name in code-point order (UTF-16 order would put characters beyond
  // U+FFFF before U+E000..U+FFFF); stable, so names that fold alike keep the listing's order.
  struct Keyed {
    QList<uint> key;
    QString path;
  };
  QList<Keyed> keyed;
  keyed.reserve(entries.size());
  for (const QFileInfo& e : entries) {
    keyed.append({e.fileName().toLower().toUcs4(), dir.filePath(e.fileName())});
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  QStringList files;
  files.reserve(keyed.size());
  for (const Keyed& k : keyed) files.append(k.path);
  return files;
}

TxtInputs resolve_txt_inputs(const QString& path_str) {
  const QString p = trimmed_input(path_str);
  if (p.isEmpty()) return {};
  const QFileInfo info(p);
  if (info.isFile()) {
    if (is_txt_name(info.fileName())) return {{p}, p};
    return {{}, p};
  }
  if (info.isDir()) return {list_txt_files(p), p};
  return {{}, p};
}

QString suggest_output_dir_from_input(const QString& path_str) {
  const QString p = trimmed_input(path_str);
  if (p.isEmpty()) return {};
  const QFileInfo info(p);
  QString name;
  if (info.isFile()) {
    name = stem_of(info.fileName());
  } else if (info.isDir()) {
    name = QFileInfo(QDir::cleanPath(p)).fileName();  // "books/" names books; a root names ""
  } else {
    return {};
  }
  const QString parent = QFileInfo(QDir::cleanPath(p)).path();
  return QDir::toNativeSeparators(
      QDir::cleanPath(parent + u'/' + name + QStringLiteral("_outputs")));
}

}  // namespace vq
