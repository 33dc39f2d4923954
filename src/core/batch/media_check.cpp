#include "batch/media_check.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>

#include "audio/audio_clip.h"
#include "audio/launcher.h"
#include "common/error.h"
#include "video/background.h"

namespace vq {

namespace {

// "不是图片" and its kin: the file holds something else.
QString not_a(MediaKind kind) {
  switch (kind) {
    case MediaKind::picture:
      return QStringLiteral("不是图片");
    case MediaKind::video:
      return QStringLiteral("不是视频");
    case MediaKind::audio:
      return QStringLiteral("不是音频");
  }
  return {};
}

// Whether the content looks like the kind wanted, by its leading bytes: then a file ffmpeg
// cannot decode is damaged rather than of another kind.
bool looks_like(const QString& path, MediaKind kind) {
  const QString mime = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchContent).name();
  switch (kind) {
    case MediaKind::picture:
      return mime.startsWith(u"image/");
    case MediaKind::video:
      return mime.startsWith(u"video/");
    case MediaKind::audio:
      return mime.startsWith(u"audio/") || mime.startsWith(u"video/");
  }
  return false;
}

QString shown(const QString& path) {
  return QDir::toNativeSeparators(path);
}

}  // namespace

std::vector<MediaFile> run_media_files(const RunSnapshot& snap) {
  std::vector<MediaFile> files;
  if (snap.make_video) {
    // One background is used: a clip, else a folder of pictures, else one picture.
    if (!snap.bg_video.isEmpty()) {
      files.push_back({QStringLiteral("背景视频"), snap.bg_video, MediaKind::video,
                       QStringLiteral("bg_video")});
    } else if (!snap.bg_folder.isEmpty()) {
      for (const QString& picture : background_pictures(snap.bg_folder)) {
        files.push_back(
            {QStringLiteral("背景图片"), picture, MediaKind::picture, QStringLiteral("bg_folder")});
      }
    } else if (!snap.bg_image.isEmpty()) {
      files.push_back({QStringLiteral("背景图片"), snap.bg_image, MediaKind::picture,
                       QStringLiteral("bg_image")});
    }
  }
  if (!snap.bgm.isEmpty() && (snap.make_video || snap.bgm_in_mp3)) {
    files.push_back(
        {QStringLiteral("背景音乐"), snap.bgm, MediaKind::audio, QStringLiteral("bgm")});
  }
  return files;
}

std::optional<MediaProblem> media_file_problem(const MediaFile& file) {
  const QFileInfo info(file.path);
  if (!info.exists()) return MediaProblem{QStringLiteral("不存在"), {}};
  // A folder, a pipe or a device is no file to read; nor is one the user may not open.
  if (!info.isFile() || !info.isReadable()) return MediaProblem{QStringLiteral("无法读取"), {}};
  if (info.size() == 0) return MediaProblem{not_a(file.kind), QStringLiteral("空文件")};
  QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                   QStringLiteral("-i"), file.path};
  if (file.kind == MediaKind::audio) {
    // Music is decoded whole: a file damaged halfway would break every video at that point.
    args << QStringLiteral("-map") << QStringLiteral("0:a:0");
  } else {
    args << QStringLiteral("-map") << QStringLiteral("0:v:0") << QStringLiteral("-frames:v")
         << QStringLiteral("1");
  }
  args << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("-");
  const ProcessResult result = run_process(QStringLiteral("ffmpeg"), args);
  const QString said = tail_lines(result.std_err, 4);
  if (!result.crashed && result.exit_code == 0) {
    if (file.kind != MediaKind::audio) return std::nullopt;
    try {
      if (decoded_length_ms(file.path) > 0) return std::nullopt;
      return MediaProblem{QStringLiteral("长度为零"), {}};
    } catch (const Error& e) {
      return MediaProblem{QStringLiteral("文件已损坏"), e.message()};
    }
  }
  if (said.contains(QStringLiteral("matches no streams")))
    return MediaProblem{not_a(file.kind), said};
  return MediaProblem{
      looks_like(file.path, file.kind) ? QStringLiteral("文件已损坏") : not_a(file.kind), said};
}

MediaCheck check_run_media(const RunSnapshot& snap) {
  MediaCheck check;
  QStringList named;
  QStringList traces;
  // An empty folder gives no picture to check, and no background either.
  if (snap.make_video && snap.bg_video.isEmpty() && !snap.bg_folder.isEmpty()) {
    QString why;
    if (!QFileInfo(snap.bg_folder).isDir()) {
      why = QStringLiteral("不存在");
    } else if (background_pictures(snap.bg_folder).isEmpty()) {
      why = QStringLiteral("没有图片");
    }
    if (!why.isEmpty()) {
      named.append(QStringLiteral("背景图片文件夹 %1（%2）").arg(shown(snap.bg_folder), why));
      check.setting = QStringLiteral("bg_folder");
    }
  }
  for (const MediaFile& file : run_media_files(snap)) {
    const std::optional<MediaProblem> problem = media_file_problem(file);
    if (!problem) continue;
    if (!problem->detail.isEmpty()) {
      traces.append(QStringLiteral("  %1 %2：%3")
                        .arg(file.what, shown(file.path),
                             QString(problem->detail).replace(u'\n', QStringLiteral("\n    "))));
    }
    if (check.setting.isEmpty()) check.setting = file.setting;
    named.append(QStringLiteral("%1 %2（%3）").arg(file.what, shown(file.path), problem->reason));
  }
  if (!named.isEmpty()) {
    check.refusal = QStringLiteral("以下文件无法使用：") + named.join(QStringLiteral("；"));
  }
  if (!traces.isEmpty()) {
    check.trace = QStringLiteral("追踪：媒体文件检查（ffmpeg 的原话）\n") + traces.join(u'\n');
  }
  return check;
}

}  // namespace vq
