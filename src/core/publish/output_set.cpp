#include "publish/output_set.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <optional>

#include "common/error.h"
#include "common/files.h"

namespace vq {

StagedFile::StagedFile(QString target, QString what)
    : target_(std::move(target)), what_(std::move(what)), temp_(sibling_temp_path(target_)) {}

StagedFile::StagedFile(QString target, QString what, const QByteArray& bytes)
    : StagedFile(std::move(target), std::move(what)) {
  if (const std::optional<QString> why = write_new_file(temp_, bytes)) {
    throw Error(QStringLiteral("无法写入%1 %2：%3").arg(what_, target_, *why));
  }
}

StagedFile::~StagedFile() {
  if (!placed_) QFile::remove(temp_);
}

void StagedFile::put_in_place() {
  if (!replace_file(temp_, target_)) {
    throw Error(QStringLiteral("无法写入%1 %2：%3")
                    .arg(what_, target_, QStringLiteral("无法重命名临时文件")));
  }
  placed_ = true;
}

OutputSet::~OutputSet() = default;

void OutputSet::stage(const QString& target, std::function<void()> place) {
  staged_.push_back({target, std::move(place)});
}

void OutputSet::stage_bytes(const QString& target, const QString& what, const QByteArray& bytes) {
  stage_file(std::make_unique<StagedFile>(target, what, bytes));
}

void OutputSet::stage_file(std::unique_ptr<StagedFile> file) {
  StagedFile* staged = file.get();
  files_.push_back(std::move(file));
  stage(staged->target(), [staged] { staged->put_in_place(); });
}

void OutputSet::retire(const QString& target) {
  retired_.append(target);
}

void OutputSet::put_in_place() {
  QStringList targets = retired_;
  for (const Entry& entry : staged_) targets.append(entry.target);
  for (const QString& old : targets) {
    // An output may be a folder (the chapter files); it goes whole.
    const QFileInfo info(old);
    const bool gone =
        !info.exists() ||
        (info.isDir() && !info.isSymLink() ? QDir(old).removeRecursively() : QFile::remove(old));
    if (!gone) {
      throw Error(QStringLiteral("无法替换旧的输出文件：%1").arg(QDir::toNativeSeparators(old)));
    }
  }
  for (const Entry& entry : staged_) entry.place();
}

QStringList OutputSet::staged_names() const {
  QStringList names;
  for (const Entry& entry : staged_) names.append(QFileInfo(entry.target).fileName());
  return names;
}

}  // namespace vq
