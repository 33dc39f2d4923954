// Pause marks ("[停顿 1.5s]", "[pause 800ms]") among role lines and quoted speech: every
// pause read stays within its bounds, and a file's marks never add up past their cap.
#include "fuzz_support.h"
#include "text/pause_markup.h"
#include "text/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(vq::fuzz::bytes(data, size));
  vq::ScriptOptions options(30);
  options.roles.role_lines = size % 2 == 0;
  options.roles.quoted_speech = size % 3 == 0;
  vq::Script script;
  try {
    script = vq::script_from_text(text, QStringLiteral("书"), options);
  } catch (const vq::TextError&) {
    return 0;  // a mark too long, or too many: refused with the line
  }
  int64_t total = script.lead_pause_ms;
  if (script.lead_pause_ms < 0) std::abort();
  for (const vq::ScriptCue& cue : script.cues) {
    const int pause = cue.pause_after_ms.value_or(0);
    if (pause < 0) std::abort();
    total += pause;
  }
  if (total > vq::MAX_MARKED_PAUSES_PER_FILE_MS) std::abort();
  return 0;
}
