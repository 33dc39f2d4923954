// Ending the program while a run is going: the user confirms, the run is abandoned, its child
// processes are ended and its temporary files removed, and only then does the program end.
#include <QCloseEvent>
#include <QMessageBox>
#include <QTimer>

#include "audio/launcher.h"
#include "jobs/preview_job.h"
#include "main_window/app.h"

namespace vq {

namespace {

constexpr int kWindDownPollMs = 50;

}  // namespace

bool App::run_active() const {
  return is_running_ || (runner_ && runner_->worker_alive());
}

bool App::_confirm_quit_during_run() {
  const auto answer = QMessageBox::question(
      this, QStringLiteral("提示"),
      QStringLiteral("正在处理中，确定要退出吗？\n当前文件会被中止，未完成的临时文件会被删除。"),
      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  return answer == QMessageBox::Yes;
}

void App::_wind_down_then(const std::function<void()>& then) {
  if (winding_down_) return;
  winding_down_ = true;
  setEnabled(false);
  log_line(QStringLiteral("正在停止处理并清理临时文件……"));
  if (runner_) runner_->abandon();
  end_child_processes();
  // Polled rather than waited for: the worker may still post messages, and a child it starts
  // on its way out is ended at the next tick.
  auto* poll = new QTimer(this);
  poll->setInterval(kWindDownPollMs);
  connect(poll, &QTimer::timeout, this, [this, poll, then] {
    end_child_processes();
    const bool runner_done = !runner_ || runner_->wait(0);
    if (!runner_done || preview_->running() || running_child_processes() > 0) return;
    poll->stop();
    poll->deleteLater();
    _process_ui_queue();
    then();
  });
  poll->start();
}

void App::quit_requested() {
  if (winding_down_) return;
  if (!run_active()) {
    leave_event_loop();
    return;
  }
  if (!_confirm_quit_during_run()) return;
  _wind_down_then([this] { leave_event_loop(); });
}

void App::closeEvent(QCloseEvent* event) {
  if (winding_down_ && !wound_down_) {
    event->ignore();
    return;
  }
  if (!wound_down_ && run_active()) {
    event->ignore();
    if (!_confirm_quit_during_run()) return;
    _wind_down_then([this] {
      wound_down_ = true;
      close();
    });
    return;
  }
  try {
    _save_ui_state();
  } catch (const std::exception&) {
    // Closing must not fail because config.json cannot be written.
  }
  event->accept();
}

}  // namespace vq
