#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace vq {

// The outputs of one input file, replaced together: the folder holds either the whole earlier
// set or the whole new one, never a mix and never less than the earlier set after a failure.
//
// Every new output is made whole under a hidden temporary name beside its target (same folder,
// same file system) and joins the set there. An output from outside the set's knowledge joins
// it with one call: stage() for a file or folder a writer made itself, reserve() for a path
// that is written afterwards, stage_bytes() for one held in memory. commit() then moves every
// earlier output aside, puts the new ones in their place and only then deletes the earlier
// ones; should any step fail, every new output goes and every earlier one comes back. A set
// dropped without commit() removes what it staged and leaves the folder as it was.
class OutputSet {
 public:
  OutputSet() = default;
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // `staged` (a file, or a folder with what it holds, beside `target`) takes the target's name
  // at commit. `what` names the kind in messages ("MP3 文件"). A target staged again takes the
  // newer file; the earlier one is removed with the set.
  void stage(const QString& target, const QString& staged, const QString& what);
  // A fresh temporary path beside `target`, staged for it, to be written before commit().
  QString reserve(const QString& target, const QString& what);
  // Writes `bytes` under a temporary name at once and stages it. Throws Error naming the target
  // and the cause.
  void stage_bytes(const QString& target, const QString& what, const QByteArray& bytes);
  // An earlier output this set no longer makes: it goes at commit, with the others.
  void retire(const QString& target);
  // Leaves `target` out of the set after all: what was staged for it goes, and whatever is
  // there now stays.
  void unstage(const QString& target);

  // Where the new output of `target` is now (its temporary name); empty when none is staged.
  QString staged_path(const QString& target) const;
  // Whether `target` is there now (an earlier output, before commit).
  static bool exists(const QString& target);

  // Replaces the earlier outputs with the staged ones, as one. Throws Error naming the first
  // file that could not be moved and why ("磁盘空间不足"), with every earlier output back in
  // place and no new one left.
  void commit();

  // The file names of the staged outputs, in the order they were staged, for the log.
  QStringList staged_names() const;

 private:
  struct Entry {
    QString target;
    QString staged;  // empty: retired
    QString what;
  };
  struct Move;  // one step of commit(), undone in reverse on failure
  void undo(std::vector<Move>& done) noexcept;

  std::vector<Entry> entries_;
  QStringList scratch_;  // temporary files to remove when the set goes
  bool committed_ = false;
};

}  // namespace vq
