#pragma once

#include <QByteArray>
#include <QString>
#include <filesystem>
#include <optional>

namespace vq {

// A fresh, unused path in the folder of `target` for writing the file before it is renamed
// over `target` (e.g. "/out/.a.mp3.4711-k2Jd9xQe.part"). The number is this process's id, so
// that a later run can tell a leftover of a dead process from a file still being written. Only
// the start of a long name is kept, so that the temporary name is never the one too long for
// the file system. The file itself is not created.
QString sibling_temp_path(const QString& target);

// The QTemporaryDir template for a private scratch folder in the temporary folder, with this
// process's id in the name ("voxquill-4711-XXXXXX"), so that a later run can remove it once
// its owner is gone, however that ended.
QString scratch_dir_template();

// `path` as the standard library's file system functions take it, Unicode names included.
std::filesystem::path native_path(const QString& path);

// The QTemporaryFile template for a clip fetched from a service, in the temporary folder, with
// this process's id in the name ("voxquill-tts-4711-XXXXXX.mp3").
QString clip_temp_template();

// Renames `from` over `to`, replacing an existing `to` in one step where the platform allows.
// Returns false (and leaves `to` as it was) when it fails.
bool replace_file(const QString& from, const QString& to);

// Replaces the file at `path` with `bytes` through QSaveFile, checking every write, an explicit
// flush and the commit: a full disk is a failure, never an empty or cut file under `path`.
// Returns the reason on failure, with `path` as it was.
std::optional<QString> save_file(const QString& path, const QByteArray& bytes);

// Creates `path` (which must not exist) holding `bytes`, with the same checks; on failure the
// file is removed and the reason returned.
std::optional<QString> write_new_file(const QString& path, const QByteArray& bytes);

// Removes our own temporary files (and folders) that no running process owns:
// ".<name>.<pid>-<token>.part" in `folder`, and "voxquill-tts-<pid>-*" and the scratch folders
// "voxquill-<pid>-*" in the temporary folder, left by a run that was killed. Returns the names
// removed.
QStringList remove_orphaned_temporaries(const QString& folder);

// True while a process with this id exists (whoever owns it).
bool process_is_running(qint64 pid);

}  // namespace vq
