/*
 * Speaks one sample on a helper thread and plays it, or keeps it as a file, on the owner's thread.
 * `start` gives the helper copies of what it needs, and the helper leaves its result in a shared
 * string that stays empty on failure. The handler of the thread's `finished` signal reads that
 * string, picks `player` or `_keep_for_another_player`, and then emits the job's own `finished`.
 * `thread_` marks the work as pending and is cleared in that handler, so the owner needs a running
 * event loop for a second audition.
 */
#include "jobs/audition_job.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include "batch/preview_text.h"

namespace vq {

AuditionJob::AuditionJob(std::shared_ptr<UiQueue> queue, QObject* parent)
    : QObject(parent), queue_(std::move(queue)) {
  player = [this](const QString& mp3) { _play(mp3); };
  audio_output_present = [] { return !QMediaDevices::defaultAudioOutput().isNull(); };
  kept_sample_path = QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
                         .filePath(QStringLiteral("试听示例.mp3"));
}

AuditionJob::~AuditionJob() {
  if (thread_) {
    thread_->wait();
    delete thread_;
  }
}

// Only `thread_` blocks a new start. A sample that is still playing does not, and `_play` stops it
// when the next one is ready.
bool AuditionJob::start(const RunSnapshot& snap, const AppCfg& cfg) {
  if (thread_) return false;
  if (!samples_.isValid()) {
    log_line(*queue_, QStringLiteral("试听失败：无法创建临时文件夹：") + samples_.errorString());
    return false;
  }
  const QString target = samples_.filePath(QStringLiteral("sample-%1.mp3").arg(++sample_count_));
  auto written = std::make_shared<QString>();
  // Everything is captured by value, so later edits to the settings or to `backend_maker` do not
  // reach a running audition, and the helper never touches this object.
  thread_ = QThread::create([snap, cfg, target, written, queue = queue_, make = backend_maker] {
    const QString sample = preview_sample_text(snap.input_dir);
    log_line(*queue, QStringLiteral("试听：") + sample);
    try {
      say_to_mp3(sample, snap, cfg, target, make);
    } catch (const Error& e) {
      log_line(*queue, QStringLiteral("试听失败：") + e.message());
      return;
    } catch (const std::exception& e) {
      log_line(*queue, QStringLiteral("试听失败：") + QString::fromUtf8(e.what()));
      return;
    }
    *written = target;
  });
  // With `this` as context the handler runs on the owner's thread. `thread_` is cleared before the
  // player and the signal, so either may start the next audition.
  connect(thread_, &QThread::finished, this, [this, written] {
    thread_->deleteLater();
    thread_ = nullptr;
    if (!written->isEmpty()) {
      if (audio_output_present && !audio_output_present()) {
        _keep_for_another_player(*written);
      } else if (player) {
        player(*written);
      }
    }
    Q_EMIT finished(*written);
  });
  thread_->start();
  return true;
}

bool AuditionJob::wait(int timeout_ms) {
  if (!thread_) return true;
  const QDeadlineTimer deadline =
      timeout_ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeout_ms);
  return thread_->wait(deadline);
}

void AuditionJob::_keep_for_another_player(const QString& mp3) {
  const QString target = QDir::toNativeSeparators(kept_sample_path);
  QDir().mkpath(QFileInfo(kept_sample_path).absolutePath());
  // `QFile::copy` refuses to overwrite, so without this the sample kept last time would make the
  // copy fail.
  QFile::remove(kept_sample_path);
  if (!QFile::copy(mp3, kept_sample_path)) {
    log_line(
        *queue_,
        QStringLiteral("试听：没有可用的音频输出设备，无法播放；示例也无法保存到 %1").arg(target));
    return;
  }
  log_line(
      *queue_,
      QStringLiteral("试听：没有可用的音频输出设备，无法播放；示例已保存为 %1，可用其他播放器打开")
          .arg(target));
}

void AuditionJob::_play(const QString& mp3) {
  if (!media_player_) {
    media_player_ = new QMediaPlayer(this);
    audio_output_ = new QAudioOutput(this);
    media_player_->setAudioOutput(audio_output_);
    connect(media_player_, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString& message) {
              playing_ = false;
              // Both values go into one `arg` call, so a "%2" inside the error message is not
              // taken for the place of the path.
              log_line(*queue_, QStringLiteral("试听播放失败：%1（示例：%2）")
                                    .arg(message, QDir::toNativeSeparators(
                                                      media_player_->source().toLocalFile())));
            });
    connect(media_player_, &QMediaPlayer::playbackStateChanged, this,
            [this](QMediaPlayer::PlaybackState state) {
              playing_ = state == QMediaPlayer::PlayingState;
            });
  }
  media_player_->stop();
  media_player_->setSource(QUrl::fromLocalFile(mp3));
  media_player_->play();
  // Covers a player that is already playing when `play` returns; a later change arrives through
  // playbackStateChanged.
  playing_ = media_player_->playbackState() == QMediaPlayer::PlayingState;
}

}  // namespace vq
