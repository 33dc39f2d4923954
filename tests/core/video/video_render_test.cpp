/*
 * Renders short videos and single preview pictures with the real ffmpeg program, then decodes the
 * results and checks pixels, stream data and folder contents. Inputs are made on the spot: encoded
 * tones, lavfi pictures and clips, and altered fonts, each kept in a temporary folder of its test.
 * Most picture checks go through Frame, which turns a PNG into RGB bytes, and count or box the
 * pixels that pass a colour test. Environment guards swap PATH, the temporary folder or the font
 * configuration for one scope, and child processes inherit the change. Guards therefore have to be
 * in place before the render call they are meant to affect.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>

#include "audio/audio_clip.h"
#include "support/test_util.h"
#include "text/srt.h"
#include "video/video_renderer.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

// Several literals below depend on this size, such as size=320x180 in the expected error text and
// the 20 pixel margin. Change them together. Both sides are even, as yuv420p stores colour at half
// resolution.
constexpr int kWidth = 320;
constexpr int kHeight = 180;
const QSize kSize(kWidth, kHeight);
const QString kWqyFont = u"/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"_s;

// Sets an environment variable for one scope and puts the old value back afterwards.
class EnvGuard {
 public:
  // Members are initialised in the order they are declared, so the old value is read before the
  // body overwrites it. Only the pointer to the name is kept, so pass a string literal or
  // something else that outlives the guard.
  EnvGuard(const char* name, const QString& value)
      : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
    qputenv(name, value.toLocal8Bit());
  }
  // qgetenv gives an empty array both for an unset variable and for one set to nothing. had_ keeps
  // the two apart, so a variable that was absent is removed again instead of being left behind
  // empty.
  ~EnvGuard() {
    if (had_) {
      qputenv(name_, old_);
    } else {
      qunsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_;
  QByteArray old_;
};

// Points the system temporary location at `dir` for one scope.
struct TempLocationGuard {
  // Qt takes its temporary path from TMPDIR on Unix, while Windows looks at TMP and TEMP, so all
  // three are set.
  explicit TempLocationGuard(const QString& dir)
      : tmpdir("TMPDIR", dir), tmp("TMP", dir), temp("TEMP", dir) {}
  EnvGuard tmpdir, tmp, temp;
};

// Plain ints let channels be subtracted without wrapping and print as numbers, not characters, in
// failure messages.
struct Rgb {
  int r, g, b;
};

// The picture as rows of RGB pixels, decoded by the ffmpeg program.
class Frame {
 public:
  // The size is not read from the picture; the caller must pass the true one. A 320x180 picture
  // has to give 320 * 180 * 3 = 172800 bytes, and any other count is reported as a failure.
  explicit Frame(const QString& png, QSize size = kSize)
      : width_(size.width()), height_(size.height()) {
    QProcess p;
    p.start(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-i"_s, png, u"-f"_s, u"rawvideo"_s, u"-pix_fmt"_s,
                          u"rgb24"_s, u"-"_s});
    p.waitForFinished(-1);
    data_ = p.readAllStandardOutput();
    // ASSERT macros return from the function and cannot be used in a constructor, so a failed
    // decode still leaves an object behind. for_each tests the byte count again for that reason.
    EXPECT_EQ(data_.size(), width_ * height_ * 3) << p.readAllStandardError().toStdString();
  }
  // No bounds check: x and y must lie inside the picture and the decode must have succeeded. At
  // width 320, pixel (10, 10) starts at byte (10 * 320 + 10) * 3 = 9630.
  Rgb at(int x, int y) const {
    const auto* px =
        reinterpret_cast<const unsigned char*>(data_.constData()) + (y * width_ + x) * 3;
    return {px[0], px[1], px[2]};
  }
  // Pixels that pass `test`, counted with their mean position.
  template <typename Test>
  std::tuple<int, double, double> find(Test test) const {
    int count = 0;
    double sx = 0, sy = 0;
    for_each(test, [&](int x, int y) { ++count, sx += x, sy += y; });
    // With no match the means are 0 instead of a division by zero, so a mean tells something only
    // when the count is above 0.
    return {count, count ? sx / count : 0, count ? sy / count : 0};
  }
  // The smallest rectangle holding every pixel that passes `test`.
  template <typename Test>
  QRect bounds(Test test) const {
    // A default QRect is null, and uniting a null rectangle with another gives the other, so the
    // first match sets the box. With no match it stays null with width 0. Note that right() and
    // bottom() name the last pixel inside the box, not the one after it.
    QRect box;
    for_each(test, [&](int x, int y) { box |= QRect(x, y, 1, 1); });
    return box;
  }
  // Only the bytes are compared. Two pictures that both failed to decode to anything count as
  // equal.
  bool operator==(const Frame& other) const { return data_ == other.data_; }

 private:
  template <typename Test, typename Visit>
  void for_each(Test test, Visit visit) const {
    // After a short or failed decode nothing is visited, so find() reports 0 pixels instead of
    // reading past the end of the data.
    if (data_.size() != width_ * height_ * 3) return;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        if (test(at(x, y))) visit(x, y);
      }
    }
  }

  int width_, height_;
  QByteArray data_;
};

// All three channels must be high. White letters pass, while the pure red, blue and magenta
// backgrounds used below fail because at least one channel is near 0.
bool bright(const Rgb& c) {
  return c.r > 160 && c.g > 160 && c.b > 160;
}

// If ffprobe prints nothing usable, parsing gives an empty object. Lookups in it then yield empty
// values, which the callers' comparisons report.
QJsonObject probe(const QString& path) {
  QProcess p;
  p.start(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-print_format"_s, u"json"_s, u"-show_format"_s,
                         u"-show_streams"_s, path});
  p.waitForFinished(-1);
  return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// The frames of a video held on the 30 fps grid: each at a whole frame, none held longer than a
// sixth of a second, the last that close to `length_s`.
void expect_frames_on_the_grid(const QString& path, double length_s) {
  // The function returns void so that the ASSERT below can leave it early. That ends only this
  // check, and the calling test goes on.
  QProcess p;
  p.start(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-select_streams"_s, u"v"_s, u"-show_entries"_s,
                         u"frame=pts_time"_s, u"-of"_s, u"csv=p=0"_s, path});
  p.waitForFinished(-1);
  const QStringList lines =
      QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  // A negative value marks that no frame has been seen yet, so the first frame is not measured
  // against a predecessor.
  double last = -1;
  for (const QString& line : lines) {
    const double t = line.trimmed().remove(u',').toDouble();
    // ffprobe prints six decimals, so frame 1 reads 0.033333, and times 30 that is 0.99999. The
    // tolerance of 0.001 takes up this rounding but not a frame that is off the grid.
    EXPECT_NEAR(t * 30, std::round(t * 30), 1e-3) << t;
    if (last >= 0) {
      // Six frame periods at 30 fps are 0.2 s; the tiny extra covers rounding in the printed
      // times.
      EXPECT_LE(t - last, 6.0 / 30 + 1e-6) << t;
    }
    last = t;
  }
  // For a 3.0 s narration the last frame may start no earlier than 2.8 s.
  EXPECT_GE(last, length_s - 6.0 / 30 - 1e-6);
}

void write_narration(const QString& mp3, const QString& srt, double seconds) {
  // The encoded bytes are kept for the whole test program, so each length is encoded only once. A
  // double works as the key because callers pass exact literals such as 1.0.
  static QMap<double, QByteArray> encoded;
  if (!encoded.contains(seconds))
    encoded[seconds] = test::make_encoded(u"mp3"_s, 48000, 1, seconds);
  test::write_file(mp3, encoded[seconds]);
  // The subtitle file runs to 2000 ms whatever `seconds` is. The render calls take their text from
  // cues, not from this file; it is here as a neighbour that must still be in the folder
  // afterwards.
  build_srt({{1, 0, 1000, u"第一句"_s}, {2, 1000, 2000, u"Second line"_s}}, srt);
}

// The second cue starts at 1000 ms, so with a 1.0 s narration it begins about where the sound
// ends.
const std::vector<TimedCue> kCues = {{0, 1000, u"第一句"_s, {}},
                                     {1000, 2000, u"Second line"_s, {}}};

// Hidden entries are included so that a leftover temporary file with a leading dot is noticed.
// Sorting by name lets callers compare with a fixed list.
QStringList entries(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// White letters without an outline mean that bright() sees the glyphs alone, so text boxes measure
// the letters themselves. The size of 40 is also the basis of the height limits in later tests.
SubtitleStyle style_for(int alignment) {
  SubtitleStyle s;
  s.fontsize = 40;
  s.primary_color = u"#FFFFFF"_s;
  s.outline = 0;
  s.margin_v = 10;
  s.alignment = alignment;
  return s;
}

TEST(VideoRender, WritesH264AndAacForTheNarrationLength) {
  QTemporaryDir dir;
  const QString mp3 = dir.filePath(u"narration.mp3"_s);
  const QString srt = dir.filePath(u"narration.srt"_s);
  const QString mp4 = dir.filePath(u"narration_subtitled.mp4"_s);
  write_narration(mp3, srt, 3.0);
  // An existing file at the target has to be replaced. If it stayed, the probe below would find no
  // streams.
  test::write_file(mp4, "an older render");

  mux_audio_subtitles_to_video(mp3, kCues, mp4, kSize, u"#111111"_s, QString(), style_for(2));

  const QJsonObject info = probe(mp4);
  QJsonObject video, audio;
  // The conditional picks which object is assigned to. A stream kind that is absent leaves its
  // object empty, and the codec checks then fail.
  for (const auto& s : info[u"streams"_s].toArray()) {
    (s[u"codec_type"_s] == u"video"_s ? video : audio) = s.toObject();
  }
  EXPECT_EQ(video[u"codec_name"_s], u"h264"_s);
  EXPECT_EQ(video[u"pix_fmt"_s], u"yuv420p"_s);
  EXPECT_EQ(video[u"width"_s].toInt(), kWidth);
  EXPECT_EQ(video[u"height"_s].toInt(), kHeight);
  EXPECT_EQ(audio[u"codec_name"_s], u"aac"_s);
  // MP3 stores sound in whole frames, so the decoded length can differ a little from the 3.0 s
  // asked for. The video is held to the measured length.
  const double narration_s = double(length_ms(decode_file(mp3))) / 1000.0;
  EXPECT_NEAR(info[u"format"_s][u"duration"_s].toString().toDouble(), narration_s, 1.0 / 30);
  expect_frames_on_the_grid(mp4, narration_s);
  EXPECT_EQ(entries(dir.path()),
            (QStringList{u"narration.mp3"_s, u"narration.srt"_s, u"narration_subtitled.mp4"_s}));
}

TEST(VideoRender, FailureKeepsThePreviousVideoAndLeavesNoTemporaryFile) {
  QTemporaryDir dir;
  const QString mp3 = dir.filePath(u"a.mp3"_s);
  const QString srt = dir.filePath(u"a.srt"_s);
  const QString mp4 = dir.filePath(u"a_subtitled.mp4"_s);
  write_narration(mp3, srt, 1.0);
  test::write_file(dir.filePath(u"broken.mp3"_s), "not audio at all");
  test::write_file(mp4, "previous");
  SubtitleStyle bad_colour;
  bad_colour.primary_color = u"#XYZXYZ"_s;

  const struct {
    const char* name;
    QString audio;
    QString bg;
    SubtitleStyle style;
    const char* in_message;  // what tells the user why
  } cases[] = {
      {"background ffmpeg cannot read", mp3, u"#zz"_s, {}, "0xzz"},
      {"narration not audio", dir.filePath(u"broken.mp3"_s), u"#111111"_s, {}, ""},
      {"style colour not hexadecimal", mp3, u"#111111"_s, bad_colour, "#XYZXYZ"},
  };
  for (const auto& c : cases) {
    // An explicit try is used instead of EXPECT_THROW because the message is examined too. All
    // cases share one target file, so "previous" has to survive each failure in turn.
    try {
      mux_audio_subtitles_to_video(c.audio, kCues, mp4, kSize, c.bg, QString(), c.style);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.in_message)))
          << c.name << ": " << e.what();
    }
    EXPECT_EQ(test::read_file(mp4), "previous") << c.name;
    // The four entries are a.mp3, a.srt, a_subtitled.mp4 and broken.mp3; a fifth would be
    // something the render left behind.
    EXPECT_EQ(entries(dir.path()).size(), 4)
        << c.name << ": " << entries(dir.path()).join(u' ').toStdString();
  }
}

TEST(VideoRender, NonZeroExitNamesCommandStatusAndCause) {
  QTemporaryDir dir;
  try {
    render_preview_frame(dir.filePath(u"p.png"_s), u"x"_s, kSize, u"#zz"_s);
    FAIL() << "no error";
  } catch (const RenderError& e) {
    // This text fixes the order of the first ffmpeg arguments as well as the size format, so
    // changing how the command is built means changing it here.
    EXPECT_TRUE(e.message().contains(u"ffmpeg -y -f lavfi -i color=size=320x180"_s)) << e.what();
    EXPECT_TRUE(e.message().contains(QRegularExpression(u"退出码 \\d+"_s))) << e.what();
    EXPECT_TRUE(e.message().contains(u"zz"_s, Qt::CaseSensitive)) << e.what();
  }
}

TEST(PreviewRender, BoxCarriesItsColourAndOnlyWhenOn) {
  const struct {
    const char* name;
    bool box;
    const char* colour;
    Rgb want;
  } cases[] = {
      {"red box", true, "#FF0000", {255, 0, 0}},
      {"green box", true, "#00FF00", {0, 255, 0}},
      {"box off", false, "#FF0000", {255, 0, 0}},
  };
  QTemporaryDir dir;
  for (const auto& c : cases) {
    SubtitleStyle style = style_for(2);
    style.outline_color = u"#000000"_s;
    style.box = c.box;
    style.box_color = QString::fromUtf8(c.colour);
    style.box_alpha = 0;
    const QString png = dir.filePath(u"box.png"_s);
    render_preview_frame(png, u"预览字幕示例"_s, kSize, u"#000000"_s, QString(), style);

    // Letters and background stay out of the count. For the red box, white differs by 255 in green
    // and black by 255 in red, both far over the limit of 40. The "box off" case looks for the
    // same red and must find none.
    const auto [count, mean_x, mean_y] = Frame(png).find([&](const Rgb& p) {
      return std::abs(p.r - c.want.r) < 40 && std::abs(p.g - c.want.g) < 40 &&
             std::abs(p.b - c.want.b) < 40;
    });
    if (c.box) {
      EXPECT_GT(count, 1000) << c.name;
      EXPECT_NEAR(mean_x, kWidth / 2.0, 20) << c.name;
      EXPECT_GT(mean_y, kHeight * 2 / 3.0) << c.name;
    } else {
      EXPECT_EQ(count, 0) << c.name;
    }
  }
}

TEST(PreviewRender, AlignmentPlacesTheLine) {
  const struct {
    const char* name;
    int alignment;
    double top, bottom;  // the text's vertical centre lies between these fractions
  } cases[] = {
      {"底部居中", 2, 2 / 3.0, 1.0},
      {"中部居中", 8, 1 / 3.0, 2 / 3.0},
      {"顶部居中", 11, 0.0, 1 / 3.0},
  };
  QTemporaryDir dir;
  for (const auto& c : cases) {
    const QString png = dir.filePath(u"align.png"_s);
    render_preview_frame(png, u"预览字幕示例"_s, kSize, u"#000000"_s, QString(),
                         style_for(c.alignment));
    // The mean height of the lit pixels stands for the centre of the line. In 180 rows the three
    // cases must land in 120 to 180, 60 to 120 and 0 to 60.
    const auto [count, mean_x, mean_y] = Frame(png).find(bright);
    EXPECT_GT(count, 200) << c.name;
    EXPECT_NEAR(mean_x, kWidth / 2.0, 20) << c.name;
    EXPECT_GT(mean_y, kHeight * c.top) << c.name;
    EXPECT_LT(mean_y, kHeight * c.bottom) << c.name;
  }
}

TEST(PreviewRender, SizesAndMarginsArePicturePixels) {
  // Heights far from the subtitle reader's own 288-line canvas show any scaling at once.
  QTemporaryDir dir;
  // If sizes were scaled from a 288-line canvas, a font size of 24 would come out as 15 pixels in
  // the 180-line picture and about 107 in the 1280-line one. Both would break the limits below.
  for (const QSize size : {QSize(320, 180), QSize(180, 1280)}) {
    SubtitleStyle style = style_for(2);
    style.fontsize = 24;
    style.margin_v = 30;
    const QString png = dir.filePath(u"size.png"_s);
    render_preview_frame(png, u"预览字幕示例"_s, size, u"#000000"_s, QString(), style);
    const QRect text = Frame(png, size).bounds(bright);
    const std::string name =
        QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString();
    // Six full-width characters of 24 pixels take at most 144. The lower limit of about 101 allows
    // for the blank space around the strokes.
    EXPECT_GT(text.width(), 6 * 24 * 0.7) << name;
    EXPECT_LE(text.width(), 6 * 24) << name;
    EXPECT_LE(text.height(), 24) << name;
    // bottom() is the last lit row, so this is the number of rows under the text: 149 in a
    // 180-line picture gives 30. Letters need not reach the foot of their line, hence the slack of
    // 6.
    EXPECT_NEAR(size.height() - 1 - text.bottom(), 30, 6) << name;
  }
}

TEST(PreviewRender, LongTextIsLaidOutInsideThePicture) {
  // Drawn as one line, this text would run past both edges of the picture.
  QTemporaryDir dir;
  const QString png = dir.filePath(u"long.png"_s);
  // At 40 pixels each, the 37 characters would need about 1480 pixels in a picture 320 wide.
  render_preview_frame(
      png, u"清晨的阳光透过薄雾洒在古老的石桥上，河水缓缓流过，岸边的柳树随风轻轻摆动。"_s, kSize,
      u"#000000"_s, QString(), style_for(2));
  const QRect text = Frame(png).bounds(bright);
  const int margin = 20;  // 6 % of the width
  EXPECT_GE(text.left(), margin);
  // right() is the last lit column, so the margin is kept when it is at most 299.
  EXPECT_LT(text.right(), kWidth - margin);
  EXPECT_LE(text.height(), 2 * 40 + 8) << "two lines at most";
  EXPECT_GT(text.height(), 40) << "more than one line";
}

TEST(PreviewRender, ChineseTextBecomesGlyphs) {
  // Missing glyphs all draw as the same empty box, so two different characters would match.
  QTemporaryDir dir;
  const QString first = dir.filePath(u"zhong.png"_s);
  const QString second = dir.filePath(u"guo.png"_s);
  render_preview_frame(first, u"中"_s, kSize, u"#000000"_s, QString(), style_for(2));
  render_preview_frame(second, u"国"_s, kSize, u"#000000"_s, QString(), style_for(2));
  // One character lights far fewer pixels than a line of text, so the limit is lower than the 200
  // used elsewhere.
  EXPECT_GT(std::get<0>(Frame(first).find(bright)), 50);
  EXPECT_FALSE(Frame(first) == Frame(second));
}

TEST(PreviewRender, TemporaryFolderIsGoneAfterSuccessAndFailure) {
  QTemporaryDir dir;
  const QString tmp = dir.filePath(u"tmp"_s);
  QDir().mkpath(tmp);
  // `dir` was created before this guard and so lies in the usual temporary location. `tmp` starts
  // empty, and whatever is listed in it later came from the renderer.
  const TempLocationGuard guard(tmp);
  const QString png = dir.filePath(u"preview.png"_s);

  render_preview_frame(png, u"预览字幕示例"_s, kSize);
  EXPECT_TRUE(QFileInfo(png).size() > 0);
  EXPECT_EQ(entries(tmp), QStringList());

  // Two failures from different causes are tried, an unreadable background here and a box colour
  // with a non-hexadecimal digit below, since each must clean up.
  EXPECT_THROW(render_preview_frame(png, u"x"_s, kSize, u"#zz"_s), RenderError);
  SubtitleStyle bad;
  bad.box = true;
  bad.box_color = u"#12345G"_s;
  EXPECT_THROW(render_preview_frame(png, u"x"_s, kSize, u"#000000"_s, QString(), bad), RenderError);
  EXPECT_EQ(entries(tmp), QStringList());
}

#ifndef Q_OS_WIN
TEST(PreviewRender, WritesTheLaidOutScriptHandedToFfmpeg) {
  // A stand-in ffmpeg that keeps a copy of the subtitle file and its arguments.
  QTemporaryDir dir;
  const QString bin = dir.filePath(u"bin"_s);
  const QString tmp = dir.filePath(u"tmp"_s);
  QDir().mkpath(tmp);
  // The copy is taken while the command runs, because the renderer's folder is gone once the call
  // returns. The wildcard relies on that folder being the only one in TMPDIR. ls -d with a closing
  // slash prints the path ending in a slash, which the comparison of the filter text needs.
  test::write_file(bin + u"/ffmpeg"_s,
                   "#!/bin/sh\n"
                   "cp \"$TMPDIR\"/*/preview.ass \"$COPY_TO\"\n"
                   "ls -d \"$TMPDIR\"/*/ > \"$COPY_TO.dir\"\n"
                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$COPY_TO.args\"\n");
  // The shell has to read the script as well as execute it, so both permissions are set.
  QFile(bin + u"/ffmpeg"_s).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  // The new folder goes first so that its ffmpeg is found before a real one. The rest of PATH
  // stays because the script itself calls cp and ls.
  const EnvGuard path("PATH", bin + u':' + qEnvironmentVariable("PATH"));
  const TempLocationGuard temp(tmp);
  const QString copy = dir.filePath(u"copy.ass"_s);
  const EnvGuard copy_to("COPY_TO", copy);

  // The script writes no picture and exits with 0, so the call has to return normally on that
  // status alone.
  render_preview_frame(dir.filePath(u"out.png"_s));

  const QString script = QString::fromUtf8(test::read_file(copy));
  // No size is passed, so 1080x1920 is the default. A script canvas equal to the picture makes its
  // units pixels. WrapStyle 2 turns off automatic wrapping, leaving line breaks to the layout.
  for (
      const QString& line :
      {u"PlayResX: 1080\n"_s, u"PlayResY: 1920\n"_s, u"WrapStyle: 2\n"_s,
       u"\nDialogue: 1,0:00:00.00,0:00:02.00,Default,,0,0,0,,{\\fnWenQuanYi Zen Hei}预览字幕示例\n"_s}) {
    EXPECT_TRUE(script.contains(line)) << line.toStdString() << "\n" << script.toStdString();
  }
  const QString folder = QString::fromUtf8(test::read_file(copy + u".dir"_s)).trimmed();
  EXPECT_EQ(QFile(folder).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
  // Each argument ends in a newline, so the split leaves one empty string at the end. The last
  // real argument is therefore at size() - 2.
  const QStringList args = QString::fromUtf8(test::read_file(copy + u".args"_s)).split(u'\n');
  ASSERT_GE(args.size(), 8);
  // Index 6 depends on the fixed order of the arguments before it, at 0 to 5.
  EXPECT_EQ(args[6], u"[0:v:0]null[vq_bg];[vq_bg]subtitles='"_s + folder + u"preview.ass'[vq_v]"_s);
  EXPECT_EQ(args[args.size() - 2], dir.filePath(u"out.png"_s));
  EXPECT_EQ(entries(tmp), QStringList());
}
#endif

TEST(Render, MissingFfmpegIsAClearErrorAndLeavesNothingBehind) {
  QTemporaryDir dir;
  const QString mp3 = dir.filePath(u"out/a.mp3"_s);
  const QString srt = dir.filePath(u"out/a.srt"_s);
  write_narration(mp3, srt, 1.0);
  const QString tmp = dir.filePath(u"tmp"_s);
  QDir().mkpath(tmp);
  // An existing but empty folder as the whole PATH means that no program can be found by name.
  QDir().mkpath(dir.filePath(u"empty"_s));
  const EnvGuard path("PATH", dir.filePath(u"empty"_s));
  const TempLocationGuard temp(tmp);

  // Pass 0 makes a preview and pass 1 a video, under the same guards, so both must give the same
  // kind of message.
  for (int video = 0; video < 2; ++video) {
    try {
      if (video) {
        mux_audio_subtitles_to_video(mp3, kCues, dir.filePath(u"out/a_subtitled.mp4"_s), kSize);
      } else {
        render_preview_frame(dir.filePath(u"out/preview.png"_s));
      }
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_TRUE(e.message().contains(u"ffmpeg"_s)) << e.what();
      EXPECT_TRUE(e.message().contains(u"PATH"_s)) << e.what();
    }
  }
  EXPECT_EQ(entries(tmp), QStringList());
  EXPECT_EQ(entries(dir.filePath(u"out"_s)), (QStringList{u"a.mp3"_s, u"a.srt"_s}));
}

TEST(Render, AwkwardFolderAndFileNamesWork) {
  ASSERT_TRUE(QFileInfo::exists(kWqyFont)) << "scripts/bootstrap installs fonts-wqy-zenhei";
  // Quotes, brackets, commas and semicolons have a meaning in ffmpeg filter text, = separates
  // option names from values, and %d in a picture name is a frame number pattern.
  QStringList names{u"it's [a] b, c; d"_s, u"中文 目录"_s, u"v=2"_s, u"100%d"_s};
#ifndef Q_OS_WIN
  names << u"a:b \\ c"_s << u"ends in a blank "_s;  // legal only outside Windows
#endif
  QTemporaryDir dir;
  // With no system fonts at all, text can only come from the font folder handed to ffmpeg.
  const QString conf = dir.filePath(u"fonts.conf"_s);
  // The configuration lists no font folder, and its cache goes into the test's own folder.
  test::write_file(conf, ("<?xml version=\"1.0\"?><fontconfig><cachedir>" +
                          dir.filePath(u"fc-cache"_s).toUtf8() + "</cachedir></fontconfig>"));
  const QString tagged = u"<font face=\"WenQuanYi Zen Hei\">预览字幕</font>"_s;
  {
    // The control run: without fonts nothing may be lit, which shows that letters seen later come
    // from the font passed in. The braces end the guard before the loop starts.
    const EnvGuard isolated("FONTCONFIG_FILE", conf);
    const QString png = dir.filePath(u"no-font.png"_s);
    render_preview_frame(png, tagged, kSize, u"#000000"_s, QString(), style_for(2));
    ASSERT_EQ(std::get<0>(Frame(png).find(bright)), 0) << "system fonts still visible";
  }
  for (const QString& name : names) {
    const std::string raw = name.toStdString();
    const QString folder = dir.filePath(name);
    // The awkward name appears in the folder, the file and, below, the font folder, so each path
    // handed to ffmpeg contains it.
    const QString stem = folder + u'/' + name + u" 旁白"_s;
    write_narration(stem + u".mp3"_s, stem + u".srt"_s, 1.0);
    const QString font = folder + u"/fonts " + name + u"/zh.ttc"_s;
    QDir().mkpath(QFileInfo(font).path());
    ASSERT_TRUE(QFile::link(kWqyFont, font));

    EXPECT_NO_THROW(mux_audio_subtitles_to_video(stem + u".mp3"_s, kCues,
                                                 stem + u"_subtitled.mp4"_s, kSize, u"#111111"_s,
                                                 font, style_for(2)))
        << raw;
    EXPECT_EQ(probe(stem + u"_subtitled.mp4"_s)[u"streams"_s].toArray().size(), 2) << raw;

    // Set only after the video is made, so the video still sees the system fonts and the preview
    // does not. It is undone at the end of each pass.
    const EnvGuard isolated("FONTCONFIG_FILE", conf);
    const QString png = folder + u"/预览 "_s + name + u".png"_s;
    EXPECT_NO_THROW(render_preview_frame(png, tagged, kSize, u"#000000"_s, font, style_for(2)))
        << raw;
    EXPECT_GT(std::get<0>(Frame(png).find(bright)), 200) << raw;
  }
}

// A copy of `font` whose family (and every other name holding it) reads `family` instead;
// both names must be equally long so that no offset moves.
QByteArray renamed_font(const QString& font, const QString& from, const QString& to) {
  // Font name tables can hold the same name as single bytes and as UTF-16 with the high byte
  // first, where D is 00 44. Both forms are replaced below.
  const auto utf16be = [](const QString& s) {
    QByteArray out;
    for (const QChar c : s) out.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    return out;
  };
  QByteArray data = test::read_file(font);
  data.replace(from.toLatin1(), to.toLatin1());
  data.replace(utf16be(from), utf16be(to));
  return data;
}

TEST(PreviewRender, ChosenFontFileIsTheSubtitleFont) {
  const QString dejavu = u"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"_s;
  ASSERT_TRUE(QFileInfo::exists(kWqyFont)) << "scripts/bootstrap installs fonts-wqy-zenhei";
  ASSERT_TRUE(QFileInfo::exists(dejavu)) << "scripts/bootstrap installs fonts-dejavu-core";
  QTemporaryDir dir;
  // Without system fonts the letters can only come from the chosen file.
  const QString conf = dir.filePath(u"fonts.conf"_s);
  test::write_file(conf, ("<?xml version=\"1.0\"?><fontconfig><cachedir>" +
                          dir.filePath(u"fc-cache"_s).toUtf8() + "</cachedir></fontconfig>"));
  // Each replacement family has 11 characters, like "DejaVu Sans", as renamed_font() requires. The
  // first case is the control that shows no system font is visible.
  const struct {
    const char* what;
    QString file;  // inside its own folder; empty for none
    QByteArray data;
    QString text;
    bool drawn;
  } cases[] = {
      {"no font chosen", {}, {}, u"预览字幕"_s, false},
      {"collection under an unusual name", u"字体 it's, 1.ttc"_s, test::read_file(kWqyFont),
       u"预览字幕"_s, true},
      {"family that needs escaping", u"a.ttf"_s,
       renamed_font(dejavu, u"DejaVu Sans"_s, u"Deja'u:S\\ns"_s), u"Hello"_s, true},
      // A comma cannot stand in a style line; the events name the face instead.
      {"family a style cannot hold", u"b.ttf"_s,
       renamed_font(dejavu, u"DejaVu Sans"_s, u"DejaVu,Sans"_s), u"Hello"_s, true},
  };
  const EnvGuard isolated("FONTCONFIG_FILE", conf);
  int n = 0;
  for (const auto& c : cases) {
    QString font;
    if (!c.file.isEmpty()) {
      // Each font gets a numbered folder of its own, so no other case's font lies beside it. The
      // case without a font leaves n at 0, so pictures are named 0.png to 3.png.
      font = dir.filePath(QString::number(++n) + u'/' + c.file);
      QDir().mkpath(QFileInfo(font).path());
      test::write_file(font, c.data);
    }
    const QString png = dir.filePath(QString::number(n) + u".png"_s);
    EXPECT_NO_THROW(render_preview_frame(png, c.text, kSize, u"#000000"_s, font, style_for(2)))
        << c.what;
    const int lit = std::get<0>(Frame(png).find(bright));
    if (c.drawn) {
      EXPECT_GT(lit, 200) << c.what;
    } else {
      EXPECT_EQ(lit, 0) << c.what;
    }
  }
}

// A picture or clip made by ffmpeg from a lavfi graph.
QString lavfi_file(const QString& path, const QString& graph, const QStringList& extra = {}) {
  QProcess p;
  // ffmpeg applies options to the next file named, so `extra` has to stand between the input and
  // the output path.
  p.start(u"ffmpeg"_s,
          QStringList{u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, graph} + extra +
              QStringList{path});
  p.waitForFinished(-1);
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return path;
}

// The frame of `mp4` shown at `seconds`, as a PNG beside it.
QString frame_at(const QString& mp4, double seconds) {
  const QString png = mp4 + u"-%1.png"_s.arg(seconds);
  QProcess p;
  // With -ss before -i ffmpeg seeks in the input. -y lets the same moment be taken twice, and
  // -update 1 marks the target as a single picture, not a numbered series.
  p.start(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-y"_s, u"-ss"_s, QString::number(seconds), u"-i"_s,
                        mp4, u"-frames:v"_s, u"1"_s, u"-update"_s, u"1"_s, png});
  p.waitForFinished(-1);
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return png;
}

// The slack of 48 per channel absorbs losses from video encoding and colour conversion.
bool near(const Rgb& c, int r, int g, int b) {
  return std::abs(c.r - r) < 48 && std::abs(c.g - g) < 48 && std::abs(c.b - b) < 48;
}

TEST(VideoRender, PicturesClipsAndTitleStandBehindAndOverTheSubtitles) {
  QTemporaryDir dir;
  const QSize portrait(180, 320);
  const QString mp3 = dir.filePath(u"n.mp3"_s);
  write_narration(mp3, dir.filePath(u"n.srt"_s), 4.0);
  // A picture of 640x180, red in its left half and blue in its right.
  const QString halves =
      lavfi_file(dir.filePath(u"halves.png"_s), u"color=red:s=320x180,pad=640:180:0:0:blue"_s,
                 {u"-frames:v"_s, u"1"_s});
  // One second of green, then one of magenta: shorter than the narration, so it loops.
  const QString clip =
      lavfi_file(dir.filePath(u"clip.mp4"_s),
                 u"color=green:s=320x240:r=30:d=1[a];color=magenta:s=320x240:r=30:d=1[b];"
                 u"[a][b]concat=n=2:v=1"_s,
                 {u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s});
  QDir().mkpath(dir.filePath(u"pics"_s));
  lavfi_file(dir.filePath(u"pics/1.png"_s), u"color=red:s=64x64"_s, {u"-frames:v"_s, u"1"_s});
  lavfi_file(dir.filePath(u"pics/2.png"_s), u"color=blue:s=64x64"_s, {u"-frames:v"_s, u"1"_s});

  VideoJob base;
  base.audio_mp3 = mp3;
  base.size = portrait;
  base.style = style_for(2);
  base.cues = {{0, 2000, u"第一章"_s, {}}, {2000, 4000, u"第二章"_s, {}}};
  // The chapter changes at 2000 ms. The folder case samples at 1.0 and 3.0 s, on either side of
  // it, and expects a different picture at each.
  base.cues[1].chapter = 1;

  const auto check = [&](const char* name, const VideoJob& job,
                         const std::vector<std::tuple<double, QPoint, Rgb>>& expected) {
    // The job is copied so that the output path can be set without touching the caller's. `name`
    // becomes the file name, so each case needs its own.
    VideoJob j = job;
    j.out_mp4 = dir.filePath(QString::fromLatin1(name) + u".mp4"_s);
    render_video(j);
    for (const auto& [at, point, colour] : expected) {
      const Rgb got = Frame(frame_at(j.out_mp4, at), portrait).at(point.x(), point.y());
      EXPECT_TRUE(near(got, colour.r, colour.g, colour.b))
          << name << " at " << at << " s (" << point.x() << "," << point.y() << "): " << got.r
          << "," << got.g << "," << got.b;
    }
    // The subtitles are drawn over every background.
    EXPECT_GT(std::get<0>(Frame(frame_at(j.out_mp4, 1.0), portrait).find(bright)), 100) << name;
  };

  VideoJob cover = base;
  // To fill 320 rows the picture grows to about 1138 columns, of which the middle 180 remain. The
  // border between red and blue then falls near column 90, between the two sampled points.
  cover.bg_image = halves;
  check("cover", cover, {{1.0, {20, 20}, {255, 0, 0}}, {1.0, {160, 100}, {0, 0, 255}}});
  VideoJob blur = base;
  blur.bg_image = halves;
  // Fitted to 180 columns the whole picture is about 51 rows high, roughly rows 135 to 185, so row
  // 160 lies in it and row 20 above it. Red must read between 81 and 175 there, which rules out an
  // undimmed copy.
  blur.bg_fit = BackgroundFit::Blur;
  // The whole picture across the middle; the darker copy above it is no longer pure red.
  check(
      "blur", blur,
      {{1.0, {5, 160}, {255, 0, 0}}, {1.0, {175, 160}, {0, 0, 255}}, {1.0, {5, 20}, {128, 0, 0}}});
  VideoJob moving = base;
  // The clip lasts two seconds, so 2.5 s is half a second into its second pass and green again.
  // ffmpeg's named green is 0, 128, 0.
  moving.bg_video = clip;
  check(
      "clip", moving,
      {{0.5, {20, 20}, {0, 128, 0}}, {1.5, {20, 20}, {255, 0, 255}}, {2.5, {20, 20}, {0, 128, 0}}});
  VideoJob folder = base;
  folder.bg_folder = dir.filePath(u"pics"_s);
  check("folder", folder, {{1.0, {20, 20}, {255, 0, 0}}, {3.0, {20, 20}, {0, 0, 255}}});

  // The title stands large in the middle for the first three seconds, then goes.
  VideoJob titled = base;
  titled.bg_color = u"#000000"_s;
  titled.title_card = u"标题"_s;
  titled.out_mp4 = dir.filePath(u"title.mp4"_s);
  render_video(titled);
  const auto middle = [&](double at) {
    // The mean covers subtitle letters as well. A large title pulls it between rows 96 and 224;
    // with only the subtitle at the bottom it lies lower, and the result is 0.
    const auto [count, x, y] = Frame(frame_at(titled.out_mp4, at), portrait).find(bright);
    return count > 0 && y > 320 * 0.3 && y < 320 * 0.7 ? count : 0;
  };
  EXPECT_GT(middle(1.0), 300);
  EXPECT_EQ(middle(3.6), 0);
}

TEST(VideoRender, MusicProgressAndEncoding) {
  QTemporaryDir dir;
  const QString mp3 = dir.filePath(u"n.mp3"_s);
  write_narration(mp3, dir.filePath(u"n.srt"_s), 3.0);
  const QString song = dir.filePath(u"song.mp3"_s);
  // The song differs from the narration in rate, channels and length. One second of stereo has to
  // go under three seconds of mono.
  test::write_file(song, test::make_encoded(u"mp3"_s, 44100, 2, 1.0));
  VideoJob job;
  job.audio_mp3 = mp3;
  job.cues = kCues;
  job.size = kSize;
  job.music = {song, -20};
  job.out_mp4 = dir.filePath(u"m.mp4"_s);
  QList<double> seen;
  // `seen` is captured by reference and must outlive the job, which is rendered a second time
  // further down.
  job.progress = [&seen](double done) { seen.append(done); };
  render_video(job);

  ASSERT_FALSE(seen.isEmpty());
  // Equal neighbours are allowed, but progress may not go backwards.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_GT(seen.last(), 0.95);
  EXPECT_LE(seen.last(), 1.0);
  const QJsonObject info = probe(job.out_mp4);
  QJsonObject video, audio;
  for (const auto& s : info[u"streams"_s].toArray()) {
    (s[u"codec_type"_s] == u"video"_s ? video : audio) = s.toObject();
  }
  // The narration is mono, so two channels show that the mix is written as stereo.
  EXPECT_EQ(audio[u"channels"_s].toInt(), 2);
  const double narration_s = double(decoded_length_ms(mp3)) / 1000.0;
  expect_frames_on_the_grid(job.out_mp4, narration_s);
  // The narration alone sets the length; music must neither shorten nor extend the video.
  EXPECT_NEAR(info[u"format"_s][u"duration"_s].toString().toDouble(), narration_s, 1.0 / 30);
  EXPECT_EQ(entries(dir.path()), (QStringList{u"m.mp4"_s, u"n.mp3"_s, u"n.srt"_s, u"song.mp3"_s}));

  // A file that went missing since the run began is named, and nothing is left behind.
  job.music.file = dir.filePath(u"gone.mp3"_s);
  // A new target name, so the check at the end is not misled by the video already made.
  job.out_mp4 = dir.filePath(u"gone.mp4"_s);
  try {
    render_video(job);
    ADD_FAILURE() << "no error";
  } catch (const RenderError& e) {
    EXPECT_TRUE(e.message().contains(QDir::toNativeSeparators(job.music.file))) << e.what();
  }
  EXPECT_FALSE(QFileInfo::exists(job.out_mp4));
}

TEST(PreviewRender, FrameIsTheVideosFirstScreenOverItsBackground) {
  QTemporaryDir dir;
  const QString red =
      lavfi_file(dir.filePath(u"red.png"_s), u"color=red:s=64x64"_s, {u"-frames:v"_s, u"1"_s});
  // No narration or output video is set, since a single frame has to work from the size, style,
  // background and cues alone.
  VideoJob job;
  job.size = kSize;
  job.style = style_for(2);
  job.bg_image = red;
  // A long cue: the frame shows its first screen, laid out as in the video, not a cut line.
  job.cues = {{0,
               6000,
               u"清晨的阳光透过薄雾洒在古老的石桥上，河水缓缓流过，岸边的柳树随风轻轻摆动。"_s,
               {}}};
  const QString png = dir.filePath(u"preview.png"_s);
  render_video_frame(job, png);
  const Frame frame(png);
  // The corner is clear of the centred text at the bottom, so it shows the background alone.
  EXPECT_TRUE(near(frame.at(10, 10), 255, 0, 0));
  const QRect text = frame.bounds(bright);
  EXPECT_GT(text.height(), 40) << "two lines of the first screen";
  EXPECT_GE(text.left(), 20);
  EXPECT_LT(text.right(), kWidth - 20);
}

}  // namespace
}  // namespace vq
