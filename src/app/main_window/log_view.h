#pragma once

#include <QPlainTextEdit>

namespace vq {

// The run log. Every line posted stays in it; the diagnostic traces under failure messages
// ("追踪：…") are greyed and folded away under their message until they are asked for, so the
// log reads as messages for the user.
class LogView : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit LogView(QWidget* parent = nullptr);

  // Appends `text` (one or more lines) at the end and scrolls there.
  void append_line(const QString& text);

  bool diagnostics_shown() const { return diagnostics_shown_; }
  void set_diagnostics_shown(bool shown);

  // Whether the block holding `position` (a character position) is a trace that is folded.
  bool folded_at(int position) const;

 private:
  void scroll_to_end();

  bool diagnostics_shown_ = false;
};

}  // namespace vq
