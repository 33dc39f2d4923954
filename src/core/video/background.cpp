/*
 * Checks the pictures or clip meant for a background, fits them to the frame and plans when
 * pictures change. Anything to do with pixels is left to ffmpeg: background_problem decodes one
 * frame of each file it is given, and prepare_picture runs the filter chain that
 * background_fit_filter only writes as text. picture_turns works on times alone, and its indices
 * count into the sorted list that background_pictures returns, so both must refer to the same
 * folder contents.
 */
#include "video/background.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <memory>
#include <set>

#include "audio/launcher.h"
#include "video/video_renderer.h"

namespace vq {

namespace {

const QString kFfmpeg = QStringLiteral("ffmpeg");

// The shortest and longest a picture of a folder stays when the narration has one chapter.
constexpr int64_t kMinTurnMs = 8'000;
constexpr int64_t kMaxTurnMs = 60'000;

// Rounds down to an even number, but not below 2: 270.5 gives 270, and 1.0 gives 2.
int even(double value) {
  return std::max(2, static_cast<int>(value / 2) * 2);
}

// Why ffmpeg cannot take a picture from `file`; empty when it can.
QString undecodable(const QString& file) {
  // Decodes a single frame and throws it away, so a file with a fitting name but broken content is
  // found out, and a long clip costs no more than a short one. -nostdin keeps ffmpeg from reading
  // the terminal.
  const ProcessResult result = run_process(
      kFfmpeg, {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                QStringLiteral("-i"), file, QStringLiteral("-map"), QStringLiteral("0:v:0"),
                QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"),
                QStringLiteral("null"), QStringLiteral("-")});
  if (!result.crashed && result.exit_code == 0) return {};
  const QString tail = tail_lines(result.std_err, 2);
  return tail.isEmpty() ? QStringLiteral("无法解码") : QStringLiteral("无法解码：") + tail;
}

// The cheap file checks come first, so ffmpeg is started just for a readable regular file.
QString file_problem(const QString& what, const QString& file) {
  const QFileInfo info(file);
  QString why;
  if (!info.exists()) {
    why = QStringLiteral("文件不存在");
  } else if (!info.isFile()) {
    why = QStringLiteral("不是文件");
  } else if (!info.isReadable()) {
    why = QStringLiteral("无法读取");
  } else {
    why = undecodable(file);
  }
  if (why.isEmpty()) return {};
  return QStringLiteral("%1无法使用：%2（%3）").arg(what, QDir::toNativeSeparators(file), why);
}

}  // namespace

QString background_fit_key(BackgroundFit fit) {
  return fit == BackgroundFit::Blur ? QStringLiteral("blur") : QStringLiteral("cover");
}

// Reads what background_fit_key writes, but forgives spaces and case: " Blur " is accepted. Other
// text gives nothing, which leaves the choice of a default to the caller.
std::optional<BackgroundFit> background_fit_from_key(const QString& key) {
  const QString k = key.trimmed().toLower();
  if (k == u"cover") return BackgroundFit::Cover;
  if (k == u"blur") return BackgroundFit::Blur;
  return std::nullopt;
}

QString background_fit_display(BackgroundFit fit) {
  return QString::fromUtf16(BACKGROUND_FIT_DISPLAY[fit == BackgroundFit::Blur ? 1 : 0]);
}

QStringList background_pictures(const QString& folder) {
  static const QStringList patterns = {QStringLiteral("*.png"),  QStringLiteral("*.jpg"),
                                       QStringLiteral("*.jpeg"), QStringLiteral("*.webp"),
                                       QStringLiteral("*.bmp"),  QStringLiteral("*.gif"),
                                       QStringLiteral("*.tif"),  QStringLiteral("*.tiff")};
  const QDir dir(folder);
  // The empty name needs its own test, because a QDir made from it means the current directory.
  if (folder.isEmpty() || !dir.exists()) return {};
  // This plain name order is what remains when the collator cannot be created, and what decides
  // between names the collator calls equal, since the sort below is stable.
  QStringList names =
      dir.entryList(patterns, QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
  // Numbers in names count by their value, as a file manager shows them.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> order(
      icu::Collator::createInstance(icu::Locale::getRoot(), status));
  if (U_SUCCESS(status)) {
    order->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    // Secondary strength ignores case but still tells accented letters apart.
    order->setStrength(icu::Collator::SECONDARY);
    const auto unicode = [](const QString& s) {
      return icu::UnicodeString(reinterpret_cast<const UChar*>(s.utf16()),
                                static_cast<int32_t>(s.size()));
    };
    std::stable_sort(names.begin(), names.end(), [&](const QString& a, const QString& b) {
      UErrorCode compared = U_ZERO_ERROR;
      return order->compare(unicode(a), unicode(b), compared) == UCOL_LESS;
    });
  }
  QStringList paths;
  for (const QString& name : names) paths.append(dir.filePath(name));
  return paths;
}

// Stops at the first problem, in the order video, image, folder. Empty arguments are skipped, so
// three empty ones give no problem.
std::optional<QString> background_problem(const QString& image, const QString& video,
                                          const QString& folder) {
  if (!video.isEmpty()) {
    if (QString why = file_problem(QStringLiteral("背景视频"), video); !why.isEmpty()) return why;
  }
  if (!image.isEmpty()) {
    if (QString why = file_problem(QStringLiteral("背景图片"), image); !why.isEmpty()) return why;
  }
  if (!folder.isEmpty()) {
    const QString shown = QDir::toNativeSeparators(folder);
    if (!QFileInfo(folder).isDir()) {
      return QStringLiteral("背景图片文件夹无法使用：%1（文件夹不存在）").arg(shown);
    }
    const QStringList pictures = background_pictures(folder);
    if (pictures.isEmpty()) {
      return QStringLiteral("背景图片文件夹无法使用：%1（没有图片）").arg(shown);
    }
    // One ffmpeg process per picture, so the time grows with the folder.
    for (const QString& picture : pictures) {
      if (QString why = file_problem(QStringLiteral("背景图片"), picture); !why.isEmpty()) {
        return why;
      }
    }
  }
  return std::nullopt;
}

QString background_fit_filter(const QString& in, const QSize& size, BackgroundFit fit,
                              const QString& out, bool once) {
  const int w = size.width();
  const int h = size.height();
  // Enlarges until both sides reach the frame, then cuts the overhang evenly: 4000x3000 for a
  // 1920x1080 frame becomes 1920x1440 and loses 180 rows at the top and at the bottom.
  const QString cover =
      QStringLiteral("scale=%1:%2:force_original_aspect_ratio=increase:flags=%3,crop=%1:%2");
  const QString scaler = once ? QStringLiteral("lanczos") : QStringLiteral("bicubic");
  // Alpha is multiplied into the colours before it is dropped: a transparent pixel turns black.
  const QString flatten = once ? QStringLiteral("format=rgba,premultiply=inplace=1,format=rgb24")
                               : QStringLiteral("null");
  if (fit == BackgroundFit::Cover) {
    // Passing the strings to one arg call fills their places in a single pass, so text already put
    // in is not searched for place markers.
    return QStringLiteral("[%1]%2,%3,setsar=1[%4]")
        .arg(in, cover.arg(w).arg(h).arg(scaler), flatten, out);
  }
  // The copy behind is blurred at a quarter of the size, which costs a sixteenth and blurs as
  // much at a quarter of the radius.
  const int bw = even(w / 4.0);
  // For 1920x1080 the copy is 480x270 and sigma is 480 / 24 = 20. The lower bound of 2 keeps some
  // blur in very small frames.
  const int bh = even(h / 4.0);
  const int sigma = std::max(2, std::max(bw, bh) / 24);
  // The first branch covers the small frame, is blurred, halved in brightness and enlarged again;
  // the second keeps the whole picture and is laid over its centre. Each later arg call fills the
  // lowest number still open, so the calls must stay in the order sigma, width, height.
  return QStringLiteral(
             "[%1]%2,split=2[vq_fit_a][vq_fit_b];"
             "[vq_fit_a]%3,gblur=sigma=%4,colorchannelmixer=rr=0.5:gg=0.5:bb=0.5,"
             "scale=%5:%6[vq_fit_back];"
             "[vq_fit_b]scale=%5:%6:force_original_aspect_ratio=decrease:flags=%7[vq_fit_front];"
             "[vq_fit_back][vq_fit_front]overlay=x=(W-w)/2:y=(H-h)/2,setsar=1[%8]")
      .arg(in, flatten, cover.arg(bw).arg(bh).arg(QStringLiteral("bilinear")))
      .arg(sigma)
      .arg(w)
      .arg(h)
      .arg(scaler, out);
}

// Leaves `once` at its default, so transparency is flattened and the sharper scaler is used.
void prepare_picture(const QString& source, const QSize& size, BackgroundFit fit,
                     const QString& out_png) {
  // -update 1 lets the image writer take out_png as a plain file name rather than a numbered
  // pattern, and -y replaces an existing file without asking.
  const QStringList args = {
      QStringLiteral("-nostdin"),
      QStringLiteral("-v"),
      QStringLiteral("error"),
      QStringLiteral("-y"),
      QStringLiteral("-i"),
      source,
      QStringLiteral("-filter_complex"),
      background_fit_filter(QStringLiteral("0:v:0"), size, fit, QStringLiteral("vq_picture")),
      QStringLiteral("-map"),
      QStringLiteral("[vq_picture]"),
      QStringLiteral("-frames:v"),
      QStringLiteral("1"),
      QStringLiteral("-update"),
      QStringLiteral("1"),
      QStringLiteral("-f"),
      QStringLiteral("image2"),
      QStringLiteral("-c:v"),
      QStringLiteral("png"),
      out_png};
  const ProcessResult result = run_process(kFfmpeg, args);
  if (result.crashed || result.exit_code != 0) {
    QString message = QStringLiteral("无法处理背景图片：%1（ffmpeg 退出码 %2）")
                          .arg(QDir::toNativeSeparators(source))
                          .arg(result.exit_code);
    const QString tail = tail_lines(result.std_err, 4);
    if (!tail.isEmpty()) message += u'\n' + tail;
    throw RenderError(message);
  }
}

std::vector<PictureTurn> picture_turns(int count, const std::vector<TimedCue>& cues,
                                       const std::vector<SubtitleScreen>& screens,
                                       int64_t length_ms) {
  std::vector<PictureTurn> turns{{0, 0}};
  // Also keeps a count of 0 away from the division and the remainders below.
  if (count <= 1) return turns;
  std::set<int> chapters;
  for (const TimedCue& cue : cues) chapters.insert(cue.chapter);
  if (chapters.size() > 1) {
    int chapter = cues.empty() ? 0 : cues.front().chapter;
    int turn = 0;
    for (const TimedCue& cue : cues) {
      // A turn is made where the chapter differs from that of the cue before. With two pictures,
      // chapters 1, 1, 2, 3 show pictures 0, 1, 0.
      if (cue.chapter == chapter) continue;
      chapter = cue.chapter;
      turns.push_back({++turn % count, cue.start_ms});
    }
    return turns;
  }
  // Ten minutes over 5 pictures would be 120 s each and is cut to 60 s; 20 s over 4 would be 5 s
  // and is raised to 8 s, so the last pictures may not appear.
  const int64_t share = std::clamp<int64_t>(length_ms / count, kMinTurnMs, kMaxTurnMs);
  int64_t next_at = share;
  int turn = 0;
  for (const SubtitleScreen& screen : screens) {
    if (screen.start_ms < next_at) continue;
    turns.push_back({++turn % count, screen.start_ms});
    // Counted from the real change, not from the planned one: with a share of 60 s and a screen
    // starting at 61.5 s, the next change is due from 121.5 s. A late change thus does not shorten
    // the following turn.
    next_at = screen.start_ms + share;
  }
  return turns;
}

}  // namespace vq
