#include <windows.h>

#include <QCoreApplication>
#include <QDir>

#include "common/file_errors.h"
#include "common/folder_lock.h"

namespace vq {

namespace {

// The locked byte lies far beyond the holder's id, so that others can still read the id:
// Windows locks keep readers out of the bytes they cover.
constexpr DWORD kLockOffsetHigh = 1;

QString last_error_text() {
  wchar_t* text = nullptr;
  const DWORD error = GetLastError();
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&text), 0,
      nullptr);
  const QString message =
      text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(error);
  if (text) LocalFree(text);
  return file_error_text(message);
}

bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION ia{};
  BY_HANDLE_FILE_INFORMATION ib{};
  return GetFileInformationByHandle(a, &ia) && GetFileInformationByHandle(b, &ib) &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

HANDLE open_lock_file(const std::wstring& path, DWORD disposition) {
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                     FILE_ATTRIBUTE_HIDDEN, nullptr);
}

}  // namespace

struct OutputFolderLock::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
};

OutputFolderLock::OutputFolderLock(QString folder)
    : path_(QDir(folder).filePath(QString::fromLatin1(FILE_NAME))) {}

OutputFolderLock::~OutputFolderLock() {
  release();
}

bool OutputFolderLock::try_lock() {
  if (handle_) return true;
  error_.clear();
  const std::wstring path = QDir::toNativeSeparators(path_).toStdWString();
  for (int tries = 0; tries < 100; ++tries) {
    HANDLE file = open_lock_file(path, OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) {
      // A file its holder is removing cannot be opened for a moment.
      if (GetLastError() == ERROR_ACCESS_DENIED) {
        Sleep(10);
        continue;
      }
      error_ = last_error_text();
      return false;
    }
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      const DWORD error = GetLastError();
      if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) error_ = last_error_text();
      CloseHandle(file);
      return false;
    }
    // The holder removes the file as it lets go: a lock on a file that has lost its name is
    // no lock.
    HANDLE named = open_lock_file(path, OPEN_EXISTING);
    const bool current = named != INVALID_HANDLE_VALUE && same_file(file, named);
    if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
    if (current) {
      const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid()) + "\r\n";
      DWORD written = 0;
      SetFilePointer(file, 0, nullptr, FILE_BEGIN);
      SetEndOfFile(file);
      WriteFile(file, pid.constData(), static_cast<DWORD>(pid.size()), &written, nullptr);
      handle_ = std::make_unique<Handle>(Handle{file});
      return true;
    }
    OVERLAPPED unlock_at{};
    unlock_at.OffsetHigh = kLockOffsetHigh;
    UnlockFileEx(file, 0, 1, 0, &unlock_at);
    CloseHandle(file);
  }
  error_ = QStringLiteral("锁文件一直在变化");
  return false;
}

void OutputFolderLock::release() {
  if (!handle_) return;
  // Marked for removal while still locked; it goes when the last handle closes.
  FILE_DISPOSITION_INFO remove{TRUE};
  SetFileInformationByHandle(handle_->file, FileDispositionInfo, &remove, sizeof(remove));
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  UnlockFileEx(handle_->file, 0, 1, 0, &at);
  CloseHandle(handle_->file);
  handle_.reset();
}

}  // namespace vq
