#pragma once

#include <QString>
#include <memory>
#include <optional>

namespace vq {

// One writer per output folder: a run (or anything else that replaces outputs there) holds the
// lock of its output folder from before its first file until it ends, so two runs never
// interleave their outputs. The lock is the system's own lock on a hidden file in the folder
// (flock; LockFileEx on Windows): the system lets go of it when the holder ends in any way, so
// a lock left by a killed process is taken over at once. The file is removed on release.
class OutputFolderLock {
 public:
  static constexpr const char* FILE_NAME = ".voxquill.lock";

  explicit OutputFolderLock(QString folder);
  ~OutputFolderLock();  // releases
  OutputFolderLock(const OutputFolderLock&) = delete;
  OutputFolderLock& operator=(const OutputFolderLock&) = delete;

  // Takes the lock without waiting. True when it is held (also when it already was); false
  // while another process holds it (holder() tells which) or when the lock file cannot be
  // made (error() says why).
  bool try_lock();
  bool held() const;
  void release();

  // The process id written by the one that holds the lock; 0 when unknown.
  qint64 holder() const;
  // Why the lock file could not be made or locked; empty while the lock is merely taken.
  const QString& error() const { return error_; }

 private:
  struct Handle;  // the open, locked file; one implementation per platform
  QString path_;
  QString error_;
  std::unique_ptr<Handle> handle_;
};

}  // namespace vq
