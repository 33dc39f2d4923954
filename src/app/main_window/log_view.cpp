/*
 * Appends run messages to a plain text document and marks trace text by block user state, so that
 * traces can be hidden or shown later without being removed. append_line tags and folds new
 * blocks, and set_diagnostics_shown revisits the tagged ones.
 */
#include "main_window/log_view.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "batch/failure.h"

namespace vq {

namespace {

constexpr int kTraceBlock = 1;  // the user state of a trace's blocks

}  // namespace

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent) {}

void LogView::append_line(const QString& text) {
  const bool trace = is_trace_line(text);
  QTextCursor end(document());
  end.movePosition(QTextCursor::End);
  // The text starts in the empty block left by the previous newline: after "a\nb" fills blocks 0
  // and 1, the next text starts at block 2.
  const int first = end.blockNumber();
  QTextCharFormat format;
  if (trace) format.setForeground(QColor(0x99, 0x99, 0x99));
  end.insertText(text + u'\n', format);
  if (trace) {
    // The text's lines are the blocks from `first` up to the empty one the cursor now sits in.
    for (QTextBlock block = document()->findBlockByNumber(first);
         block.isValid() && block.blockNumber() < end.blockNumber(); block = block.next()) {
      block.setUserState(kTraceBlock);
      block.setVisible(diagnostics_shown_);
    }
    document()->markContentsDirty(document()->findBlockByNumber(first).position(),
                                  end.position() - document()->findBlockByNumber(first).position());
  }
  scroll_to_end();
}

void LogView::set_diagnostics_shown(bool shown) {
  if (shown == diagnostics_shown_) return;
  diagnostics_shown_ = shown;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    if (block.userState() == kTraceBlock) block.setVisible(shown);
  }
  // Changing block visibility does not lay the text out again by itself; marking the contents
  // dirty does.
  document()->markContentsDirty(0, document()->characterCount());
  viewport()->update();
  scroll_to_end();
}

bool LogView::folded_at(int position) const {
  const QTextBlock block = document()->findBlock(position);
  return block.isValid() && !block.isVisible();
}

void LogView::scroll_to_end() {
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->maximum());
}

}  // namespace vq
