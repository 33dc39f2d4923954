#pragma once

#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>

#include "batch/preview_text.h"
#include "batch/run_snapshot.h"
#include "batch/say.h"
#include "batch/ui_queue.h"
#include "config/app_cfg.h"
#include "jobs/worker_job.h"

class QAudioOutput;
class QMediaPlayer;

namespace vq {

// "试听": speaks a short sample with the window's service, voice, rate, volume and
// pronunciation rules on a helper thread (through the clip cache, so listening twice costs one
// request), then hands the MP3 to the player on the owner's thread. Log lines go through the
// queue.
class AuditionJob : public WorkerJob {
  Q_OBJECT

 public:
  using Player = std::function<void(const QString& mp3)>;

  AuditionJob(std::shared_ptr<UiQueue> queue, QObject* parent = nullptr);
  // The sample's folder stays until the helper is done writing into it.
  ~AuditionJob() override { wait(); }

  // False (and nothing happens) while an earlier audition is still running. The sample is a
  // line of the input for `who`, as the service hears it, up to 40 characters, else a fixed
  // sentence (see audition_sample_text).
  bool start(const RunSnapshot& snap, const AppCfg& cfg, const AuditionVoice& who = {});
  // Speaking the sample, or playing it.
  bool running() const { return working() || playing_; }

  // How the backend is built (the plugin factory when empty) and how the sample is played
  // (Qt Multimedia unless a test replaces it).
  BackendMaker backend_maker;
  Player player;
  // Whether the system has a sound output to play on (asked before each playback); without one
  // the sample is kept at `kept_sample_path` for another player.
  std::function<bool()> audio_output_present;
  QString kept_sample_path;

 Q_SIGNALS:
  // `mp3` is the sample just handed to the player, or empty when none was made.
  void finished(const QString& mp3);

 private:
  void _play(const QString& mp3);
  void _keep_for_another_player(const QString& mp3);

  // Each sample gets its own file: the player may still hold the last.
  std::optional<QTemporaryDir> samples_;
  int sample_count_ = 0;
  QMediaPlayer* media_player_ = nullptr;
  QAudioOutput* audio_output_ = nullptr;
  bool playing_ = false;
};

}  // namespace vq
