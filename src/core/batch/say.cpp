#include "batch/say.h"

#include "audio/narration_writer.h"
#include "text/pronunciation.h"
#include "tts/clip_cache.h"
#include "tts/factory.h"
#include "tts/synthesis.h"

namespace vq {

std::optional<BackendChoice> backend_choice_for_run(const RunSnapshot& snap, const AppCfg& cfg) {
  // A factory key is also taken where a display name is expected, so front ends can reach a
  // service that the window's table does not list.
  std::optional<QString> key = backend_key_for_display(snap.backend_display);
  const QString& display = snap.backend_display;
  if (!key && !display.isEmpty() && display == display.toLower() &&
      !backend_class_for_key(display).isEmpty()) {
    key = display;
  }
  if (!key) return std::nullopt;
  BackendChoice choice;
  choice.key = *key;
  choice.args = cfg.kwargs_for_backend(*key);
  choice.voice = snap.voice_value.isEmpty() ? snap.voice_display : snap.voice_value;
  choice.args.insert(QStringLiteral("voice"), choice.voice);
  choice.args.insert(QStringLiteral("rate"), snap.rate);
  choice.args.insert(QStringLiteral("volume"), snap.volume);
  return choice;
}

SayResult say_to_mp3(const QString& text, const RunSnapshot& snap, const AppCfg& cfg,
                     const QString& out_mp3, const BackendMaker& make) {
  const std::optional<BackendChoice> choice = backend_choice_for_run(snap, cfg);
  if (!choice) throw TtsError(QStringLiteral("未知后端：") + snap.backend_display);
  SayResult result;
  result.text_sent = PronunciationRules(snap.pronunciations).apply(text);
  if (result.text_sent.trimmed().isEmpty()) throw TtsError(QStringLiteral("没有可朗读的文本"));

  std::unique_ptr<BaseTTS> backend =
      make ? make(choice->key, choice->args) : create_backend(choice->key, choice->args);
  if (!backend) throw TtsError(QStringLiteral("后端 %1 不可用").arg(choice->key));
  const std::shared_ptr<ClipCache> cache = clip_cache_for(clip_cache_settings(snap));
  // Through the engine, so that a long text is cut to the service's limit and a throttled
  // request waits as in a run.
  NarrationWriter writer(out_mp3, QStringLiteral("192k"));
  const QStringList spoken{result.text_sent};
  NarrationOptions options;
  options.pause_ms = 0;
  options.spoken = &spoken;
  options.cache = cache.get();
  const NarrationResult narration = synthesize_narration(
      {backend.get()}, QStringList{text}, [&writer](const AudioClip& clip) { writer.append(clip); },
      options);
  writer.finish();
  result.from_cache = narration.sentences_from_cache == 1;
  return result;
}

}  // namespace vq
