#include "common/files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <filesystem>
#include <system_error>

namespace vq {

namespace {

const QString kClipPrefix = QStringLiteral("voxquill-tts-");
const QString kScratchPrefix = QStringLiteral("voxquill-");
// The part of a target's name its temporary name keeps, in UTF-8 bytes: with the id, the token
// and the dots the temporary name stays far below the 255 bytes file systems allow.
constexpr qsizetype kTempNameBytes = 64;

// The start of `name` in at most `bytes` UTF-8 bytes, cut between characters.
QString name_start(const QString& name, qsizetype bytes) {
  QString kept;
  qsizetype used = 0;
  for (qsizetype i = 0; i < name.size();) {
    const qsizetype width = name.at(i).isHighSurrogate() && i + 1 < name.size() ? 2 : 1;
    const QStringView piece = QStringView(name).sliced(i, width);
    used += piece.toUtf8().size();
    if (used > bytes) break;
    kept += piece;
    i += width;
  }
  return kept;
}

QString random_token() {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  QString token;
  for (int i = 0; i < 8; ++i) {
    token += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(62)]);
  }
  return token;
}

// Writes all of `bytes` and flushes, so that a full disk shows here and not only (or never)
// when the file is closed.
bool write_all(QFileDevice& file, const QByteArray& bytes) {
  return file.write(bytes) == bytes.size() && file.flush() && file.error() == QFileDevice::NoError;
}

// Removes the files of `dir` whose names match `pattern`, where the first capture is the
// owner's process id and that process is gone; a folder of such a name (an output made of
// several files) goes with what it holds.
void remove_orphans(const QDir& dir, const QString& name_filter, const QRegularExpression& pattern,
                    QStringList& removed) {
  const QStringList names = dir.entryList(
      {name_filter}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  for (const QString& name : names) {
    const QRegularExpressionMatch m = pattern.match(name);
    if (!m.hasMatch()) continue;
    bool ok = false;
    const qint64 pid = m.captured(1).toLongLong(&ok);
    if (!ok || pid == QCoreApplication::applicationPid() || process_is_running(pid)) continue;
    const QFileInfo info(dir.filePath(name));
    const bool gone = info.isDir() && !info.isSymLink() ? QDir(info.filePath()).removeRecursively()
                                                        : QFile::remove(info.filePath());
    if (gone) removed.append(dir.filePath(name));
  }
}

}  // namespace

QString sibling_temp_path(const QString& target) {
  const QFileInfo info(target);
  const QString owner = QString::number(QCoreApplication::applicationPid());
  const QString name = name_start(info.fileName(), kTempNameBytes);
  for (;;) {
    const QString candidate = info.absolutePath() + u"/." + name + u'.' + owner + u'-' +
                              random_token() + QStringLiteral(".part");
    if (!QFileInfo::exists(candidate)) return candidate;
  }
}

QString scratch_dir_template() {
  return QDir::tempPath() + u'/' + kScratchPrefix +
         QString::number(QCoreApplication::applicationPid()) + QStringLiteral("-XXXXXX");
}

std::filesystem::path native_path(const QString& path) {
#ifdef Q_OS_WIN
  return std::filesystem::path(path.toStdWString());
#else
  return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString clip_temp_template() {
  return QDir::tempPath() + u'/' + kClipPrefix +
         QString::number(QCoreApplication::applicationPid()) + QStringLiteral("-XXXXXX.mp3");
}

bool replace_file(const QString& from, const QString& to) {
  std::error_code ec;
  std::filesystem::rename(native_path(from), native_path(to), ec);
  return !ec;
}

std::optional<QString> save_file(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return file.errorString();
  if (!write_all(file, bytes)) {
    const QString why = file.errorString();
    file.cancelWriting();
    return why;
  }
  if (!file.commit()) return file.errorString();
  return std::nullopt;
}

std::optional<QString> write_new_file(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return file.errorString();
  if (!write_all(file, bytes)) {
    const QString why = file.errorString();
    file.close();
    QFile::remove(path);
    return why;
  }
  file.close();
  return std::nullopt;
}

QStringList remove_orphaned_temporaries(const QString& folder) {
  QStringList removed;
  static const QRegularExpression part(QStringLiteral("^\\..+\\.(\\d+)-[A-Za-z0-9]{8}\\.part$"));
  if (!folder.isEmpty()) remove_orphans(QDir(folder), QStringLiteral(".*.part"), part, removed);
  static const QRegularExpression clip(QStringLiteral("^voxquill-tts-(\\d+)-[^/\\\\]+$"));
  remove_orphans(QDir(QDir::tempPath()), kClipPrefix + u'*', clip, removed);
  static const QRegularExpression scratch(QStringLiteral("^voxquill-(\\d+)-[A-Za-z0-9]{6}$"));
  remove_orphans(QDir(QDir::tempPath()), kScratchPrefix + u'*', scratch, removed);
  return removed;
}

}  // namespace vq
