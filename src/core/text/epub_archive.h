#pragma once

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <optional>

#include "text/segmentation.h"

struct zip;

namespace vq {

// What one EPUB may unpack to. A book is text and a few pictures; an archive that unpacks to
// far more than it weighs is a bomb, not a book.
struct EpubLimits {
  qint64 part_bytes = 64LL << 20;        // any one part (chapter, picture)
  qint64 total_bytes = 512LL << 20;      // all parts read, together
  qint64 total_ratio = 200;              // ... and at most this many times the file's own size,
  int xml_depth = 256;                   // elements inside elements, in any XML part
  qint64 small_book_bytes = 32LL << 20;  // ... but a small file may always unpack to this much
  // The bytes every part read may unpack to, together, for a file of `file_bytes`.
  qint64 budget(qint64 file_bytes) const {
    return std::min(total_bytes, std::max(small_book_bytes, file_bytes * total_ratio));
  }
};

// An EPUB's ZIP archive, read whole into memory (so that any path, Unicode names on Windows
// too, opens the same way), with every part it hands out counted against EpubLimits: the bytes
// really unpacked, not what the archive claims. Failures throw InputRefusedError naming the
// book and, where one is at fault, the part and the limit.
class EpubArchive {
 public:
  EpubArchive(const QString& path, const EpubLimits& limits = {});
  ~EpubArchive();
  EpubArchive(const EpubArchive&) = delete;
  EpubArchive& operator=(const EpubArchive&) = delete;

  bool contains(const QString& name) const;
  // The part `name` (a path inside the archive), or nothing when it is not there.
  std::optional<QByteArray> read(const QString& name);

  const EpubLimits& limits() const { return limits_; }
  // Throws the book's failure with `why`.
  [[noreturn]] void fail(const QString& why) const;

 private:
  long long locate(const QString& name) const;

  QString path_;
  EpubLimits limits_;
  QByteArray bytes_;
  zip* archive_ = nullptr;
  qint64 budget_ = 0;  // bytes the parts still read may unpack to
};

// The failure of the EPUB at `path` with `why`: "无法读取 EPUB b.epub：…".
[[noreturn]] void fail_epub(const QString& path, const QString& why);

}  // namespace vq
