#pragma once

#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "batch/run_snapshot.h"
#include "batch/say.h"
#include "batch/ui_queue.h"
#include "config/app_cfg.h"

class QAudioOutput;
class QMediaPlayer;
class QThread;

namespace vq {

// "试听": speaks a short sample with the window's service, voice, rate, volume and
// pronunciation rules on a helper thread (through the clip cache, so listening twice costs one
// request), then hands the MP3 to the player on the owner's thread. Log lines go through the
// queue.
class AuditionJob : public QObject {
  Q_OBJECT

 public:
  using Player = std::function<void(const QString& mp3)>;

  AuditionJob(std::shared_ptr<UiQueue> queue, QObject* parent = nullptr);
  ~AuditionJob() override;

  // False (and nothing happens) while an earlier audition is still running. The sample is the
  // preview's: the first sentence of the input, up to 40 characters, else a fixed sentence.
  bool start(const RunSnapshot& snap, const AppCfg& cfg);
  // Speaking the sample, or playing it.
  bool running() const { return thread_ != nullptr || playing_; }
  // Waits for a running audition to end; false on timeout.
  bool wait(int timeout_ms = -1);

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

  std::shared_ptr<UiQueue> queue_;
  QThread* thread_ = nullptr;
  QTemporaryDir samples_;  // each sample gets its own file: the player may still hold the last
  int sample_count_ = 0;
  QMediaPlayer* media_player_ = nullptr;
  QAudioOutput* audio_output_ = nullptr;
  bool playing_ = false;
};

}  // namespace vq
