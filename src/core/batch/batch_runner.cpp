#include "batch/batch_runner.h"

namespace vq {

QStringList list_txt_files(const QString&) {
  return {};
}

TxtInputs resolve_txt_inputs(const QString&) {
  return {};
}

QString suggest_output_dir_from_input(const QString&) {
  return {};
}

BatchRunner::BatchRunner(std::shared_ptr<UiQueue> queue) : queue_(std::move(queue)) {}
BatchRunner::~BatchRunner() = default;

bool BatchRunner::start(RunSnapshot, AppCfg) {
  return false;
}

bool BatchRunner::worker_alive() const {
  std::lock_guard lock(state_mutex_);
  return alive_;
}

bool BatchRunner::wait(int) const {
  return true;
}

void BatchRunner::_run(const RunSnapshot&, const AppCfg&) {
  post(ui_action::RUNNING, {false});
}

FileOutcome BatchRunner::_process_one_file(const QString&, const QString&, BaseTTS&,
                                           const RunSnapshot&, const SubtitleStyle&) {
  return {};
}

void BatchRunner::log(const QString& text) {
  log_line(*queue_, text);
}

void BatchRunner::post(const QString& action, QVariantList args) {
  _enqueue_ui(*queue_, action, std::move(args));
}

void BatchRunner::log_failure(const QString& line, const QString& trace) {
  log(line);
  log(trace);
}

}  // namespace vq
