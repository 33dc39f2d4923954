#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "audio/audio_clip.h"
#include "tts/base_tts.h"
#include "tts/spoken_clip.h"

namespace vq {

class ClipCache;
class EngineClock;

struct SchedulerOptions {
  ClipCache* cache = nullptr;                    // null: every request goes to the service
  EngineClock* clock = nullptr;                  // null: the steady clock
  std::function<void(const QString& line)> log;  // the throttling lines; any thread
  // True when the service starts throttling the requests, false when it lets them through
  // again; any thread.
  std::function<void(bool waiting)> throttled;
  // How far finished sentences may run ahead of the next one due, which bounds the audio held.
  int reorder_limit = 0;  // 0: a few windows' worth
};

// Called on the caller's thread, in sentence order, once per sentence, with the sentence's audio
// and the words the service reported for the whole text sent.
using DeliverClip = std::function<void(qsizetype index, const SpokenClip& clip, bool from_cache)>;

// The backends of one voice: one per request of it in flight. Voices of one service share that
// service's window and throttling, so give each of them the same number of backends.
struct VoiceBackends {
  QString service;
  std::vector<BaseTTS*> backends;
  // Whose voice it is, for a failure's message ("角色「小红」的音色 离线(eSpeak) yue"); empty for
  // the run's own voice.
  QString who = {};
};

// Speaks `texts` with up to backends.size() requests in flight, one backend per slot (a
// backend is used by one thread at a time), and hands each sentence's clip over in order.
// A text over the service's request limit goes as several requests whose clips are joined; a
// part refused as too long is cut in two and sent again. Throttled answers pause and narrow
// the window without failing, until nothing has finished for five minutes. Any other failure
// stops new requests, lets those in flight finish (their clips reach the cache), and is
// rethrown: the failure of the earliest sentence, or one thrown by `deliver`.
void run_in_order(const std::vector<BaseTTS*>& backends, const QStringList& texts,
                  const DeliverClip& deliver, const SchedulerOptions& options = {});

// The same with several voices, texts[i] spoken by voices[voice_of[i]]: each service keeps its
// own window of requests in flight (as many as its voices have backends), its own throttling
// and its own request limit, while the clips still arrive in sentence order.
void run_in_order(const std::vector<VoiceBackends>& voices, const std::vector<int>& voice_of,
                  const QStringList& texts, const DeliverClip& deliver,
                  const SchedulerOptions& options = {});

// `text` cut in two near its middle, at a break mark or space when one is near; a single
// character gives nothing.
std::optional<std::pair<QString, QString>> halve_text(const QString& text);

}  // namespace vq
