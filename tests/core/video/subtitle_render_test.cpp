#include <gtest/gtest.h>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>

#include "batch/run_snapshot.h"
#include "support/test_util.h"
#include "video/subtitle_layout.h"
#include "video/video_renderer.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

const QString kChinese =
    u"清晨的阳光透过薄雾洒在古老的石桥上，河水缓缓流过，岸边的柳树随风轻轻摆动。"
    u"村里的老人们早早地起来，在桥头的茶馆里喝茶聊天，谈论着今年的收成和孩子们的前程。"
    u"远处传来几声鸡鸣，炊烟袅袅升起，一天的生活就这样平静地开始了。"_s;
const QString kEnglish =
    u"The quick brown fox jumps over the lazy dog while the early morning mist slowly lifts "
    u"from the quiet valley, and somewhere far away a train whistles as it crosses the old "
    u"iron bridge."_s;

// One decoded video frame as RGB rows.
class VideoFrame {
 public:
  VideoFrame(const QString& mp4, int64_t at_ms, QSize size) : size_(size) {
    QProcess p;
    p.start(u"ffmpeg"_s,
            {u"-v"_s, u"error"_s, u"-ss"_s, QString::number(at_ms / 1000.0), u"-i"_s, mp4,
             u"-frames:v"_s, u"1"_s, u"-f"_s, u"rawvideo"_s, u"-pix_fmt"_s, u"rgb24"_s, u"-"_s});
    p.waitForFinished(-1);
    data_ = p.readAllStandardOutput();
    EXPECT_EQ(data_.size(), qsizetype(size.width()) * size.height() * 3)
        << p.readAllStandardError().toStdString();
  }
  bool valid() const { return data_.size() == qsizetype(size_.width()) * size_.height() * 3; }
  const uchar* pixel(int x, int y) const {
    return reinterpret_cast<const uchar*>(data_.constData()) +
           (qsizetype(y) * size_.width() + x) * 3;
  }
  // Anything not the black background: letters, outline or box.
  bool subtitle(int x, int y) const {
    const uchar* p = pixel(x, y);
    return std::max({p[0], p[1], p[2]}) > 64;
  }
  bool letter(int x, int y) const {
    const uchar* p = pixel(x, y);
    return p[0] > 180 && p[1] > 180 && p[2] > 180;
  }
  // Columns [left, right) hold subtitle pixels.
  std::pair<int, int> subtitle_columns() const {
    int left = size_.width(), right = 0;
    for (int y = 0; y < size_.height(); ++y) {
      for (int x = 0; x < size_.width(); ++x) {
        if (subtitle(x, y)) left = std::min(left, x), right = std::max(right, x + 1);
      }
    }
    return {left, right};
  }
  // Runs of rows holding letters, ignoring runs too thin to be a line of text.
  int letter_bands(int min_rows) const {
    int bands = 0, run = 0;
    for (int y = 0; y <= size_.height(); ++y) {
      bool lit = false;
      for (int x = 0; y < size_.height() && x < size_.width() && !lit; ++x) lit = letter(x, y);
      if (lit) {
        ++run;
      } else {
        if (run >= min_rows) ++bands;
        run = 0;
      }
    }
    return bands;
  }
  QByteArray letters() const {
    QByteArray mask(size_.width() * size_.height(), 0);
    for (int y = 0; y < size_.height(); ++y) {
      for (int x = 0; x < size_.width(); ++x) mask[y * size_.width() + x] = letter(x, y);
    }
    return mask;
  }

 private:
  QSize size_;
  QByteArray data_;
};

TEST(SubtitleRender, LongCuesStayInsideTheMarginsOverSeveralScreens) {
  QTemporaryDir dir;
  const QString mp3 = dir.filePath(u"narration.mp3"_s);
  test::write_file(mp3, test::make_encoded(u"mp3"_s, 48000, 1, 8.0));
  const std::vector<TimedCue> cues = {{0, 4000, kChinese, {}}, {4000, 8000, kEnglish, {}}};
  // The window's style, on black with a blue box so that every subtitle pixel stands out.
  RunSnapshot snap;
  snap.sub_box_color = u"#0000FF"_s;
  snap.sub_box_alpha = 0;
  const SubtitleStyle style = _collect_style_from_snapshot(snap);

  for (const QSize size : {QSize(1080, 1920), QSize(1920, 1080)}) {
    const std::string name = std::to_string(size.width()) + "x" + std::to_string(size.height());
    const QString mp4 = dir.filePath(u"out.mp4"_s);
    mux_audio_subtitles_to_video(mp3, cues, mp4, size, u"#000000"_s, QString(), style);

    const SubtitleLayout layout(size, QString(), style);
    const std::vector<SubtitleScreen> screens = layout.screens(cues);
    const int margin = layout.side_margin_px();
    int chinese_screens = 0;
    QByteArray previous;
    for (const SubtitleScreen& screen : screens) {
      const VideoFrame frame(mp4, (screen.start_ms + screen.end_ms) / 2, size);
      if (!frame.valid()) break;
      const auto [left, right] = frame.subtitle_columns();
      EXPECT_GE(left, margin) << name << " at " << screen.start_ms;
      EXPECT_LE(right, size.width() - margin) << name << " at " << screen.start_ms;
      const int bands = frame.letter_bands(10);
      EXPECT_GE(bands, 1) << name << " at " << screen.start_ms;
      EXPECT_LE(bands, 2) << name << " at " << screen.start_ms;
      // Each screen of a long cue shows text of its own.
      const QByteArray letters = frame.letters();
      EXPECT_NE(letters, previous) << name << " at " << screen.start_ms;
      previous = letters;
      if (screen.end_ms <= 4000) ++chinese_screens;
    }
    EXPECT_GE(chinese_screens, 2) << name;
  }
}

TEST(SubtitleRender, OneBoxPerScreenAndKaraokeFollowsTheWords) {
  QTemporaryDir dir;
  const QString mp3 = dir.filePath(u"narration.mp3"_s);
  test::write_file(mp3, test::make_encoded(u"mp3"_s, 48000, 1, 6.0));
  // A Chinese cue of one screen in two lines, then English words spoken at known times.
  const QString english = u"one two three four five six"_s;
  TimedCue words_cue{3000, 6000, english};
  for (int w = 0; w < 6; ++w) {
    const qsizetype begin = w == 0 ? 0 : english.indexOf(u' ', words_cue.words.back().end) + 1;
    qsizetype end = english.indexOf(u' ', begin);
    if (end < 0) end = english.size();
    words_cue.words.push_back(
        {english.sliced(begin, end - begin), begin, end, 3200 + 450 * w, 3200 + 450 * w + 400});
  }
  words_cue.timing = TimingSource::Service;
  const std::vector<TimedCue> cues = {
      {0, 3000, u"清晨的阳光透过薄雾洒在古老的石桥上，河水缓缓流过。"_s}, words_cue};
  // A translucent box on black: where two layers of it met, the blue would be brighter.
  RunSnapshot snap;
  snap.sub_box_color = u"#0000FF"_s;
  snap.sub_box_alpha = 40;
  snap.sub_fontsize = 64;
  snap.sub_karaoke = true;
  const SubtitleStyle style = _collect_style_from_snapshot(snap);
  const QSize size(1080, 1920);
  const QString mp4 = dir.filePath(u"out.mp4"_s);
  mux_audio_subtitles_to_video(mp3, cues, mp4, size, u"#000000"_s, QString(), style);

  const VideoFrame chinese(mp4, 1500, size);
  ASSERT_TRUE(chinese.valid());
  EXPECT_EQ(chinese.letter_bands(10), 2);
  // Down the middle column: every box pixel has the same blue, whatever line it belongs to.
  // Pixels within a few rows of a letter or of the box's edge take some of their colour.
  const auto box_blue = [&](int y) {
    if (y < 0 || y >= size.height()) return -1;
    const uchar* p = chinese.pixel(size.width() / 2, y);
    return p[0] < 30 && p[1] < 30 && p[2] > 60 ? int(p[2]) : -1;
  };
  int low = 255, high = 0, box_rows = 0;
  for (int y = 0; y < size.height(); ++y) {
    bool clear = true;
    for (int d = -3; d <= 3 && clear; ++d) clear = box_blue(y + d) >= 0;
    if (!clear) continue;
    low = std::min(low, box_blue(y));
    high = std::max(high, box_blue(y));
    ++box_rows;
  }
  EXPECT_GT(box_rows, 20);
  // A second layer of the 40 % box would lift the blue from about 150 to about 210; the
  // encoder's noise on a flat area stays well below that.
  EXPECT_LE(high - low, 30) << low << ".." << high;

  // At each word's midpoint more of the line is in the highlight colour than before.
  const auto gold = [](const VideoFrame& frame, QSize at) {
    int count = 0;
    for (int y = 0; y < at.height(); ++y) {
      for (int x = 0; x < at.width(); ++x) {
        const uchar* p = frame.pixel(x, y);
        count += p[0] > 200 && p[1] > 160 && p[1] < 235 && p[2] < 90;
      }
    }
    return count;
  };
  int previous = 0;
  for (const WordTiming& w : words_cue.words) {
    const VideoFrame frame(mp4, (w.start_ms + w.end_ms) / 2, size);
    ASSERT_TRUE(frame.valid());
    const int now = gold(frame, size);
    EXPECT_GT(now, previous) << w.text.toStdString();
    previous = now;
  }
}

}  // namespace
}  // namespace vq
