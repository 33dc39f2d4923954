/*
 * Takes a short sample from the first text file of the input, to show as a subtitle or to try a
 * voice with. The preview needs just the first sentence; the audition reads the file as a script
 * with the run's options, widened so that the voice asked for can have cues. Both cut to 40 code
 * points and return the fixed sample when there is no file or a std::exception is thrown.
 */
#include "batch/preview_text.h"

#include "batch/batch_runner.h"
#include "batch/run_voices.h"
#include "text/script.h"
#include "text/segmentation.h"

namespace vq {

namespace {

const QString kFixedSample = QStringLiteral("预览字幕示例");

// The first `count` characters of `text`, counted in code points: never half a surrogate pair.
QString first_chars(const QString& text, qsizetype count) {
  const QList<uint> code_points = text.toUcs4();
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()),
                           std::min(count, code_points.size()));
}

}  // namespace

QString preview_sample_text(const QString& input_text) {
  QString text = kFixedSample;
  try {
    const TxtInputs inputs = resolve_txt_inputs(input_text);
    if (inputs.files.isEmpty()) return text;
    const QStringList sentences = sentences_from_txt(inputs.files.first(), 200);
    if (sentences.isEmpty()) return text;
    // 40 characters counted in code points: never cut a surrogate pair in half.
    const QList<uint> code_points = sentences.first().toUcs4();
    const auto count = std::min<qsizetype>(40, code_points.size());
    text = QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()), count);
  } catch (const std::exception&) {
  }
  return text;
}

QString audition_sample_text(const RunSnapshot& snap, const AuditionVoice& who) {
  try {
    const TxtInputs inputs = resolve_txt_inputs(snap.input_dir);
    if (inputs.files.isEmpty()) return kFixedSample;
    // Role lines are read even before the table has a role: the name is never spoken.
    ScriptOptions options = script_options_for_run(snap);
    options.max_chars = 200;
    options.roles.role_lines = true;
    // A role picked for audition may not be in the run's table yet. Adding it lets the cue search
    // below compare against it.
    if (!who.role.isEmpty() && !options.roles.known.contains(who.role)) {
      options.roles.known.append(who.role);
    }
    // Trying the quoted voice turns quote splitting on for this reading even if the run has it
    // off; it does not turn it off.
    options.roles.quoted_speech = options.roles.quoted_speech || who.quoted;
    const Script script = read_script(inputs.files.first(), options);
    // The result points into `script.cues`, so it is good only while `script` lives; the text is
    // copied out before that ends.
    const auto first = [&](const auto& fits) -> const ScriptCue* {
      for (const ScriptCue& cue : script.cues) {
        if (!cue.heading && !cue.text.trimmed().isEmpty() && fits(cue)) return &cue;
      }
      return nullptr;
    };
    const ScriptCue* cue = nullptr;
    if (!who.role.isEmpty()) {
      cue = first([&](const ScriptCue& c) { return c.role == who.role; });
    } else if (who.quoted) {
      cue = first([](const ScriptCue& c) { return c.quoted; });
    } else {
      cue = first([](const ScriptCue& c) { return c.role.isEmpty() && !c.quoted; });
      // A file made up of role lines has no narrator's cue, so the run's own voice takes the first
      // spoken one. A role or quoted voice has no such second try and gets the fixed sample.
      if (!cue) cue = first([](const ScriptCue&) { return true; });
    }
    if (cue) return first_chars(cue->text, 40);
  } catch (const std::exception&) {
  }
  return kFixedSample;
}

}  // namespace vq
