/*
 * Turns a run's UI messages into console text, with a progress bar redrawn in place on a terminal.
 * Log and summary messages print lines, while progress messages update the stored state and redraw
 * the bar from it. A printed line first erases the bar, then writes its text and draws the bar
 * again, so the bar stays lowest. One flag records whether a bar is on screen, and both erasing
 * and finishing depend on it.
 */
#include "console_view.h"

#include <algorithm>

#include "batch/failure.h"
#include "batch/progress_estimate.h"

namespace vq::cli {

ConsoleView::ConsoleView(FILE* out, bool terminal, int columns, bool show_traces)
    : out_(out), terminal_(terminal), columns_(columns), show_traces_(show_traces) {}

void ConsoleView::apply(const UiMessage& message) {
  if (message.action == ui_action::LOG) {
    const QString text = message.arg(0).toString();
    if (show_traces_ || !is_trace_line(text)) line(text);
  } else if (message.action == ui_action::SUMMARY) {
    // The bar as it ended stays on its own line above the summary.
    if (bar_shown_) {
      // Moving to a new line and clearing the flag keeps line() below from erasing the finished
      // bar.
      write(QStringLiteral("\n"));
      bar_shown_ = false;
    }
    // Must be set before line(), which ends with draw_bar() and would otherwise put a new bar
    // under the summary.
    bar_closed_ = true;
    line(message.arg(0).toString());
  } else if (message.action == ui_action::PROGRESS_MAX) {
    max_ = message.arg(0).toInt();
    value_ = 0;
    shown_.start(max_);
    sentences_.clear();
    throttled_ = false;
    draw_bar();
  } else if (message.action == ui_action::PROGRESS) {
    value_ = message.arg(0).toInt();
    shown_.files_done(value_);
    sentences_.clear();
    throttled_ = false;
    draw_bar();
  } else if (message.action == ui_action::THROTTLED) {
    throttled_ = message.arg(0).toBool();
    draw_bar();
  } else if (message.action == ui_action::SENTENCE_PROGRESS) {
    const int done = message.arg(0).toInt();
    const int total = message.arg(1).toInt();
    const qlonglong remaining = message.arg(2).toLongLong();
    // Without a sixth argument the share is counted in sentences, so 3 of 4 gives 0.75; a total of
    // 0 gives 0.0 instead of a division by zero.
    const double fraction = message.args.size() > 5 ? message.arg(5).toDouble()
                                                    : (total > 0 ? double(done) / total : 0.0);
    // A negative remaining time means there is no estimate and is passed on as an empty optional.
    shown_.update(value_, ShownProgress::Step::speech, fraction,
                  remaining >= 0 ? std::optional<int64_t>(remaining) : std::nullopt);
    const QString chapter = chapter_progress_text(message.arg(3).toInt(), message.arg(4).toInt());
    sentences_ = chapter.isEmpty() ? QString() : QStringLiteral(" · ") + chapter;
    sentences_ += QStringLiteral(" · %1/%2 句").arg(done).arg(total);
    if (shown_.remaining_ms() && done < total) {
      sentences_ += QStringLiteral(" · ") + remaining_text(*shown_.remaining_ms());
    }
    draw_bar();
  } else if (message.action == ui_action::VIDEO_PROGRESS) {
    const qlonglong remaining = message.arg(1).toLongLong();
    shown_.update(value_, ShownProgress::Step::video, message.arg(2).toDouble(),
                  remaining >= 0 ? std::optional<int64_t>(remaining) : std::nullopt);
    sentences_ = QStringLiteral(" · 视频 %1%").arg(message.arg(0).toInt());
    if (shown_.remaining_ms())
      sentences_ += QStringLiteral(" · ") + remaining_text(*shown_.remaining_ms());
    draw_bar();
  }
}

void ConsoleView::line(const QString& text) {
  clear_bar();
  write(text + u'\n');
  draw_bar();
}

void ConsoleView::finish() {
  if (bar_shown_) write(QStringLiteral("\n"));
  bar_shown_ = false;
}

void ConsoleView::clear_bar() {
  // Returns to column one and erases to the end of the line; without a terminal the flag stays
  // false, so redirected output gets no escape codes.
  if (bar_shown_) write(QStringLiteral("\r\x1b[K"));
  bar_shown_ = false;
}

void ConsoleView::draw_bar() {
  if (!terminal_ || max_ <= 0 || bar_closed_) return;
  const QString suffix = throttled_ ? QStringLiteral(" · ") + THROTTLED_STATUS : sentences_;
  // The sentence part only when it fits beside a bar of ten cells: a wrapped line would break
  // the carriage return that redraws the bar in place.
  int suffix_columns = 0;
  // Characters from U+2E80 up, such as 句, count as two columns and the rest as one, so " · 3/10 句"
  // takes 10.
  for (const QChar c : suffix) suffix_columns += c.unicode() >= 0x2E80 ? 2 : 1;
  const bool with_sentences = columns_ - 16 - suffix_columns >= 10;
  // With that suffix, 40 columns leave 40 - 16 - 10 = 14 cells and it is shown; 35 would leave 9,
  // so it is dropped and the bar gets 19.
  const int width = std::clamp(columns_ - 16 - (with_sentences ? suffix_columns : 0), 10, 40);
  const int value = std::clamp(value_, 0, max_);
  // The file in work fills its share of the bar as it goes; the bar never goes back.
  const int filled = std::clamp(static_cast<int>(width * shown_.done()), 0, width);
  const QString bar = QStringLiteral("\r\x1b[K[") + QString(filled, QChar(0x2588)) +
                      QString(width - filled, QChar(0x2591)) +
                      QStringLiteral("] %1/%2").arg(value).arg(max_) +
                      (with_sentences ? suffix : QString());
  write(bar);
  bar_shown_ = true;
}

void ConsoleView::write(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out_);
  std::fflush(out_);
}

}  // namespace vq::cli
