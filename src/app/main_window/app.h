#pragma once

#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "batch/batch_runner.h"
#include "batch/run_snapshot.h"
#include "batch/ui_queue.h"
#include "config/app_cfg.h"
#include "config/voice_options.h"
#include "config/volcengine_voice_lib.h"
#include "dialogs/settings_dialog.h"
#include "main_window/log_view.h"
#include "widgets/number_fields.h"

class QCheckBox;
class QDropEvent;
class QLabel;
class QLineEdit;

class QPlainTextEdit;
class QProgressBar;
class QTabWidget;
class QTimer;
class QUrl;

namespace vq {

class AudiobookPanel;
class AuditionJob;
class BottomBar;
class EstimateJob;
class InputRow;
class OutputRow;
class PreviewDialog;
class PreviewJob;
class RolesPanel;
class StylePanel;
class SynthesisPanel;
class VideoPanel;

// Whether a remembered path that no longer exists is marked in `edit`.
bool is_marked_missing(const QLineEdit* edit);

// The main window: it holds the values the user edits, copies them into a RunSnapshot when a
// run or a preview starts, starts and stops runs, and applies what the worker posts on the
// queue. The worker never touches a widget.
class App : public QWidget {
  Q_OBJECT

 public:
  // Loads config.json from the working directory and builds the window. The first poll of the
  // queue follows 80 ms later.
  explicit App(QWidget* parent = nullptr);
  ~App() override;

  // The rows and panels, top to bottom. Voice selection and file drop hang on these.
  InputRow* input_row() const { return input_row_; }
  OutputRow* output_row() const { return output_row_; }
  SynthesisPanel* synthesis_panel() const { return synthesis_; }
  VideoPanel* video_panel() const { return video_; }
  StylePanel* style_panel() const { return style_; }
  AudiobookPanel* audiobook_panel() const { return audiobook_; }
  RolesPanel* roles_panel() const { return roles_; }
  // The option pages below the synthesis settings: video, subtitle style, and those that
  // later features add.
  QTabWidget* options_tabs() const { return options_tabs_; }
  QProgressBar* progress_bar() const { return progress_; }
  LogView* log_area() const { return log_area_; }
  // "显示诊断信息": unfolds the traces in the log.
  QCheckBox* diagnostics_check() const { return diagnostics_check_; }
  BottomBar* bottom_bar() const { return bottom_; }
  SettingsDialog* settings_dialog() const { return settings_; }

  AppCfg cfg;
  // The Volcengine catalogue in catalogue order, loaded once at start-up, and its lookups. A
  // label shared by several voices names the last of them.
  QList<VoiceItem> volcengine_voices;
  QHash<QString, VoiceItem> volcengine_label_to_item;
  QHash<QString, VoiceItem> volcengine_type_to_item;
  QSet<QString> volcengine_favorites;

  bool is_running() const { return is_running_; }
  // A run is going, or its worker is still winding down.
  bool run_active() const;
  bool preview_running() const;
  UiQueue& ui_queue() const { return *ui_queue_; }
  // The runner of the current (or last) run; null before the first Start.
  std::shared_ptr<BatchRunner> runner() const { return runner_; }

  // The window's values as a snapshot; empty when a number field holds no number.
  std::optional<RunSnapshot> _snapshot_ui() const;
  // The whole-number fields with their settings (name and range), in the table's order.
  QList<NumberField> _number_fields() const;
  // Marks every number field that holds no number or one outside its range and names them in
  // one warning; false then.
  bool _check_number_fields();
  // The backend key of the backend box ("volcengine" for a name outside the table).
  QString current_backend_key() const;

  void start();
  void stop();
  // "退出": ends the event loop; during a run only after the user confirms, and once the run,
  // its child processes and its temporary files are gone.
  void quit_requested();
  void preview_frame();
  // "试听": speaks a short sample with the current voice settings and plays it.
  void audition();
  void open_settings();
  void pick_input_file();
  void pick_input_folder();
  void pick_output();
  void pick_font();
  // The background picture, folder or clip of the kind chosen, and the music.
  void pick_background();
  void pick_music();
  void pick_color();
  void pick_hex(QLineEdit* color_field);
  void on_preset_change();
  void on_backend_change();
  void on_voice_change();
  void open_voice_picker();
  void open_edge_voice_picker();
  // The page "角色配音": fills the table from the input, lets a role or the quoted-speech voice
  // be heard; "估算费用" writes what the run would send and cost to the log.
  void detect_roles();
  void audition_role();
  void audition_dialogue();
  void estimate_cost();

  // After the input chooser: the input takes the path, the output the folder suggested for it.
  void _apply_chosen_input(const QString& path);

  // Refills the voice name box for a backend and sets both voice widgets to its default voice;
  // saves nothing.
  void _set_voice_options_for_backend(const QString& key);
  QString _default_voice_for_backend(const QString& key) const;
  // Copies the current voice into the backend's configuration field, without saving.
  void _persist_current_voice_for_backend(const QString& key);
  // Favourites first, then by scene, then by name.
  QList<VoiceItem> _ordered_volcengine_voices() const;
  void _reload_volcengine_voice_library();
  // Stores the favourites sorted and saves config.json; throws ConfigError.
  void _save_volcengine_favorites();
  // Writes the interface state into cfg and saves config.json; throws ConfigError.
  void _save_ui_state();
  // The paths and the video page as config.json remembers them (app_state.cpp).
  void _restore_remembered_values();
  void _remember_window_values();

  // File drop on the input and output rows.
  void _install_native_file_drop();
  void _handle_dnd_event(const QDropEvent& event, const QString& zone);
  static QStringList _parse_drop_paths(const QString& data);
  void _handle_input_drop(const QString& path);
  void _handle_output_drop(const QString& path);
  static QList<QWidget*> _iter_widget_chain(QWidget* widget);
  static bool _widget_in_zone(QWidget* widget, const QWidget* zone);

  void _process_ui_queue();
  void _apply_ui_message(const UiMessage& message);
  void log_line(const QString& text);

  // Seams for tests and embedders: prepares each new runner (backend maker, sleeper, ...);
  // opens a file or folder with the desktop's handler; ends the event loop for "退出" without
  // closing the window.
  std::function<void(BatchRunner&)> runner_setup;
  std::function<void(const QUrl&)> open_url;
  std::function<void()> leave_event_loop;
  PreviewJob* preview_job() const { return preview_; }
  // Where "预览第一帧" shows its picture; null before the first preview.
  PreviewDialog* preview_dialog() const;
  AuditionJob* audition_job() const { return audition_; }
  EstimateJob* estimate_job() const { return estimate_; }
  // The notice of the last run that ended with failures, while it is open.
  QMessageBox* failure_notice() const { return failure_notice_; }

 Q_SIGNALS:
  // After each queued message has been applied to the window.
  void ui_message_applied(const vq::UiMessage& message);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_widgets();
  void fit_first_size();
  void connect_actions();
  void warn(const QString& text);
  void append_log_line(const QString& text);
  // The status line under the bar from the last sentence count and throttling state.
  void show_sentence_status();
  bool _confirm_quit_during_run();
  // Abandons the run, ends the child processes, waits (polling) until the worker and any
  // preview are over, then calls `then`. The window is disabled meanwhile.
  void _wind_down_then(const std::function<void()>& then);
  // A notice that stays beside the window, naming the run's fail_list.txt.
  void show_failure_notice(int failed);
  // Runs a button's action; a failure nobody foresaw ends that action and is reported on the
  // error output, and the window stays usable.
  void guarded(const std::function<void()>& action);
  // Roles: the page from and into the configuration, the voices a role box offers, a voice
  // heard, and the check before a run (false after a warning naming the entry).
  void _apply_role_settings(const AppCfg& from);
  void _store_role_settings();
  QList<VoiceOption> _voice_choices_for_backend(const QString& key) const;
  void _audition_voice(const RoleVoice& voice, const QString& who);
  bool _check_roles();

  std::shared_ptr<UiQueue> ui_queue_;
  std::shared_ptr<BatchRunner> runner_;
  bool is_running_ = false;
  bool winding_down_ = false;  // quitting: waiting for the run to wind down
  bool wound_down_ = false;    // quitting: the run is gone, the window may close
  QTimer* poll_timer_ = nullptr;
  PreviewJob* preview_ = nullptr;
  QPointer<PreviewDialog> preview_dialog_;
  AuditionJob* audition_ = nullptr;
  EstimateJob* estimate_ = nullptr;
  QPointer<SettingsDialog> settings_;
  QPointer<QWidget> voice_picker_;
  QPointer<QMessageBox> failure_notice_;
  QString run_output_dir_;  // the output folder of the current (or last) run

  InputRow* input_row_ = nullptr;
  OutputRow* output_row_ = nullptr;
  SynthesisPanel* synthesis_ = nullptr;
  VideoPanel* video_ = nullptr;
  StylePanel* style_ = nullptr;
  AudiobookPanel* audiobook_ = nullptr;
  RolesPanel* roles_ = nullptr;
  QTabWidget* options_tabs_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* status_ = nullptr;  // sentence progress of the file in work
  QCheckBox* diagnostics_check_ = nullptr;
  LogView* log_area_ = nullptr;
  // The file in work as the last messages left it.
  struct SentenceState {
    int done = 0;
    int total = 0;
    std::optional<int64_t> remaining_ms;
    int chapter = 0;  // of `chapters`, from 1; 0 while unknown
    int chapters = 0;
    bool throttled = false;
    std::optional<int> video_percent;  // while its video renders
  } sentence_;
  BottomBar* bottom_ = nullptr;
};

}  // namespace vq
