/*
 * Builds an EPUB as a zip archive through libzip. The constructor queues the mimetype entry, the
 * add and copy methods queue further parts through put(), and close() does the writing. Until then
 * libzip only refers to the buffers, files and source archives, so held_ and sources_ keep the
 * first and last of these alive.
 */
#include "publish/epub_writer.h"

#include <QDir>

#include <zip.h>

#include "common/error.h"

namespace vq {

namespace {

// With no archive to ask, the reason for a failure has to be built from the error code.
zip_t* open_zip(const QString& path, int flags, QString& why) {
  int code = 0;
  zip_t* archive = zip_open(path.toUtf8().constData(), flags, &code);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    why = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
  }
  return archive;
}

}  // namespace

EpubWriter::EpubWriter(const QString& path) : path_(path) {
  QString why;
  archive_ = open_zip(path, ZIP_CREATE | ZIP_TRUNCATE, why);
  if (!archive_) fail(why);
  // Reading systems find the container's type in its first bytes: stored, no extra fields.
  held_.push_back(QByteArrayLiteral("application/epub+zip"));
  put(QStringLiteral("mimetype"),
      zip_source_buffer(archive_, held_.back().constData(),
                        static_cast<zip_uint64_t>(held_.back().size()), 0),
      false);
}

// Discards without writing, so a writer dropped before close() leaves its queued parts unwritten.
// The target goes first because its entries refer to the source archives.
EpubWriter::~EpubWriter() {
  if (archive_) zip_discard(archive_);
  for (zip_t* source : sources_) zip_discard(source);
}

void EpubWriter::fail(const QString& why) const {
  throw Error(
      QStringLiteral("无法写入有声电子书 %1：%2").arg(QDir::toNativeSeparators(path_), why));
}

void EpubWriter::put(const QString& part, zip_source_t* source, bool compress) {
  if (!source) fail(QString::fromUtf8(zip_strerror(archive_)));
  // On success the archive owns `source`; on failure it is still ours to free. A name already
  // present is an error, as no overwrite flag is given.
  const zip_int64_t index =
      zip_file_add(archive_, part.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    fail(QString::fromUtf8(zip_strerror(archive_)));
  }
  if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index),
                               compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0) {
    fail(QString::fromUtf8(zip_strerror(archive_)));
  }
}

void EpubWriter::add(const QString& part, const QByteArray& bytes) {
  // libzip does not copy the buffer. A deque keeps its elements in place as it grows, and the size
  // is read from the same held copy.
  held_.push_back(bytes);
  put(part,
      zip_source_buffer(archive_, held_.back().constData(),
                        static_cast<zip_uint64_t>(held_.back().size()), 0),
      true);
}

void EpubWriter::add_file(const QString& part, const QString& file) {
  put(part, zip_source_file(archive_, file.toUtf8().constData(), 0, 0), false);
}

void EpubWriter::copy_parts(const QString& source, const QSet<QString>& except) {
  QString why;
  zip_t* from = open_zip(source, ZIP_RDONLY, why);
  if (!from) fail(why);
  sources_.push_back(from);
  const zip_int64_t count = zip_get_num_entries(from, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(from, index, ZIP_FL_ENC_GUESS);
    if (!name) continue;
    const QString part = QString::fromUtf8(name);
    // The constructor has already added mimetype. Parts the caller replaces belong in `except`, or
    // their names would collide; the comparison is case-sensitive.
    if (part == u"mimetype" || part.endsWith(u'/') || except.contains(part)) continue;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(from, index, 0, &stat) != 0) fail(QString::fromUtf8(zip_strerror(from)));
    // Copied compressed as they are; a part that was stored stays stored.
    zip_source_t* copy = zip_source_zip(archive_, from, index, ZIP_FL_COMPRESSED, 0, -1);
    // The entry's method has to agree with the raw bytes passed on: asking for deflate on a stored
    // part would compress it.
    const bool stored = (stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method == ZIP_CM_STORE;
    put(part, copy, !stored);
  }
}

void EpubWriter::close() {
  if (zip_close(archive_) != 0) {
    // A failed zip_close() leaves the archive open, so the message is read before the discard
    // frees it.
    const QString why = QString::fromUtf8(zip_strerror(archive_));
    zip_discard(archive_);
    archive_ = nullptr;
    fail(why);
  }
  // A successful zip_close() has freed the archive; null keeps the destructor from discarding it
  // again. Only now may the sources and buffers go.
  archive_ = nullptr;
  for (zip_t* source : sources_) zip_discard(source);
  sources_.clear();
  held_.clear();
}

}  // namespace vq
