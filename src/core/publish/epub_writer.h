#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <deque>

struct zip;
struct zip_source;

namespace vq {

// An EPUB container being written through libzip: the uncompressed "mimetype" first, then the
// parts in the order they are added. Nothing is written until close(); parts from files and
// from another archive are read then, not before. Throws Error naming `path` on failure.
class EpubWriter {
 public:
  explicit EpubWriter(const QString& path);
  ~EpubWriter();
  EpubWriter(const EpubWriter&) = delete;
  EpubWriter& operator=(const EpubWriter&) = delete;

  // A part held in memory, deflated.
  void add(const QString& part, const QByteArray& bytes);
  // A part read from `file` at close(), stored as it is (audio does not shrink).
  void add_file(const QString& part, const QString& file);
  // Every part of the EPUB at `source` but "mimetype" and those in `except`, copied as they are
  // compressed there. The source is opened here and read at close().
  void copy_parts(const QString& source, const QSet<QString>& except);

  void close();

 private:
  [[noreturn]] void fail(const QString& why) const;
  void put(const QString& part, ::zip_source* source, bool compress);

  QString path_;
  ::zip* archive_ = nullptr;
  std::deque<QByteArray> held_;  // the bytes of in-memory parts, until close()
  std::deque<::zip*> sources_;   // archives parts are copied from, until close()
};

}  // namespace vq
