#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "audio/audio_clip.h"
#include "audio/loudness.h"
#include "audio/narration_writer.h"
#include "publish/narration_sink.h"

namespace vq {

class NarrationSpool;
class OutputSet;
struct TimedScript;

// Which audio files one narration becomes, and how it sounds.
struct NarrationPlan {
  QString mp3;  // always made
  QString m4b;  // empty: none
  int m4b_kbps = 64;
  QString chapters_dir;                    // empty: no chapter files
  QStringList chapter_titles;              // the script's chapters, in order
  AudioTags book_tags;                     // title, artist, album, genre, year, cover
  std::optional<LoudnessTarget> loudness;  // nothing: the levels the services gave
  int head_ms = 0;  // silence at the head of every file (added by the caller's synthesis)
  int tail_ms = 0;  // silence at the tail of every file
};

// The audio outputs of one narration, fed while the clips arrive.
//
// Without a loudness target every output is encoded as the audio streams in: the MP3 right on
// the caller's thread when it is the only output (as fast as ever), else each output on a
// thread of its own. With one, the narration first goes to a spool on disk while it is
// measured; finish() then knows the gain and encodes every output from the spool in one pass,
// in parallel, through one gain and a true-peak limiter that moves no sample, so that every
// cue keeps its time. Memory stays flat either way.
class NarrationOutputs {
 public:
  // Opens the writers (or the spool). Throws Error.
  explicit NarrationOutputs(NarrationPlan plan);
  ~NarrationOutputs();
  NarrationOutputs(const NarrationOutputs&) = delete;
  NarrationOutputs& operator=(const NarrationOutputs&) = delete;

  void append(const AudioClip& clip);
  // The next audio opens chapter `chapter` (a chapter file begins there).
  void chapter_starts(int chapter);

  // Adds the tail, then completes every output under its temporary name. With a loudness
  // target it returns what the finished audio measures. Throws Error.
  std::optional<LoudnessReading> finish(const TimedScript& timed);
  // Stages every output (files from finish()) to be put in place with the rest; an output
  // this plan does not make is retired.
  void stage(OutputSet& files, const QString& m4b_target, const QString& chapters_target);

 private:
  void feed(std::span<const int16_t> samples);
  LoudnessReading second_pass(const TimedScript& timed);

  NarrationPlan plan_;
  std::unique_ptr<NarrationWriter> direct_mp3_;  // the only output, written in place
  std::vector<std::unique_ptr<NarrationSink>> sinks_;
  std::unique_ptr<NarrationSpool> spool_;
  int64_t frames_ = 0;
};

}  // namespace vq
