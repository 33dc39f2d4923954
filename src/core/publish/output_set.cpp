#include "publish/output_set.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/error.h"
#include "common/file_errors.h"
#include "common/files.h"

namespace vq {

namespace {

// A file, folder or link of that name, whatever it leads to.
bool present(const QString& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(native_path(path), ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

void remove_all(const QString& path) noexcept {
  std::error_code ec;
  std::filesystem::remove_all(native_path(path), ec);
}

}  // namespace

// One target's way through commit(): where its earlier output went, and whether the new one
// has taken its name.
struct OutputSet::Move {
  QString target;
  QString backup;  // empty: there was no earlier output
  bool placed = false;
};

OutputSet::~OutputSet() {
  if (!committed_) {
    for (const Entry& entry : entries_) {
      if (!entry.staged.isEmpty()) remove_all(entry.staged);
    }
  }
  for (const QString& path : scratch_) remove_all(path);
}

void OutputSet::stage(const QString& target, const QString& staged, const QString& what) {
  for (Entry& entry : entries_) {
    if (entry.target != target) continue;
    if (!entry.staged.isEmpty() && entry.staged != staged) scratch_.append(entry.staged);
    entry.staged = staged;
    entry.what = what;
    return;
  }
  entries_.push_back({target, staged, what});
}

QString OutputSet::reserve(const QString& target, const QString& what) {
  const QString path = sibling_temp_path(target);
  stage(target, path, what);
  return path;
}

void OutputSet::stage_bytes(const QString& target, const QString& what, const QByteArray& bytes) {
  const QString path = sibling_temp_path(target);
  if (const std::optional<QString> why = write_new_file(path, bytes)) {
    throw Error(QStringLiteral("无法写入%1 %2：%3")
                    .arg(what, QDir::toNativeSeparators(target), file_error_text(*why)));
  }
  stage(target, path, what);
}

void OutputSet::retire(const QString& target) {
  for (const Entry& entry : entries_) {
    if (entry.target == target) return;
  }
  entries_.push_back({target, {}, {}});
}

void OutputSet::unstage(const QString& target) {
  std::erase_if(entries_, [this, &target](const Entry& entry) {
    if (entry.target != target) return false;
    if (!entry.staged.isEmpty()) scratch_.append(entry.staged);
    return true;
  });
}

QString OutputSet::staged_path(const QString& target) const {
  for (const Entry& entry : entries_) {
    if (entry.target == target) return entry.staged;
  }
  return {};
}

bool OutputSet::exists(const QString& target) {
  return present(target);
}

void OutputSet::commit() {
  std::vector<Move> done(entries_.size());
  const auto fail = [&](const QString& path, const QString& why) {
    undo(done);
    throw Error(QStringLiteral("无法替换输出文件 %1：%2").arg(QDir::toNativeSeparators(path), why));
  };
  // Every earlier output goes aside first, so that a process killed halfway leaves part of one
  // set, never a mix of two; only then do the new ones take their names. The earlier ones go
  // last to first and the new ones come first to last, so what a kill leaves is the narration
  // (staged first), never subtitles or a video without it.
  for (size_t i = entries_.size(); i-- > 0;) {
    const Entry& entry = entries_[i];
    Move& move = done[i];
    move.target = entry.target;
    if (present(entry.target)) {
      move.backup = sibling_temp_path(entry.target);
      std::error_code ec;
      std::filesystem::rename(native_path(entry.target), native_path(move.backup), ec);
      if (ec) fail(entry.target, file_error_text(ec));
    }
  }
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    if (entry.staged.isEmpty()) continue;
    if (!present(entry.staged)) {
      fail(entry.target, QStringLiteral("新的%1不见了").arg(entry.what));
    }
    std::error_code ec;
    std::filesystem::rename(native_path(entry.staged), native_path(entry.target), ec);
    if (ec) fail(entry.target, file_error_text(ec));
    done[i].placed = true;
  }
  committed_ = true;
  for (const Move& move : done) {
    if (!move.backup.isEmpty()) remove_all(move.backup);
  }
}

void OutputSet::undo(std::vector<Move>& done) noexcept {
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    if (it->target.isEmpty()) continue;  // not reached
    if (it->placed) remove_all(it->target);
    if (!it->backup.isEmpty()) {
      std::error_code ec;
      std::filesystem::rename(native_path(it->backup), native_path(it->target), ec);
    }
  }
  done.clear();
}

QStringList OutputSet::staged_names() const {
  QStringList names;
  for (const Entry& entry : entries_) {
    if (!entry.staged.isEmpty()) names.append(QFileInfo(entry.target).fileName());
  }
  return names;
}

}  // namespace vq
