/*
 * Builds the main window, fills it from the saved configuration and connects its buttons to
 * actions that run inside `guarded`. Background work does not touch the widgets: it puts messages
 * into `ui_queue_`, and a timer on the GUI thread takes them out and applies them to the log, the
 * bar, the status line and the buttons. `cfg` holds the saved settings, `_snapshot_ui` reads the
 * widgets into the values for a run, and `_save_ui_state` writes them back to `cfg` and saves it.
 * The bar and `sentence_` together hold the progress that the status line shows.
 */
#include "main_window/app.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "batch/file_progress.h"
#include "batch/progress_estimate.h"
#include "common/value_reading.h"
#include "dialogs/preview_dialog.h"
#include "dialogs/settings_dialog.h"
#include "jobs/audition_job.h"
#include "jobs/estimate_job.h"
#include "jobs/preview_job.h"
#include "main_window/app_tables.h"
#include "main_window/audiobook_panel.h"
#include "main_window/bottom_bar.h"
#include "main_window/log_view.h"
#include "main_window/path_rows.h"
#include "main_window/roles_panel.h"
#include "main_window/style_panel.h"
#include "main_window/synthesis_panel.h"
#include "main_window/video_panel.h"
#include "widgets/loose_spin_box.h"
#include "widgets/widget_sizing.h"

namespace vq {

namespace {

constexpr int kPollMs = 80;
// Steps of the bar per file, so that the file in work moves it.
constexpr int kBarSteps = 1000;

}  // namespace

// The order matters. The configuration is loaded before the widgets that show it are built, the
// values are filled in before `connect_actions`, so that filling them does not set off the
// handlers connected there, and the jobs exist before it because it connects to `preview_`. The
// poll timer starts last, when everything a message can touch is in place.
App::App(QWidget* parent) : QWidget(parent), ui_queue_(std::make_shared<UiQueue>()) {
  setWindowTitle(APP_TITLE);

  QString cfg_warning;
  cfg = AppCfg::load(&cfg_warning);
  for (const QString& voice_type : cfg.volcengine.favorite_voice_types) {
    // Empty entries from the configuration are dropped, so they never count as a favourite.
    if (!voice_type.isEmpty()) volcengine_favorites.insert(voice_type);
  }
  _reload_volcengine_voice_library();
  open_url = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  // exit(), not quit(): quit() closes the windows first, and closing saves the state.
  leave_event_loop = [] { QCoreApplication::exit(0); };

  build_widgets();
  // The arrows stop where the check at Start would refuse.
  for (const NumberSetting& setting : NUMBER_SETTINGS) {
    // The spin box is found by its object name, which has to equal the setting's key. A setting
    // without such a box is passed over.
    if (auto* spin = findChild<LooseSpinBox*>(QLatin1String(setting.key))) {
      spin->set_range(setting.from, setting.to);
    }
  }
  _install_native_file_drop();
  fit_first_size();

  QString display = cfg.ui_state.backend_display.trimmed();
  // A remembered name that no longer maps to a backend falls back to the default one, as does an
  // empty name on a first run.
  if (display.isEmpty() || !backend_key_for_display(display)) display = default_backend_display();
  QComboBox* backend_box = synthesis_->voice_row->backend_box;
  backend_box->setCurrentIndex(backend_box->findText(display));
  output_row_->open_after_check->setChecked(cfg.ui_state.open_after);
  _restore_remembered_values();
  synthesis_->limits_row->concurrency_spin->set_value(cfg.synthesis.concurrency);
  style_->max_lines_spin->set_value(cfg.ui_state.sub_max_lines);
  style_->show_subtitle_options(cfg.ui_state);
  video_->load(cfg.ui_state);
  audiobook_->load(cfg.audiobook);
  synthesis_->limits_row->pause_ms_spin->set_value(cfg.pauses.sentence_ms);
  synthesis_->limits_row->clause_pause_ms_spin->set_value(cfg.pauses.clause_ms);
  _apply_role_settings(cfg);

  // The warning has waited until now because the log is filled through the queue; it appears with
  // the first poll.
  if (!cfg_warning.isEmpty()) log_line(cfg_warning);
  preview_ = new PreviewJob(ui_queue_, this);
  audition_ = new AuditionJob(ui_queue_, this);
  estimate_ = new EstimateJob(ui_queue_, this);
  connect_actions();

  // The backend was selected before the handlers were connected, so the voice list for it has to
  // be filled by hand here.
  _set_voice_options_for_backend(current_backend_key());

  poll_timer_ = new QTimer(this);
  // Single shot: `_process_ui_queue` starts it again when it is done, so a slow batch of messages,
  // or a dialog that runs its own event loop inside one, is not entered a second time by the
  // timer.
  poll_timer_->setSingleShot(true);
  poll_timer_->setInterval(kPollMs);
  connect(poll_timer_, &QTimer::timeout, this, &App::_process_ui_queue);
  poll_timer_->start();
}

App::~App() {
  // Children go after this body; nothing they signal on the way out may reach the window.
  if (settings_) {
    settings_->disconnect(this);
    delete settings_;
  }
  // Each of these destructors waits for its helper thread, so closing the window can take as long
  // as the work still going. Deleting them here, and not as children later, lets that happen while
  // the window's members still exist.
  delete preview_;
  delete audition_;
  delete estimate_;
}

void App::fit_first_size() {
  // A laptop screen of 1366x768 less its task bar has less room than the size the window would
  // like; every control stays reachable and the log area gives up the height.
  constexpr QSize kWanted(1030, 800);
  constexpr QSize kTitleBar(16, 40);  // the frame the window manager adds, an upper guess
  const QScreen* on = screen();
  // Without a screen the room is taken as 1046x840, the wanted size plus the frame, so that there
  // is no need to shrink. `minimumSizeHint` counts the layout's contents, which is why this runs
  // after `build_widgets`.
  const QRect available = on ? on->availableGeometry() : QRect(QPoint(), kWanted + kTitleBar);
  resize(first_window_size(kWanted, minimumSizeHint(), available, kTitleBar));
}

void App::build_widgets() {
  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(12, 12, 12, 12);

  input_row_ = new InputRow(this);
  output_row_ = new OutputRow(this);
  align_label_widths({input_row_->label, output_row_->label});
  QStringList backends = backend_display_list();
  synthesis_ = new SynthesisPanel(backends, this);
  video_ = new VideoPanel(this);
  style_ = new StylePanel(this);
  audiobook_ = new AudiobookPanel(this);
  roles_ = new RolesPanel(this);
  // The roles panel asks the window for a backend's voices through this function, so it needs no
  // access to the window's voice lists.
  roles_->voice_choices = [this](const QString& key) { return _voice_choices_for_backend(key); };
  // Each page is named by its tab; the panels' own frames stay as they are, without a title.
  options_tabs_ = new QTabWidget(this);
  options_tabs_->setObjectName(QStringLiteral("options_tabs"));
  for (QGroupBox* page : std::initializer_list<QGroupBox*>{video_, style_, roles_, audiobook_}) {
    // The tab takes the title before the next line clears it; the other way round the tab would
    // have no name.
    options_tabs_->addTab(page, page->title());
    page->setTitle(QString());
    page->setFlat(true);
  }

  progress_ = new QProgressBar(this);
  // A placeholder range until PROGRESS_MAX arrives. Divided by `kBarSteps` it counts as 0 files,
  // so a progress fraction that came earlier would not move the bar.
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(false);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("sentence_status"));
  status_->setStyleSheet(QStringLiteral("color: #555555;"));
  diagnostics_check_ = new QCheckBox(QStringLiteral("显示诊断信息"), this);
  diagnostics_check_->setObjectName(QStringLiteral("show_diagnostics"));
  diagnostics_check_->setToolTip(QStringLiteral("在日志里展开每条失败信息下的追踪（供排查问题）"));
  auto* status_row = new QHBoxLayout;
  status_row->setContentsMargins(0, 0, 0, 0);
  status_row->addWidget(status_, 1);
  status_row->addWidget(diagnostics_check_);

  log_area_ = new LogView(this);
  log_area_->setObjectName(QStringLiteral("log_area"));
  log_area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  log_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // It asks for 14 lines but yields them first when the screen is small.
  log_area_->setMinimumHeight(log_area_->fontMetrics().lineSpacing() * 3);
  log_area_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);

  bottom_ = new BottomBar(this);

  frame->addWidget(input_row_);
  frame->addWidget(output_row_);
  frame->addWidget(synthesis_);
  frame->addWidget(options_tabs_);
  frame->addWidget(progress_);
  frame->addLayout(status_row);
  // The log has the only stretch factor in this layout, so it takes the spare height when the
  // window grows.
  frame->addWidget(log_area_, 1);
  frame->addWidget(bottom_);
}

void App::connect_actions() {
  // Connects a signal to a method without parameters. The inner lambda takes no arguments, so
  // whatever the signal carries, such as the checked state of `clicked`, is dropped, and the
  // action runs inside `guarded`.
  auto on = [this](auto* sender, auto signal, void (App::*action)()) {
    connect(sender, signal, this,
            [this, action] { guarded([this, action] { (this->*action)(); }); });
  };
  on(input_row_->choose_file_action, &QAction::triggered, &App::pick_input_file);
  on(input_row_->choose_folder_action, &QAction::triggered, &App::pick_input_folder);
  on(output_row_->choose_button, &QPushButton::clicked, &App::pick_output);

  VoiceRow* voice = synthesis_->voice_row;
  on(voice, &VoiceRow::backend_selected, &App::on_backend_change);
  on(voice, &VoiceRow::voice_selected, &App::on_voice_change);
  on(voice->voice_picker_button, &QPushButton::clicked, &App::open_voice_picker);
  on(voice->audition_button, &QPushButton::clicked, &App::audition);

  on(video_->preset_box, &QComboBox::activated, &App::on_preset_change);
  on(video_->bg_color_button, &QPushButton::clicked, &App::pick_color);
  on(video_->font_button, &QPushButton::clicked, &App::pick_font);
  on(video_->bg_path_button, &QPushButton::clicked, &App::pick_background);
  on(video_->bgm_button, &QPushButton::clicked, &App::pick_music);

  const std::pair<QPushButton*, QLineEdit*> color_buttons[] = {
      {style_->sub_color_button, style_->sub_color_entry},
      {style_->sub_outline_color_button, style_->sub_outline_color_entry},
      {style_->sub_box_color_button, style_->sub_box_color_entry},
      {style_->sub_highlight_color_button, style_->sub_highlight_color_entry},
  };
  for (const auto& [button, field] : color_buttons) {
    connect(button, &QPushButton::clicked, this,
            [this, field] { guarded([this, field] { pick_hex(field); }); });
  }
  on(style_->preview_button, &QPushButton::clicked, &App::preview_frame);
  on(roles_->detect_button, &QPushButton::clicked, &App::detect_roles);
  on(roles_->audition_button, &QPushButton::clicked, &App::audition_role);
  on(roles_->dialogue_audition_button, &QPushButton::clicked, &App::audition_dialogue);
  on(bottom_->estimate_button, &QPushButton::clicked, &App::estimate_cost);

  // The chapters of the chosen input are listed before anything is paid for.
  connect(input_row_->input_entry, &QLineEdit::textChanged, audiobook_, &AudiobookPanel::set_input);

  connect(diagnostics_check_, &QCheckBox::toggled, log_area_, &LogView::set_diagnostics_shown);
  on(bottom_->settings_button, &QPushButton::clicked, &App::open_settings);
  on(bottom_->btn_start, &QPushButton::clicked, &App::start);
  on(bottom_->btn_stop, &QPushButton::clicked, &App::stop);
  on(bottom_->btn_quit, &QPushButton::clicked, &App::quit_requested);

  // The frame is shown inside the program; the dialog's button opens the file elsewhere.
  connect(preview_, &PreviewJob::finished, this, [this](const QString& png) {
    // An empty path means that no picture was written, so a dialog that is already open keeps what
    // it shows.
    if (png.isEmpty()) return;
    guarded([this, &png] {
      if (!preview_dialog_) {
        preview_dialog_ = new PreviewDialog(this);
        // The call goes through the window's `open_url` at the time of the click, so replacing
        // that function later also takes effect in the dialog.
        preview_dialog_->open_url = [this](const QUrl& url) { open_url(url); };
      }
      if (!preview_dialog_->show_png(png)) log_line(QStringLiteral("预览图片无法显示：") + png);
    });
  });
}

// Runs `action` and turns an exception into a warning on Qt's message output. Qt does not support
// exceptions that pass through its event loop, so slots and message handling go through here. The
// text is passed as an argument to "%s", so percent signs in it are not read as a format.
void App::guarded(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& e) {
    qWarning("%s", qUtf8Printable(e.message()));
  } catch (const std::exception& e) {
    qWarning("%s", e.what());
  }
}

PreviewDialog* App::preview_dialog() const {
  return preview_dialog_.data();
}

bool App::preview_running() const {
  return preview_->running();
}

QString App::current_backend_key() const {
  const QString display = synthesis_->voice_row->backend_box->currentText().trimmed();
  // A text that matches no known backend counts as "volcengine", so callers get a usable key in
  // every case.
  return backend_key_for_display(display).value_or(QStringLiteral("volcengine"));
}

// Copies the widgets into plain values that a run can use away from the GUI thread. Gives nothing
// when a number field does not read as an integer or the audiobook panel refuses its own fields.
// Ranges of the number fields are not checked in this method.
std::optional<RunSnapshot> App::_snapshot_ui() const {
  const auto text = [](const QLineEdit* edit) { return edit->text().trimmed(); };
  const VoiceRow* voice = synthesis_->voice_row;

  RunSnapshot s;
  s.input_dir = text(input_row_->input_entry);
  s.output_dir = text(output_row_->output_entry);
  s.open_after = output_row_->open_after_check->isChecked();
  s.backend_display = voice->backend_box->currentText().trimmed();
  s.voice_value = text(synthesis_->voice_code_row->voice_code_entry);
  s.voice_display = voice->cb_voice->currentText().trimmed();
  s.rate = text(voice->rate_entry);
  s.volume = text(voice->volume_entry);
  s.make_video = video_->make_video_check->isChecked();
  s.bg_color = text(video_->bg_entry);
  s.fontfile = text(video_->fontfile_entry);
  s.sub_color = text(style_->sub_color_entry);
  s.sub_outline_color = text(style_->sub_outline_color_entry);
  s.sub_align_display = style_->align_cb->currentText().trimmed();
  s.sub_box_enabled = style_->box_enabled_check->isChecked();
  s.sub_box_color = text(style_->sub_box_color_entry);
  style_->read_subtitle_options(s);
  video_->fill_snapshot(s);

  for (const NumberField& field : _number_fields()) {
    const std::optional<int> value = read_int_text(field.edit->text());
    if (!value) return std::nullopt;
    // `field.setting->field` is a pointer to a member of the snapshot, so the table of number
    // settings decides where each value goes. A new number field needs an entry there and no line
    // here.
    s.*field.setting->field = *value;
  }
  if (!audiobook_->write_to(s)) return std::nullopt;
  // The cache limit and the pronunciation rules come from `cfg`, as they have no field among the
  // widgets read here.
  s.cache_max_mb = cfg.synthesis.cache_max_mb;
  s.pronunciations = cfg.pronunciations;
  s.roles = roles_->roles();
  s.only_configured_roles = roles_->only_configured_check->isChecked();
  s.speaker_names = roles_->speaker_names_check->isChecked();
  s.quoted_dialogue = roles_->quoted_dialogue_check->isChecked();
  s.dialogue_voice = roles_->dialogue_voice();
  return s;
}

void App::_save_ui_state() {
  QString display = synthesis_->voice_row->backend_box->currentText().trimmed();
  if (display.isEmpty()) display = default_backend_display();
  cfg.ui_state.backend_display = display;
  cfg.ui_state.open_after = output_row_->open_after_check->isChecked();
  // A value the window would refuse at Start is not kept either.
  const auto keep = [](const LooseSpinBox* box, const char* key, int& target) {
    // An empty or out-of-range box leaves `target` as it was: with 3 stored and the box cleared, 3
    // is saved again. The key must exist in the table of number settings, since the result of the
    // lookup is dereferenced unchecked.
    const std::optional<int> n = box->value();
    if (n && in_range(*number_setting(QLatin1String(key)), *n)) target = *n;
  };
  keep(synthesis_->limits_row->concurrency_spin, "concurrency", cfg.synthesis.concurrency);
  keep(style_->max_lines_spin, "sub_max_lines", cfg.ui_state.sub_max_lines);
  keep(synthesis_->limits_row->pause_ms_spin, "pause_ms", cfg.pauses.sentence_ms);
  keep(synthesis_->limits_row->clause_pause_ms_spin, "clause_pause_ms", cfg.pauses.clause_ms);
  style_->keep_subtitle_options(cfg.ui_state);
  video_->save(cfg.ui_state);
  audiobook_->store(cfg.audiobook);
  _store_role_settings();
  _remember_window_values();
  _persist_current_voice_for_backend(
      backend_key_for_display(display).value_or(QStringLiteral("volcengine")));
  // Comes last, so that the file gets everything the calls above have put into `cfg`.
  cfg.save();
}

// Puts the text into the queue, so it appears with the next poll and in order with the lines from
// the helper threads. `append_log_line` writes to the log view directly.
void App::log_line(const QString& text) {
  vq::log_line(*ui_queue_, text);
}

void App::append_log_line(const QString& text) {
  log_area_->append_line(text);
}

void App::_process_ui_queue() {
  for (const UiMessage& message : ui_queue_->take_all()) {
    // Each message has its own `guarded`, so one that throws does not take the rest of the batch
    // with it; `ui_message_applied` is emitted for it as well.
    guarded([this, &message] { _apply_ui_message(message); });
    Q_EMIT ui_message_applied(message);
  }
  poll_timer_->start();
}

// Applies one message on the GUI thread. The bar counts `kBarSteps` per file, so its value divided
// by that gives the finished files and the rest is the share of the file in work. `sentence_`
// keeps the last details between messages and is reset when a file or a run ends. An unknown
// action is ignored.
void App::_apply_ui_message(const UiMessage& message) {
  const QString& action = message.action;
  if (action == ui_action::LOG) {
    append_log_line(message.arg(0).toString());
  } else if (action == ui_action::SUMMARY) {
    append_log_line(message.arg(0).toString());
    // A run that broke off leaves no half-full bar or stale sentence count behind.
    if (!message.arg(1).toBool()) {
      progress_->setValue(0);
      status_->clear();
    }
    sentence_ = {};
  } else if (action == ui_action::PROGRESS_MAX) {
    // Three files give a maximum of 3000, and PROGRESS with 2 then sets the bar to 2000.
    progress_->setMaximum(message.arg(0).toInt() * kBarSteps);
    progress_->setValue(0);
    status_->clear();
    sentence_ = {};
  } else if (action == ui_action::PROGRESS) {
    progress_->setValue(message.arg(0).toInt() * kBarSteps);
    sentence_ = {};
  } else if (action == ui_action::SENTENCE_PROGRESS || action == ui_action::VIDEO_PROGRESS) {
    // The two messages order their arguments differently. Sentences send done, total, remaining
    // time, chapter, chapters and fraction; video sends percent, remaining time and fraction.
    const bool video = action == ui_action::VIDEO_PROGRESS;
    const qlonglong remaining = message.arg(video ? 1 : 2).toLongLong();
    // A negative remaining time stands for "not known" and becomes an empty value.
    sentence_.remaining_ms =
        remaining >= 0 ? std::optional<int64_t>(remaining) : std::optional<int64_t>();
    if (video) {
      sentence_.video_percent = message.arg(0).toInt();
    } else {
      // `show_sentence_status` prefers the video percent whenever it is set, so it must go before
      // sentence counts can show again.
      sentence_.video_percent.reset();
      sentence_.done = message.arg(0).toInt();
      sentence_.total = message.arg(1).toInt();
      sentence_.chapter = message.arg(3).toInt();
      sentence_.chapters = message.arg(4).toInt();
    }
    show_sentence_status();
    // The file in work fills its share of the bar: synthesis and video by their expected time.
    const int files = progress_->maximum() / kBarSteps;
    const int done_files = progress_->value() / kBarSteps;
    const QVariant fraction = message.arg(video ? 2 : 5);
    // Once the files are all done there is no share left to fill, and adding one would go past the
    // maximum.
    if (fraction.isValid() && done_files < files) {
      const double share = std::clamp(fraction.toDouble(), 0.0, 1.0);
      // Multiplying by 999 and not 1000 keeps a full share inside its own file. With one file
      // done, a fraction of 0.5 gives 1000 + 499 = 1499 and 1.0 gives 1999, which still divides to
      // 1 finished file; 2000 would count the file as finished before PROGRESS says so.
      progress_->setValue(done_files * kBarSteps + static_cast<int>(share * (kBarSteps - 1)));
    }
  } else if (action == ui_action::THROTTLED) {
    sentence_.throttled = message.arg(0).toBool();
    show_sentence_status();
  } else if (action == ui_action::RUNNING) {
    const bool was_running = is_running_;
    is_running_ = message.arg(0).toBool();
    bottom_->btn_start->setEnabled(!is_running_);
    bottom_->btn_stop->setEnabled(is_running_);
    // The notice belongs to the change from running to stopped, so a repeated "not running"
    // message shows nothing. The summary is read only when the worker has ended, and not while the
    // window is closing.
    if (was_running && !is_running_ && !winding_down_ && runner_ && !runner_->worker_alive()) {
      const RunSummary summary = runner_->last_summary();
      if (summary.completed && summary.failed > 0) show_failure_notice(summary.failed);
    }
  } else if (action == ui_action::OPEN_DIR) {
    if (winding_down_) return;  // the program is closing: no file manager is left behind
    // The path is made absolute first, because a relative one would give a file URL without a full
    // path to open.
    open_url(QUrl::fromLocalFile(QFileInfo(message.arg(0).toString()).absoluteFilePath()));
  }
}

void App::show_sentence_status() {
  const int files = progress_->maximum() / kBarSteps;
  // The file in work is the one after the finished ones, capped at the total: of 3 files, a bar at
  // 1499 gives file 2, and a full bar at 3000 gives 3 and not 4.
  const int file = std::min(progress_->value() / kBarSteps + 1, files);
  if (sentence_.video_percent) {
    status_->setText(
        video_status_line(file, files, *sentence_.video_percent, sentence_.remaining_ms));
    return;
  }
  // No sentence count has arrived yet for this file, so the line holds the throttling note or
  // nothing.
  if (sentence_.total <= 0) {
    status_->setText(sentence_.throttled ? THROTTLED_STATUS : QString());
    return;
  }
  status_->setText(sentence_status_line(file, files, sentence_.done, sentence_.total,
                                        sentence_.remaining_ms, sentence_.chapter,
                                        sentence_.chapters, sentence_.throttled));
}

void App::warn(const QString& text) {
  // Blocks the caller until the user closes the box, while Qt keeps handling events.
  QMessageBox::warning(this, QStringLiteral("提示"), text);
}

void App::show_failure_notice(int failed) {
  delete failure_notice_;  // only the latest run's notice stays
  const QString list = QDir::toNativeSeparators(
      QDir(run_output_dir_).absoluteFilePath(QStringLiteral("fail_list.txt")));
  auto* notice = new QMessageBox(
      QMessageBox::Warning, QStringLiteral("提示"),
      QStringLiteral("%1 个文件处理失败，原因见失败清单 fail_list.txt：\n%2").arg(failed).arg(list),
      QMessageBox::Ok, this);
  notice->setObjectName(QStringLiteral("failure_notice"));
  // The box does not block the window, so a new run can start while it is open; it deletes itself
  // when closed.
  notice->setWindowModality(Qt::NonModal);
  notice->setAttribute(Qt::WA_DeleteOnClose);
  failure_notice_ = notice;
  notice->show();
}

}  // namespace vq
