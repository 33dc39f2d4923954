// Subtitle cost benchmark: 1,000 sentences of mixed Chinese and English (a tenth of them long
// paragraphs) with service-style word times are laid out for a 1080x1920 video in the window's
// default style with karaoke, and written as all five subtitle files (SRT per screen, VTT, ASS,
// LRC, word JSON). Beside that cost it prints what synthesis and rendering of the same
// sentences cost on this machine: the offline engine speaking a sample of the sentences, and
// ffmpeg rendering a minute of the video, each scaled to the whole. The share is the subtitle
// work of a run with every file and a video (the files' layout, then the video's own) over
// synthesis plus render.
//
//   subtitle_files [sentences]   default 1000
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "audio/audio_clip.h"
#include "batch/run_snapshot.h"
#include "publish/output_set.h"
#include "publish/subtitle_files.h"
#include "tts/factory.h"
#include "video/subtitle_layout.h"
#include "video/video_renderer.h"

namespace {

QStringList chinese_clauses() {
  return {QStringLiteral("清晨的阳光透过薄雾洒在古老的石桥上"),
          QStringLiteral("河水缓缓流过"),
          QStringLiteral("岸边的柳树随风轻轻摆动"),
          QStringLiteral("村里的老人们早早地起来"),
          QStringLiteral("在桥头的茶馆里喝茶聊天"),
          QStringLiteral("谈论着今年的收成和孩子们的前程"),
          QStringLiteral("远处传来几声鸡鸣"),
          QStringLiteral("炊烟袅袅升起"),
          QStringLiteral("我似懂非懂地点了点头"),
          QStringLiteral("一天的生活就这样平静地开始了")};
}

QStringList english_words() {
  return QStringLiteral(
             "the old conductor stayed behind on an empty platform watching last train "
             "disappear into fog and for a long while he did not move as if station "
             "itself had forgotten him morning light river bridge")
      .split(u' ');
}

// A sentence and its words, spoken back to back with a pause at each clause mark.
vq::TimedCue spoken(const QString& text, int64_t start_ms) {
  vq::TimedCue cue{start_ms, start_ms, text};
  int64_t t = start_ms + 80;
  for (qsizetype i = 0; i < text.size();) {
    const QChar c = text.at(i);
    if (!c.isLetterOrNumber()) {
      if (QStringLiteral("，。,.").contains(c)) t += 250;
      ++i;
      continue;
    }
    qsizetype end = i + 1;
    if (c.unicode() < 0x2E80) {
      while (end < text.size() && text.at(end).isLetterOrNumber() &&
             text.at(end).unicode() < 0x2E80)
        ++end;
    }
    const int64_t length = c.unicode() < 0x2E80 ? 320 : 180 + (i * 37) % 120;
    cue.words.push_back({text.sliced(i, end - i), i, end, t, t + length});
    t += length;
    i = end;
  }
  cue.end_ms = t + 120;
  cue.timing = vq::TimingSource::Service;
  return cue;
}

std::vector<vq::TimedCue> sentences(int count) {
  std::mt19937 random(7);
  const QStringList clauses = chinese_clauses();
  const QStringList words = english_words();
  std::vector<vq::TimedCue> cues;
  int64_t at = 0;
  for (int n = 0; n < count; ++n) {
    QString text;
    if (n % 10 == 9) {
      // A long paragraph, 150-350 characters.
      while (text.size() < 150 + int(random() % 200))
        text += clauses[random() % clauses.size()] + QStringLiteral("，");
      text.chop(1);
      text += u'。';
    } else if (n % 10 < 6) {
      const int parts = 1 + int(random() % 3);
      for (int p = 0; p < parts; ++p) text += clauses[random() % clauses.size()] + u'，';
      text.chop(1);
      text += u'。';
    } else {
      const int length = 8 + int(random() % 22);
      for (int w = 0; w < length; ++w) text += words[random() % words.size()] + u' ';
      text = text.trimmed() + u'.';
      text[0] = text[0].toUpper();
    }
    vq::TimedCue cue = spoken(text, at);
    at = cue.end_ms + 200;
    cues.push_back(std::move(cue));
  }
  return cues;
}

double seconds_since(const QElapsedTimer& timer) {
  return timer.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
  const QSize size(1080, 1920);
  vq::RunSnapshot snap;
  snap.sub_karaoke = true;
  const vq::SubtitleStyle style = vq::_collect_style_from_snapshot(snap);

  vq::TimedScript timed;
  timed.cues = sentences(count);
  timed.length_ms = timed.cues.back().end_ms + 200;
  qsizetype characters = 0;
  for (const vq::TimedCue& cue : timed.cues) characters += cue.text.size();

  // Layout alone: what the video render does before ffmpeg starts.
  QElapsedTimer timer;
  timer.start();
  std::size_t screens = 0;
  {
    const vq::SubtitleLayout layout(size, QString(), style);
    const auto laid_out = layout.screens(timed.cues);
    screens = laid_out.size();
    if (layout.ass_script(laid_out).isEmpty()) return 1;
  }
  const double layout_s = seconds_since(timer);

  // All five files, put in place as a run does.
  QTemporaryDir dir;
  vq::SubtitleFileOptions options;
  options.formats = {QStringLiteral("srt"), QStringLiteral("vtt"), QStringLiteral("ass"),
                     QStringLiteral("lrc"), QStringLiteral("json")};
  options.srt_screens = true;
  options.size = size;
  options.style = style;
  timer.restart();
  {
    vq::OutputSet files;
    vq::stage_subtitle_files(files, QDir(dir.path()).filePath(QStringLiteral("book")), timed,
                             options);
    files.commit();
  }
  const double files_s = seconds_since(timer);

  // Synthesis: the offline engine, the quickest service there is, on a sample.
  const int sample = std::min(40, count);
  qsizetype sample_characters = 0;
  double synthesis_s = 0;
  try {
    auto engine = vq::create_backend(QStringLiteral("espeak"),
                                     {{QStringLiteral("voice"), QStringLiteral("cmn")}});
    timer.restart();
    for (int n = 0; n < sample; ++n) {
      engine->tts_to_audiosegment(timed.cues[size_t(n)].text);
      sample_characters += timed.cues[size_t(n)].text.size();
    }
    synthesis_s = seconds_since(timer) * double(characters) / double(sample_characters);
  } catch (const vq::Error& e) {
    std::fprintf(stderr, "offline engine unavailable: %s\n", qUtf8Printable(e.message()));
  }

  // Render: a minute of the video, with its subtitles.
  const int64_t minute_ms = std::min<int64_t>(60000, timed.length_ms);
  std::vector<vq::TimedCue> minute;
  for (const vq::TimedCue& cue : timed.cues) {
    if (cue.end_ms <= minute_ms) minute.push_back(cue);
  }
  std::vector<int16_t> samples(static_cast<size_t>(minute_ms) * 48);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 220.0 * double(i) / 48000));
  const QString mp3 = dir.filePath(QStringLiteral("minute.mp3"));
  vq::export_mp3(vq::AudioClip::from_samples(std::move(samples)), mp3);
  timer.restart();
  vq::mux_audio_subtitles_to_video(mp3, minute, dir.filePath(QStringLiteral("minute.mp4")), size,
                                   QStringLiteral("#111111"), QString(), style);
  const double render_s = seconds_since(timer) * double(timed.length_ms) / double(minute_ms);

  const double per = 1000.0 / count;
  const double subtitle_s = files_s + layout_s;  // the files' layout, then the video's own
  std::printf("sentences            %d (%lld characters), narration %.1f min, %zu screens\n", count,
              static_cast<long long>(characters), timed.length_ms / 60000.0, screens);
  std::printf("per 1,000 sentences:\n");
  std::printf("  layout             %8.1f ms (screens, libass check, ASS script)\n",
              layout_s * 1000 * per);
  std::printf("  five files         %8.1f ms (layout included)\n", files_s * 1000 * per);
  std::printf("  synthesis          %8.1f s  (offline engine, %d sentences scaled)\n",
              synthesis_s * per, sample);
  std::printf("  render             %8.1f s  (1080x1920, one minute scaled)\n", render_s * per);
  if (synthesis_s + render_s > 0) {
    std::printf("subtitle share       %.3f %% of synthesis plus render (%.3f %% of render alone)\n",
                100 * subtitle_s / (synthesis_s + render_s), 100 * subtitle_s / render_s);
  }
  return 0;
}
