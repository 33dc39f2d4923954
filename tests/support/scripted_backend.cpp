/*
 * Plays prepared clips in place of a speech service. The list of recorded texts doubles as the
 * call counter, so a text is recorded before anything can throw.
 */
#include "scripted_backend.h"

#include <QSaveFile>

#include "test_util.h"

namespace vq::test {

ScriptedBackend::ScriptedBackend(QList<QByteArray> files, const BackendArgs& args)
    : BaseTTS(QStringLiteral("ScriptedBackend"), args, {}), files_(std::move(files)) {}

ScriptedBackend ScriptedBackend::with_lengths_ms(const QList<int64_t>& lengths_ms) {
  QList<QByteArray> files;
  for (int64_t ms : lengths_ms) files.append(wav_of_ms(ms));
  return ScriptedBackend(std::move(files));
}

void ScriptedBackend::fail_on_call(int call, const QString& message) {
  fail_call_ = call;
  fail_message_ = message;
}

void ScriptedBackend::tts_to_file(const QString& text, const QString& out_path) {
  texts_.append(text);
  const auto call = texts_.size();
  // Calls count from 1, so the initial fail_call_ of 0 matches none.
  if (call == fail_call_) throw TtsError(fail_message_);
  if (files_.isEmpty()) throw TtsError(QStringLiteral("ScriptedBackend: no prepared clips"));
  QSaveFile file(out_path);
  // With three clips, call 4 takes index 0 again. QSaveFile puts the file in place only at
  // commit().
  if (!file.open(QIODevice::WriteOnly) || file.write(files_.at((call - 1) % files_.size())) < 0 ||
      !file.commit()) {
    throw TtsError(QStringLiteral("ScriptedBackend: cannot write %1").arg(out_path));
  }
}

QByteArray wav_of_ms(int64_t ms, int rate, int channels) {
  return make_wav(rate, channels, ms * rate / 1000);
}

}  // namespace vq::test
