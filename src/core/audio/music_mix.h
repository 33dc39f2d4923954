#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace vq {

// Music played under a narration.
struct MusicBed {
  QString file;
  // The music between sentences, in dB against the narration's loudness; it dips further
  // while the voice speaks.
  double level_db = -20;
  bool operator==(const MusicBed&) const = default;
};

// How long the music fades in at the start and out at the end.
inline constexpr int64_t kMusicFadeMs = 2000;

// What one narration and its music need to be mixed, found by measuring both once.
struct MusicMixPlan {
  int64_t length_ms = 0;      // the narration's: the music is looped or cut to it
  double music_gain_db = 0;   // brings the music to its level against the narration
  double key_gain_db = 0;     // brings the voice that drives the dip to a fixed reference
  double output_gain_db = 0;  // brings the mix to a loudness target; 0 without one
  bool operator==(const MusicMixPlan&) const = default;
};

// The integrated loudness in LUFS of what ffmpeg makes of `input_args` (its "-i" arguments)
// through `filter_graph` (which must end in an unlabelled output), or of the first input's
// first audio stream when the graph is empty. Nothing for silence. Throws AudioError when
// ffmpeg fails, ProgramNotFound without ffmpeg.
std::optional<double> measure_loudness(const QStringList& input_args,
                                       const QString& filter_graph = QString());

// The plan for `bed` under the narration in `narration` (of `length_ms`): both are measured;
// with a loudness target the mix is measured as well, and the plan brings it there. Throws
// AudioError or ProgramNotFound.
MusicMixPlan plan_music_mix(const QString& narration, const MusicBed& bed, int64_t length_ms,
                            std::optional<double> target_lufs = std::nullopt);

// The ffmpeg input arguments for music that loops without end.
QStringList looped_music_input(const QString& file);

// The filter-graph text that takes the narration at pad `voice` and the looped music at pad
// `music` and gives their mix at pad `out`: 48 kHz stereo, the music cut to the narration's
// length with fades at both ends, dipped while the voice speaks and added to it without any
// rescaling. `out` is written as given, so an empty `out` leaves the last output unlabelled.
QString music_mix_filter(const QString& voice, const QString& music, const MusicMixPlan& plan,
                         const QString& out);

// Writes the narration with its music as an MP3 of `bitrate` at `out_mp3` (replaced whole).
// Throws AudioError or ProgramNotFound.
void write_mp3_with_music(const QString& narration, const MusicBed& bed, const MusicMixPlan& plan,
                          const QString& out_mp3, const QString& bitrate = QStringLiteral("192k"));

// Why `file` cannot be the background music (missing, not audio, no length), in a sentence
// that names it; nothing when it can.
std::optional<QString> music_file_problem(const QString& file);

}  // namespace vq
