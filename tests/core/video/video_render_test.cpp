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

#include "audio/audio_clip.h"
#include "support/test_util.h"
#include "text/srt.h"
#include "video/video_renderer.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;
const QSize kSize(kWidth, kHeight);
const QString kWqyFont = u"/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"_s;

// Sets an environment variable for one scope and puts the old value back afterwards.
class EnvGuard {
 public:
  EnvGuard(const char* name, const QString& value)
      : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
    qputenv(name, value.toLocal8Bit());
  }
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
  explicit TempLocationGuard(const QString& dir)
      : tmpdir("TMPDIR", dir), tmp("TMP", dir), temp("TEMP", dir) {}
  EnvGuard tmpdir, tmp, temp;
};

struct Rgb {
  int r, g, b;
};

// The picture as rows of RGB pixels, decoded by the ffmpeg program.
class Frame {
 public:
  explicit Frame(const QString& png, QSize size = kSize)
      : width_(size.width()), height_(size.height()) {
    QProcess p;
    p.start(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-i"_s, png, u"-f"_s, u"rawvideo"_s, u"-pix_fmt"_s,
                          u"rgb24"_s, u"-"_s});
    p.waitForFinished(-1);
    data_ = p.readAllStandardOutput();
    EXPECT_EQ(data_.size(), width_ * height_ * 3) << p.readAllStandardError().toStdString();
  }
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
    return {count, count ? sx / count : 0, count ? sy / count : 0};
  }
  // The smallest rectangle holding every pixel that passes `test`.
  template <typename Test>
  QRect bounds(Test test) const {
    QRect box;
    for_each(test, [&](int x, int y) { box |= QRect(x, y, 1, 1); });
    return box;
  }
  bool operator==(const Frame& other) const { return data_ == other.data_; }

 private:
  template <typename Test, typename Visit>
  void for_each(Test test, Visit visit) const {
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

bool bright(const Rgb& c) {
  return c.r > 160 && c.g > 160 && c.b > 160;
}

QJsonObject probe(const QString& path) {
  QProcess p;
  p.start(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-print_format"_s, u"json"_s, u"-show_format"_s,
                         u"-show_streams"_s, path});
  p.waitForFinished(-1);
  return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

void write_narration(const QString& mp3, const QString& srt, double seconds) {
  static QMap<double, QByteArray> encoded;
  if (!encoded.contains(seconds))
    encoded[seconds] = test::make_encoded(u"mp3"_s, 48000, 1, seconds);
  test::write_file(mp3, encoded[seconds]);
  build_srt({{1, 0, 1000, u"第一句"_s}, {2, 1000, 2000, u"Second line"_s}}, srt);
}

const std::vector<TimedCue> kCues = {{0, 1000, u"第一句"_s, {}},
                                     {1000, 2000, u"Second line"_s, {}}};

QStringList entries(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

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
  test::write_file(mp4, "an older render");

  mux_audio_subtitles_to_video(mp3, kCues, mp4, kSize, u"#111111"_s, QString(), style_for(2));

  const QJsonObject info = probe(mp4);
  QJsonObject video, audio;
  for (const auto& s : info[u"streams"_s].toArray()) {
    (s[u"codec_type"_s] == u"video"_s ? video : audio) = s.toObject();
  }
  EXPECT_EQ(video[u"codec_name"_s], u"h264"_s);
  EXPECT_EQ(video[u"pix_fmt"_s], u"yuv420p"_s);
  EXPECT_EQ(video[u"r_frame_rate"_s], u"30/1"_s);
  EXPECT_EQ(video[u"width"_s].toInt(), kWidth);
  EXPECT_EQ(video[u"height"_s].toInt(), kHeight);
  EXPECT_EQ(audio[u"codec_name"_s], u"aac"_s);
  const double narration_s = double(length_ms(decode_file(mp3))) / 1000.0;
  EXPECT_NEAR(info[u"format"_s][u"duration"_s].toString().toDouble(), narration_s, 1.0 / 30);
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
    try {
      mux_audio_subtitles_to_video(c.audio, kCues, mp4, kSize, c.bg, QString(), c.style);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.in_message)))
          << c.name << ": " << e.what();
    }
    EXPECT_EQ(test::read_file(mp4), "previous") << c.name;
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
  for (const QSize size : {QSize(320, 180), QSize(180, 1280)}) {
    SubtitleStyle style = style_for(2);
    style.fontsize = 24;
    style.margin_v = 30;
    const QString png = dir.filePath(u"size.png"_s);
    render_preview_frame(png, u"预览字幕示例"_s, size, u"#000000"_s, QString(), style);
    const QRect text = Frame(png, size).bounds(bright);
    const std::string name =
        QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString();
    EXPECT_GT(text.width(), 6 * 24 * 0.7) << name;
    EXPECT_LE(text.width(), 6 * 24) << name;
    EXPECT_LE(text.height(), 24) << name;
    EXPECT_NEAR(size.height() - 1 - text.bottom(), 30, 6) << name;
  }
}

TEST(PreviewRender, LongTextIsLaidOutInsideThePicture) {
  // Drawn as one line, this text would run past both edges of the picture.
  QTemporaryDir dir;
  const QString png = dir.filePath(u"long.png"_s);
  render_preview_frame(
      png, u"清晨的阳光透过薄雾洒在古老的石桥上，河水缓缓流过，岸边的柳树随风轻轻摆动。"_s, kSize,
      u"#000000"_s, QString(), style_for(2));
  const QRect text = Frame(png).bounds(bright);
  const int margin = 20;  // 6 % of the width
  EXPECT_GE(text.left(), margin);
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
  EXPECT_GT(std::get<0>(Frame(first).find(bright)), 50);
  EXPECT_FALSE(Frame(first) == Frame(second));
}

TEST(PreviewRender, TemporaryFolderIsGoneAfterSuccessAndFailure) {
  QTemporaryDir dir;
  const QString tmp = dir.filePath(u"tmp"_s);
  QDir().mkpath(tmp);
  const TempLocationGuard guard(tmp);
  const QString png = dir.filePath(u"preview.png"_s);

  render_preview_frame(png, u"预览字幕示例"_s, kSize);
  EXPECT_TRUE(QFileInfo(png).size() > 0);
  EXPECT_EQ(entries(tmp), QStringList());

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
  test::write_file(bin + u"/ffmpeg"_s,
                   "#!/bin/sh\n"
                   "cp \"$TMPDIR\"/*/preview.ass \"$COPY_TO\"\n"
                   "ls -d \"$TMPDIR\"/*/ > \"$COPY_TO.dir\"\n"
                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$COPY_TO.args\"\n");
  QFile(bin + u"/ffmpeg"_s).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  const EnvGuard path("PATH", bin + u':' + qEnvironmentVariable("PATH"));
  const TempLocationGuard temp(tmp);
  const QString copy = dir.filePath(u"copy.ass"_s);
  const EnvGuard copy_to("COPY_TO", copy);

  render_preview_frame(dir.filePath(u"out.png"_s));

  const QString script = QString::fromUtf8(test::read_file(copy));
  for (
      const QString& line :
      {u"PlayResX: 1080\n"_s, u"PlayResY: 1920\n"_s, u"WrapStyle: 2\n"_s,
       u"\nDialogue: 1,0:00:00.00,0:00:02.00,Default,,0,0,0,,{\\fnWenQuanYi Zen Hei}预览字幕示例\n"_s}) {
    EXPECT_TRUE(script.contains(line)) << line.toStdString() << "\n" << script.toStdString();
  }
  const QString folder = QString::fromUtf8(test::read_file(copy + u".dir"_s)).trimmed();
  EXPECT_EQ(QFile(folder).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
  const QStringList args = QString::fromUtf8(test::read_file(copy + u".args"_s)).split(u'\n');
  ASSERT_GE(args.size(), 14);
  EXPECT_EQ(args[8], u"subtitles='"_s + folder + u"preview.ass'"_s);
  EXPECT_EQ(args[13], dir.filePath(u"out.png"_s));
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
  QDir().mkpath(dir.filePath(u"empty"_s));
  const EnvGuard path("PATH", dir.filePath(u"empty"_s));
  const TempLocationGuard temp(tmp);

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
  QStringList names{u"it's [a] b, c; d"_s, u"中文 目录"_s, u"v=2"_s, u"100%d"_s};
#ifndef Q_OS_WIN
  names << u"a:b \\ c"_s << u"ends in a blank "_s;  // legal only outside Windows
#endif
  QTemporaryDir dir;
  // With no system fonts at all, text can only come from the font folder handed to ffmpeg.
  const QString conf = dir.filePath(u"fonts.conf"_s);
  test::write_file(conf, ("<?xml version=\"1.0\"?><fontconfig><cachedir>" +
                          dir.filePath(u"fc-cache"_s).toUtf8() + "</cachedir></fontconfig>"));
  const QString tagged = u"<font face=\"WenQuanYi Zen Hei\">预览字幕</font>"_s;
  {
    const EnvGuard isolated("FONTCONFIG_FILE", conf);
    const QString png = dir.filePath(u"no-font.png"_s);
    render_preview_frame(png, tagged, kSize, u"#000000"_s, QString(), style_for(2));
    ASSERT_EQ(std::get<0>(Frame(png).find(bright)), 0) << "system fonts still visible";
  }
  for (const QString& name : names) {
    const std::string raw = name.toStdString();
    const QString folder = dir.filePath(name);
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

}  // namespace
}  // namespace vq
