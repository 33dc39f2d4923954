// Start and Stop of a batch run, and the check of the number fields before a run or preview.
#include <QLineEdit>
#include <QPushButton>

#include "audio/launcher.h"
#include "main_window/app.h"
#include "main_window/audiobook_panel.h"
#include "main_window/bottom_bar.h"
#include "main_window/path_rows.h"
#include "main_window/style_panel.h"
#include "main_window/synthesis_panel.h"
#include "main_window/video_panel.h"
#include "widgets/loose_spin_box.h"

namespace vq {

QList<NumberField> App::_number_fields() const {
  return find_number_fields(this);
}

bool App::_check_number_fields() {
  const QList<NumberField> refused = mark_refused_fields(_number_fields());
  if (refused.isEmpty()) return true;
  QStringList lines;
  for (const NumberField& field : refused) lines.append(number_setting_notice(*field.setting));
  refused.first().edit->setFocus();
  refused.first().edit->selectAll();
  warn(lines.join(u'\n'));
  return false;
}

void App::start() {
  if (is_running_) {
    warn(QStringLiteral("当前正在处理中，请不要重复点击开始。"));
    return;
  }
  if (input_row_->input_entry->text().trimmed().isEmpty()) {
    warn(QStringLiteral("请先选择 TXT 文件或 TXT 文件夹"));
    return;
  }
  if (output_row_->output_entry->text().trimmed().isEmpty()) {
    warn(QStringLiteral("请先选择 输出文件夹"));
    return;
  }
  if (!_check_number_fields() || !_check_roles()) return;
  if (const QString problem = audiobook_->pattern_problem(); !problem.isEmpty()) {
    warn(problem);
    return;
  }
  const std::optional<RunSnapshot> snap = _snapshot_ui();
  if (!snap) return;

  if (!ffmpeg_exists()) {
    log_line(QStringLiteral(
        "提示：未检测到 ffmpeg（mp3导出与视频合成都建议安装 ffmpeg；视频硬字幕需 libass）"));
  }

  // A fresh runner per run: a worker that is just winding down after posting its last message
  // never blocks the next Start, and it keeps its own runner alive until it ends.
  auto runner = std::make_shared<BatchRunner>(ui_queue_);
  if (runner_setup) runner_setup(*runner);

  // Marked at once, so a second press is refused before the queued "running" is applied.
  is_running_ = true;
  bottom_->btn_start->setEnabled(false);
  bottom_->btn_stop->setEnabled(true);
  runner_ = runner;
  run_output_dir_ = snap->output_dir;
  runner_->start(*snap, cfg);
}

void App::stop() {
  if (!is_running_ || !runner_) return;
  runner_->request_stop();
  log_line(QStringLiteral("已请求停止：当前文件处理完后会自动停下。"));
}

}  // namespace vq
