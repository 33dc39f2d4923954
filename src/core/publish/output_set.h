#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace vq {

// A finished output written whole under a hidden temporary name beside its target
// (sibling_temp_path), renamed over the target by put_in_place(); removed when dropped before
// that.
class StagedFile {
 public:
  // Reserves the temporary name; the caller writes temp_path(). `what` names the kind of file
  // in messages ("字幕文件").
  StagedFile(QString target, QString what);
  // Writes `bytes` under the temporary name. Throws Error naming the target.
  StagedFile(QString target, QString what, const QByteArray& bytes);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  const QString& target() const { return target_; }
  const QString& temp_path() const { return temp_; }
  // Throws Error naming the target when the rename fails.
  void put_in_place();

 private:
  QString target_;
  QString what_;
  QString temp_;
  bool placed_ = false;
};

// The outputs of one input file, put in place together: first every earlier output of the
// stem goes, then the new ones take their names. A run cut short between the two steps leaves
// an incomplete new set, never new audio beside old subtitles or an old video.
class OutputSet {
 public:
  OutputSet() = default;
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // A new output whose `place` renames it over `target` (and throws Error when it cannot).
  void stage(const QString& target, std::function<void()> place);
  // A new output held in memory; written under a temporary name at once. Throws Error.
  void stage_bytes(const QString& target, const QString& what, const QByteArray& bytes);
  // A new output the caller has written under `file`'s temporary name.
  void stage_file(std::unique_ptr<StagedFile> file);
  // An earlier output this run does not make (or makes later): removed with the others.
  void retire(const QString& target);

  // Removes every target, staged or retired (a folder with all it holds), then places the staged
  // outputs in the order they were staged. Throws Error naming the first file that cannot be
  // removed or placed.
  void put_in_place();

  // The file names of the staged outputs, in order, for the log.
  QStringList staged_names() const;

 private:
  struct Entry {
    QString target;
    std::function<void()> place;
  };
  std::vector<Entry> staged_;
  QStringList retired_;
  std::vector<std::unique_ptr<StagedFile>> files_;
};

}  // namespace vq
