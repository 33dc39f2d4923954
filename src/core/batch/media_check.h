#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "batch/run_snapshot.h"

namespace vq {

// What a media file of a run must hold.
enum class MediaKind { picture, video, audio };

// One picture, clip or piece of music a run reads, by what it is for.
struct MediaFile {
  QString what;  // "背景图片", "背景视频", "背景音乐"
  QString path;
  MediaKind kind = MediaKind::picture;
  QString setting;  // the snapshot field that names it
};

// Why a media file cannot be used: a short reason for the message (不存在, 无法读取, 不是图片,
// 不是视频, 不是音频, 文件已损坏, ...) and what ffmpeg said, for the diagnostics.
struct MediaProblem {
  QString reason;
  QString detail;
};

// The media files every file of a run of `snap` reads, in the order the message names them: the
// background (a folder gives each of its pictures) and the music where it is used. (A cover
// that cannot be used leaves its book without one; find_cover says so in the same words.)
std::vector<MediaFile> run_media_files(const RunSnapshot& snap);

// Why `file` cannot be used; nothing when it can. Decodes it with the ffmpeg program.
std::optional<MediaProblem> media_file_problem(const MediaFile& file);

// Every media file of a run, checked before the first request.
struct MediaCheck {
  // One line naming every bad file the run needs, with its reason:
  // "以下文件无法使用：背景图片 a.png（文件已损坏）；背景音乐 b.mp3（不是音频）". Empty when none.
  QString refusal;
  QString setting;  // the setting of the first file named there
  QString trace;    // what ffmpeg said of each bad file, as a diagnostic trace; may be empty
};
MediaCheck check_run_media(const RunSnapshot& snap);

}  // namespace vq
