// The user's additions to the Volcengine voice catalogue (volcengine_voices_user.json).
#include "config/volcengine_voice_lib.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString path = vq::fuzz::input_file(data, size, QStringLiteral("voices.json"));
  const QList<vq::VoiceItem> voices = vq::load_volcengine_voice_library(path);
  // Whatever the file holds, the list may not be shorter than the built-in table. With at least
  // one built-in row, this bound also keeps voices.last() below from running on an empty list.
  if (voices.size() < static_cast<qsizetype>(vq::BUILTIN_VOLCENGINE_VOICES.size())) std::abort();
  QSet<QString> seen;
  for (const vq::VoiceItem& voice : voices) {
    if (voice.voice_type.isEmpty() || seen.contains(voice.voice_type)) std::abort();
    seen.insert(voice.voice_type);
  }
  (void)vq::order_voices_for_display(voices, {voices.last().voice_type});
  return 0;
}
