#include "video/background.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "support/test_util.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

// A picture made by ffmpeg from a lavfi graph.
QString picture(const QTemporaryDir& dir, const QString& name, const QString& graph,
                const QStringList& extra = {}) {
  const QString path = dir.filePath(name);
  QProcess p;
  p.start(u"ffmpeg"_s,
          QStringList{u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, graph} + extra +
              QStringList{path});
  p.waitForFinished(-1);
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return path;
}

struct Pixels {
  int width = 0, height = 0;
  QByteArray rgb;
  // The colour at a point as "r,g,b" rounded to steps of 32, so codec noise does not matter.
  QString at(int x, int y) const {
    const auto* p = reinterpret_cast<const unsigned char*>(rgb.constData()) + (y * width + x) * 3;
    const auto step = [](int v) { return QString::number((v + 16) / 32 * 32); };
    return step(p[0]) + u',' + step(p[1]) + u',' + step(p[2]);
  }
};

Pixels read_png(const QString& png) {
  QProcess probe;
  probe.start(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_entries"_s, u"stream=width,height"_s,
                             u"-of"_s, u"csv=p=0"_s, png});
  probe.waitForFinished(-1);
  const QStringList size = QString::fromUtf8(probe.readAllStandardOutput()).trimmed().split(u',');
  Pixels out;
  if (size.size() != 2) return out;
  out.width = size[0].toInt();
  out.height = size[1].toInt();
  QProcess p;
  p.start(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-i"_s, png, u"-f"_s, u"rawvideo"_s, u"-pix_fmt"_s,
                        u"rgb24"_s, u"-"_s});
  p.waitForFinished(-1);
  out.rgb = p.readAllStandardOutput();
  return out;
}

const QString kRed = u"256,0,0"_s;
const QString kBlue = u"0,0,256"_s;
const QString kBlack = u"0,0,0"_s;

TEST(Background, PicturesAreScaledOnceToTheFrame) {
  QTemporaryDir dir;
  // Landscape: red on the left, blue on the right.
  const QString halves =
      picture(dir, u"halves.png"_s, u"color=red:s=320x180,pad=640:180:0:0:blue"_s,
              {u"-frames:v"_s, u"1"_s});
  const QSize portrait(90, 160);
  const QString cover = dir.filePath(u"cover.png"_s);
  prepare_picture(halves, portrait, BackgroundFit::Cover, cover);
  Pixels p = read_png(cover);
  ASSERT_EQ(QSize(p.width, p.height), portrait);
  // The centre is kept: both colours meet in the middle, top to bottom.
  EXPECT_EQ(p.at(20, 5), kRed);
  EXPECT_EQ(p.at(70, 155), kBlue);

  const QString blur = dir.filePath(u"blur.png"_s);
  prepare_picture(halves, portrait, BackgroundFit::Blur, blur);
  p = read_png(blur);
  ASSERT_EQ(QSize(p.width, p.height), portrait);
  // The whole picture across the middle, a darker copy above and below it.
  EXPECT_EQ(p.at(5, 80), kRed);
  EXPECT_EQ(p.at(84, 80), kBlue);
  const QString above = p.at(5, 10);
  EXPECT_NE(above, kRed);
  EXPECT_NE(above, kBlack) << "the blurred copy fills the rest";

  // Transparency is laid onto black, an animated GIF gives its first frame, and a picture
  // over 8,000 pixels wide is scaled like any other.
  const QString alpha = picture(dir, u"alpha.png"_s, u"color=red@0.5:s=64x64,format=rgba"_s,
                                {u"-frames:v"_s, u"1"_s});
  const QString gif = picture(dir, u"anim.gif"_s,
                              u"color=blue:s=64x64:d=0.5[a];color=red:s=64x64:d=0.5[b];"
                              u"[a][b]concat=n=2:v=1"_s);
  const QString huge =
      picture(dir, u"huge.png"_s, u"color=red:s=8200x200"_s, {u"-frames:v"_s, u"1"_s});
  const struct {
    QString source;
    QString colour;
  } cases[] = {{alpha, u"128,0,0"_s}, {gif, u"0,0,"_s}, {huge, kRed}};
  for (const auto& c : cases) {
    const QString out = dir.filePath(u"out.png"_s);
    prepare_picture(c.source, portrait, BackgroundFit::Cover, out);
    p = read_png(out);
    ASSERT_EQ(QSize(p.width, p.height), portrait) << c.source.toStdString();
    // The GIF's palette shades its blue a little.
    EXPECT_TRUE(p.at(45, 80).startsWith(c.colour)) << c.source.toStdString();
  }

  test::write_file(dir.filePath(u"text.png"_s), "not a picture");
  EXPECT_THROW(prepare_picture(dir.filePath(u"text.png"_s), portrait, BackgroundFit::Cover, cover),
               Error);
}

TEST(Background, FolderPicturesInNaturalOrderAndProblemsNamed) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(u"pics"_s);
  for (const char* name : {"10.jpg", "2.PNG", "1.webp", "notes.txt", "a.gif"}) {
    test::write_file(QDir(folder).filePath(QString::fromLatin1(name)), "x");
  }
  QStringList names;
  for (const QString& path : background_pictures(folder)) names << QFileInfo(path).fileName();
  EXPECT_EQ(names, (QStringList{u"1.webp"_s, u"2.PNG"_s, u"10.jpg"_s, u"a.gif"_s}));
  EXPECT_TRUE(background_pictures(dir.filePath(u"none"_s)).isEmpty());

  // None of them is a real picture: the first is named.
  const std::optional<QString> problem = background_problem({}, {}, folder);
  ASSERT_TRUE(problem);
  EXPECT_TRUE(problem->startsWith(u"背景图片无法使用："_s +
                                  QDir::toNativeSeparators(QDir(folder).filePath(u"1.webp"_s))))
      << problem->toStdString();
  const QString red = picture(dir, u"red.png"_s, u"color=red:s=16x16"_s, {u"-frames:v"_s, u"1"_s});
  EXPECT_EQ(background_problem(red, {}, {}), std::nullopt);
  EXPECT_EQ(background_problem({}, {}, {}), std::nullopt);
}

TEST(Background, PicturesTakeTurnsByChapterOrByGroupsOfScreens) {
  const auto cue = [](int64_t start, int chapter) {
    TimedCue c;
    c.start_ms = start;
    c.end_ms = start + 1000;
    c.chapter = chapter;
    return c;
  };
  const auto screens_every = [](int64_t step, int64_t length) {
    std::vector<SubtitleScreen> screens;
    for (int64_t t = 0; t < length; t += step) screens.push_back({t, t + step, {}});
    return screens;
  };
  const std::vector<TimedCue> one_chapter = {cue(0, 0), cue(5000, 0)};
  const std::vector<TimedCue> chapters = {cue(0, 0), cue(4000, 0), cue(9000, 1), cue(20000, 2),
                                          cue(30000, 3)};
  const struct {
    const char* name;
    int count;
    std::vector<TimedCue> cues;
    std::vector<SubtitleScreen> screens;
    int64_t length_ms;
    std::vector<PictureTurn> expected;
  } cases[] = {
      {"one picture", 1, chapters, screens_every(3000, 40000), 40000, {{0, 0}}},
      {"a picture per chapter, cycling",
       3,
       chapters,
       screens_every(3000, 40000),
       40000,
       {{0, 0}, {1, 9000}, {2, 20000}, {0, 30000}}},
      // 60 s over 3 pictures: 20 s each, changing where a screen starts.
      {"groups of screens",
       3,
       one_chapter,
       screens_every(3000, 60000),
       60000,
       {{0, 0}, {1, 21000}, {2, 42000}}},
      // A short narration still shows each picture at least 8 s.
      {"short narration", 4, one_chapter, screens_every(2500, 20000), 20000, {{0, 0}, {1, 10000}}},
      // A long one changes at least every minute and starts over.
      {"long narration",
       2,
       one_chapter,
       screens_every(30000, 300000),
       300000,
       {{0, 0}, {1, 60000}, {0, 120000}, {1, 180000}, {0, 240000}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(picture_turns(c.count, c.cues, c.screens, c.length_ms), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vq
