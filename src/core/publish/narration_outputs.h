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
#include "publish/read_along.h"

namespace vq {

class OutputSet;
struct TimedScript;

// Which audio files one narration becomes, and how it sounds.
struct NarrationPlan {
  QString mp3;  // always made
  QString m4b;  // empty: none
  int m4b_kbps = 64;
  QString chapters_dir;  // empty: no chapter files
  // The chapter files are made for other outputs too (the read-along EPUB carries their audio)
  // and kept only when this is set.
  bool keep_chapter_files = true;
  QStringList chapter_titles;              // the script's chapters, in order
  AudioTags book_tags;                     // title, artist, album, genre, year, cover
  std::optional<LoudnessTarget> loudness;  // nothing: the levels the services gave
  int head_ms = 0;  // silence at the head of every file (added by the caller's synthesis)
  int tail_ms = 0;  // silence at the tail of every file
  // With a loudness target, a long narration is encoded while it still streams in, at the gain
  // its start asks for: once its loudness so far has held within kSteadyLu over the last three
  // readings, one every `early_gain_step_ms`, or at the latest after `early_gain_after_ms`.
  // Should the whole then miss the target by more than kEarlyGainToleranceLu, the outputs are
  // made again from the spool with the gain of the whole. 0: always wait for the whole.
  int64_t early_gain_after_ms = 10 * 60 * 1000;
  int64_t early_gain_step_ms = 60 * 1000;
};

// The audio outputs of one narration, fed while the clips arrive.
//
// Without a loudness target every output is encoded as the audio streams in: the MP3 right on
// the caller's thread when it is the only output (as fast as ever), else each output on a
// thread of its own. With one, the narration goes to a spool on disk while it is measured (on
// a thread of its own: the caller only hands the audio over), and every output gets one gain
// and a true-peak limiter that moves no sample, so that every cue keeps its time. A long
// narration is encoded from the spool while it still grows, at the gain its first minutes ask
// for (a voice keeps its level), so that the encoders work while the services speak; a short
// one, or one whose level turns out to change, is encoded from the whole spool once finish()
// knows the gain of the whole. Memory stays flat either way.
class NarrationOutputs {
 public:
  static constexpr double kEarlyGainToleranceLu = 0.3;
  static constexpr double kSteadyLu = 0.2;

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

  // Whether finish() kept the outputs encoded while the narration streamed in.
  bool encoded_while_streaming() const;

  // After finish(), until stage()'s outputs are put in place: each chapter's MP3, and where
  // the narration's times stand in it. Empty without chapter files.
  std::vector<ChapterAudio> chapter_audio(const TimedScript& timed) const;

 private:
  class Delivery;
  class Measured;
  void feed(std::span<const int16_t> samples);

  NarrationPlan plan_;
  std::unique_ptr<NarrationWriter> direct_mp3_;        // the only output, written in place
  std::vector<std::unique_ptr<NarrationSink>> sinks_;  // without a loudness target
  std::unique_ptr<NarrationSink> measuring_;           // with one: a Measured on its thread
  Measured* measured_ = nullptr;                       // what runs inside measuring_
};

}  // namespace vq
