#pragma once

#include <QGroupBox>
#include <QString>
#include <vector>

#include "batch/run_snapshot.h"
#include "config/app_cfg.h"
#include "text/chapters.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QThread;
class QTimer;
class QTreeWidget;

namespace vq {

class LooseSpinBox;

// The page "有声书": chapters from headings, the book's title, author and cover, the M4B and
// the chapter files, loudness and room tone, and the chapters the chosen input holds, listed
// before anything is paid for.
class AudiobookPanel : public QGroupBox {
  Q_OBJECT

 public:
  explicit AudiobookPanel(QWidget* parent = nullptr);
  ~AudiobookPanel() override;

  void load(const AudiobookCfg& cfg);
  void store(AudiobookCfg& cfg) const;
  // Copies the page into `s`; false when a number field or the chapter rule cannot be used.
  bool write_to(RunSnapshot& s) const;
  // Why the typed chapter rule cannot be used; empty when it can.
  QString pattern_problem() const;

  // The input the chapter list shows (a TXT or EPUB file, or a folder: its first file). The list
  // is read on a helper thread a moment after the last change.
  void set_input(const QString& path);

  QCheckBox* chapters_check;
  QLineEdit* chapter_pattern_entry;
  QLabel* pattern_error_label;
  LooseSpinBox* chapter_pause_spin;
  QLineEdit* title_entry;
  QLineEdit* author_entry;
  QLineEdit* cover_entry;
  QPushButton* cover_button;
  QCheckBox* m4b_check;
  QComboBox* m4b_bitrate_box;
  QCheckBox* split_check;
  QCheckBox* read_along_check;
  QComboBox* read_along_unit_box;  // "按句高亮" (sentence) or "按词高亮" (word)
  QComboBox* loudness_box;
  QLineEdit* true_peak_entry;
  LooseSpinBox* head_silence_spin;
  LooseSpinBox* tail_silence_spin;
  QTreeWidget* chapter_list;

 Q_SIGNALS:
  // After the chapter list has been refilled.
  void chapters_listed();

 private:
  void check_pattern();
  void schedule_listing();
  void list_chapters();
  void show_chapters(const QString& error, const std::vector<ChapterSummary>& chapters, int files);

  QString input_;
  QTimer* listing_timer_ = nullptr;
  QThread* listing_thread_ = nullptr;
  bool listing_again_ = false;
};

}  // namespace vq
