#pragma once

#include <QGroupBox>
#include <QStringList>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vq {

class LooseSpinBox;

// Backend and voice choice, with rate and volume. Backend and voice selection hang their
// behaviour on the signals below; the row itself holds no voice logic.
class VoiceRow : public QWidget {
  Q_OBJECT

 public:
  VoiceRow(const QStringList& backend_display_list, QWidget* parent = nullptr);

  QLabel* backend_label;
  QComboBox* backend_box;
  QLabel* voice_label;
  QComboBox* cb_voice;
  QPushButton* voice_picker_button;
  QPushButton* audition_button;  // "试听"
  QLineEdit* rate_entry;
  QLineEdit* volume_entry;

 Q_SIGNALS:
  // The user picked another backend from the box.
  void backend_selected();
  // The user picked a voice from the box, or the box lost the keyboard focus.
  void voice_selected();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Segment length, pause and retry settings.
class LimitsRow : public QWidget {
  Q_OBJECT

 public:
  explicit LimitsRow(QWidget* parent = nullptr);

  QLabel* max_chars_label;
  LooseSpinBox* max_chars_spin;
  LooseSpinBox* pause_ms_spin;         // after a sentence ("句末停顿")
  LooseSpinBox* clause_pause_ms_spin;  // after a piece of a line cut for length ("分句停顿")
  LooseSpinBox* retry_count_spin;
  LooseSpinBox* retry_wait_ms_spin;
  LooseSpinBox* concurrency_spin;
};

// The voice code sent to the service, typed or pasted directly.
class VoiceCodeRow : public QWidget {
  Q_OBJECT

 public:
  explicit VoiceCodeRow(QWidget* parent = nullptr);

  QLabel* label;
  QLineEdit* voice_code_entry;
  QLabel* note;
};

// The labelled frame "合成设置".
class SynthesisPanel : public QGroupBox {
  Q_OBJECT

 public:
  SynthesisPanel(const QStringList& backend_display_list, QWidget* parent = nullptr);

  VoiceRow* voice_row;
  LimitsRow* limits_row;
  VoiceCodeRow* voice_code_row;
};

}  // namespace vq
