/*
 * Opens an EPUB's ZIP archive from a copy in memory and hands out unpacked parts by name. The
 * constructor fixes a budget from the file's size; read() finds a part through locate(), checks
 * what the archive declares about it, unpacks it in chunks and takes its size off the budget. A
 * missing part is an empty optional, while other failures throw through fail().
 */
#include "text/epub_archive.h"

#include <QFileInfo>
#include <algorithm>

#include <zip.h>

#include "common/user_file.h"

namespace vq {

void fail_epub(const QString& path, const QString& why) {
  throw InputRefusedError(
      QStringLiteral("无法读取 EPUB %1：%2").arg(QFileInfo(path).fileName(), why));
}

EpubArchive::EpubArchive(const QString& path, const EpubLimits& limits)
    : path_(path), limits_(limits) {
  try {
    bytes_ = read_user_file(path, EPUB_FILE_MAX_BYTES);
  } catch (const UserFileError& e) {
    fail(e.reason());
  }
  // With the default limits a 1 MiB file may unpack to 200 MiB, a 100 KiB one to the 32 MiB floor
  // and a 10 MiB one to the 512 MiB ceiling.
  budget_ = limits_.budget(bytes_.size());
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves ownership of the buffer here: libzip reads from bytes_ without copying it, so
  // bytes_ must stay unchanged while archive_ is open.
  zip_source_t* source = zip_source_buffer_create(
      bytes_.constData(), static_cast<zip_uint64_t>(bytes_.size()), 0, &error);
  if (source) archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive_) {
    const QString why = QString::fromUtf8(zip_error_strerror(&error));
    // An opened archive owns its source; after a failed open it is still ours to free.
    if (source) zip_source_free(source);
    zip_error_fini(&error);
    fail(QStringLiteral("文件已损坏，不是有效的 ZIP 压缩包（%1）").arg(why));
  }
  zip_error_fini(&error);
}

EpubArchive::~EpubArchive() {
  if (archive_) zip_discard(archive_);
}

void EpubArchive::fail(const QString& why) const {
  fail_epub(path_, why);
}

long long EpubArchive::locate(const QString& name) const {
  const QByteArray utf8 = name.toUtf8();
  zip_int64_t index = zip_name_locate(archive_, utf8.constData(), ZIP_FL_ENC_GUESS);
  // The exact name is tried first, so parts that differ in letter case alone stay apart.
  if (index < 0) index = zip_name_locate(archive_, utf8.constData(), ZIP_FL_NOCASE);
  return index;
}

bool EpubArchive::contains(const QString& name) const {
  return locate(name) >= 0;
}

std::optional<QByteArray> EpubArchive::read(const QString& name) {
  const zip_int64_t index = locate(name);
  if (index < 0) return std::nullopt;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
    fail(QStringLiteral("文件已损坏（%1）").arg(name));
  }
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
    fail(QStringLiteral("内容已加密（受 DRM 保护），无法朗读"));
  }
  const auto too_large = [&] {
    fail(
        QStringLiteral("%1 解压后超过单个文件 %2 的上限").arg(name, size_text(limits_.part_bytes)));
  };
  const auto over_budget = [&] {
    fail(QStringLiteral("解压到 %1 时总大小超过 %2 的上限（文件本身的 %3 倍，至少 %4，最多 %5）")
             .arg(name, size_text(limits_.budget(bytes_.size())))
             .arg(limits_.total_ratio)
             .arg(size_text(limits_.small_book_bytes), size_text(limits_.total_bytes)));
  };
  // What the archive claims is only a first check: the bytes are counted as they come.
  if ((stat.valid & ZIP_STAT_SIZE) && stat.size > static_cast<zip_uint64_t>(limits_.part_bytes)) {
    too_large();
  }
  if ((stat.valid & ZIP_STAT_SIZE) && stat.size > static_cast<zip_uint64_t>(budget_)) {
    over_budget();
  }
  zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
  if (!file) fail(QStringLiteral("文件已损坏（无法解压 %1）").arg(name));
  QByteArray data;
  constexpr qint64 kChunk = 256 * 1024;
  for (;;) {
    const qint64 room = std::min(limits_.part_bytes, budget_) - data.size();
    // Asks for one byte past the room to notice an overrun. With 10 bytes allowed, an 11-byte part
    // returns 11 and is refused, while a 10-byte one returns 10 and then 0.
    const qint64 want = std::min(kChunk, room + 1);
    const qsizetype at = data.size();
    data.resize(at + want);
    const zip_int64_t got = zip_fread(file, data.data() + at, static_cast<zip_uint64_t>(want));
    if (got < 0) {
      // Closed by hand before fail(), which throws and would leave the file open.
      zip_fclose(file);
      fail(QStringLiteral("文件已损坏（无法解压 %1）").arg(name));
    }
    data.resize(at + got);
    if (got == 0) break;
    if (data.size() > limits_.part_bytes) {
      zip_fclose(file);
      too_large();
    }
    if (data.size() > budget_) {
      zip_fclose(file);
      over_budget();
    }
  }
  zip_fclose(file);
  if ((stat.valid & ZIP_STAT_SIZE) && static_cast<zip_uint64_t>(data.size()) != stat.size) {
    fail(QStringLiteral("文件已损坏（无法解压 %1）").arg(name));
  }
  // A part read twice is charged twice.
  budget_ -= data.size();
  return data;
}

}  // namespace vq
