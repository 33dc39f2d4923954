#include "jobs/audition_job.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QStandardPaths>
#include <QUrl>

#include "batch/preview_text.h"

namespace vq {

AuditionJob::AuditionJob(std::shared_ptr<UiQueue> queue, QObject* parent)
    : WorkerJob(std::move(queue), parent) {
  player = [this](const QString& mp3) { _play(mp3); };
  audio_output_present = [] { return !QMediaDevices::defaultAudioOutput().isNull(); };
  kept_sample_path = QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
                         .filePath(QStringLiteral("试听示例.mp3"));
}

bool AuditionJob::start(const RunSnapshot& snap, const AppCfg& cfg, const AuditionVoice& who) {
  if (working()) return false;
  // Made with the first sample: a session that never auditions leaves nothing behind.
  if (!samples_) samples_.emplace();
  if (!samples_->isValid()) {
    log_line(*queue_, QStringLiteral("试听失败：无法创建临时文件夹：") + samples_->errorString());
    samples_.reset();
    return false;
  }
  const QString target = samples_->filePath(QStringLiteral("sample-%1.mp3").arg(++sample_count_));
  auto written = std::make_shared<QString>();
  return launch(
      [snap, cfg, who, target, written, queue = queue_, make = backend_maker] {
        const QString sample = audition_sample_text(snap, who);
        log_line(*queue, QStringLiteral("试听：") + sample);
        if (run_logged(*queue, QStringLiteral("试听失败："),
                       [&] { say_to_mp3(sample, snap, cfg, target, make); })) {
          *written = target;
        }
      },
      [this, written] {
        if (!written->isEmpty()) {
          if (audio_output_present && !audio_output_present()) {
            _keep_for_another_player(*written);
          } else if (player) {
            player(*written);
          }
        }
        Q_EMIT finished(*written);
      });
}

void AuditionJob::_keep_for_another_player(const QString& mp3) {
  const QString target = QDir::toNativeSeparators(kept_sample_path);
  QDir().mkpath(QFileInfo(kept_sample_path).absolutePath());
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
  playing_ = media_player_->playbackState() == QMediaPlayer::PlayingState;
}

}  // namespace vq
