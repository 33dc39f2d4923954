#include "text/script_lines.h"

#include <QSet>
#include <algorithm>
#include <vector>

#include "text/pause_markup.h"

namespace vq {

namespace {

// Closing marks that may follow the end of a sentence: "“好。”" still ends one.
bool is_closing_mark(QChar c) {
  static const QString marks = QStringLiteral("”’」』\"')）》】");
  return marks.contains(c);
}

bool ends_sentence(const QString& text) {
  static const QString marks = QStringLiteral("。！？.!?…");
  qsizetype end = text.size();
  while (end > 0 && (is_closing_mark(text[end - 1]) || text[end - 1].isSpace())) --end;
  return end > 0 && marks.contains(text[end - 1]);
}

// "a、b、c" with at most `shown` items, then how many more there were.
QString short_list(const QStringList& items, qsizetype shown = 5) {
  QString text = items.first(std::min(shown, items.size())).join(QStringLiteral("、"));
  if (items.size() > shown) text += QStringLiteral(" 等 %1 处").arg(items.size());
  return text;
}

class CueBuilder {
 public:
  CueBuilder(Script& script, const ScriptOptions& options)
      : script_(script),
        options_(options),
        known_(options.roles.known.cbegin(), options.roles.known.cend()) {
    // The file's marks so far (an EPUB adds its chapters one by one) count towards its cap.
    marked_ms_ = script.lead_pause_ms;
    for (const ScriptCue& cue : script.cues) marked_ms_ += cue.pause_after_ms.value_or(0);
  }

  void add_line(const QString& line) {
    ++line_number_;
    PauseSplit split;
    try {
      split = split_pause_marks(line);
    } catch (const TextError& e) {
      throw InputRefusedError(QStringLiteral("第 %1 行：%2").arg(line_number_).arg(e.message()));
    }
    for (const QString& mark : split.malformed) {
      if (!malformed_.contains(mark)) malformed_.append(mark);
    }
    // The role's name opens the line's first text: pause marks may stand before it.
    QString role;
    bool role_line = false;
    if (options_.roles.role_lines) {
      auto first = std::find_if(split.texts.begin(), split.texts.end(),
                                [](const QString& t) { return !trim_text(t).isEmpty(); });
      if (first != split.texts.end()) {
        if (std::optional<RoleLine> found = split_role_line(*first)) {
          if (!options_.roles.only_known || known_.contains(found->name)) {
            role = std::move(found->name);
            *first = std::move(found->text);
            role_line = true;
          }
        }
      }
    }
    const size_t first = script_.cues.size();
    std::vector<size_t> part_ends;  // the last cue of each part that gave cues
    for (qsizetype i = 0; i < split.texts.size(); ++i) {
      const QString& segment = split.texts.at(i);
      if (role_line || !options_.roles.quoted_speech) {
        add_part(segment, role, false, part_ends);
      } else {
        for (const SpeechPart& part : split_quoted_speech(segment)) {
          add_part(part.text, role, part.quoted, part_ends);
        }
      }
      if (static_cast<size_t>(i) < split.pauses_ms.size()) add_pause(split.pauses_ms[i]);
    }
    // A part cut off before the line ends goes on like a clause, unless it ends a sentence.
    for (const size_t end : part_ends) {
      ScriptCue& cue = script_.cues[end];
      if (end + 1 < script_.cues.size() && !ends_sentence(cue.text)) cue.clause = true;
    }
    if (role_line && script_.cues.size() == first) empty_role_lines_.append(trim_text(line));
  }

  void finish() {
    if (!empty_role_lines_.isEmpty()) {
      script_.notes.append(QStringLiteral("角色行没有台词，已跳过 %1 行：%2")
                               .arg(empty_role_lines_.size())
                               .arg(short_list(empty_role_lines_)));
    }
    if (!malformed_.isEmpty()) {
      script_.notes.append(
          QStringLiteral("停顿标记无法识别，按原文朗读：%1").arg(short_list(malformed_)));
    }
  }

 private:
  void add_part(const QString& text, const QString& role, bool quoted,
                std::vector<size_t>& part_ends) {
    const size_t before = script_.cues.size();
    for (TextPiece& piece : text_pieces(text, options_.max_chars)) {
      ScriptCue cue;
      cue.text = std::move(piece.text);
      cue.clause = piece.clause;
      cue.role = role;
      cue.quoted = quoted;
      script_.cues.push_back(std::move(cue));
    }
    if (script_.cues.size() > before) part_ends.push_back(script_.cues.size() - 1);
  }

  void add_pause(int ms) {
    marked_ms_ += ms;
    if (marked_ms_ > MAX_MARKED_PAUSES_PER_FILE_MS) {
      throw InputRefusedError(QStringLiteral("停顿标记合计超过 %1 分钟（第 %2 行）")
                                  .arg(MAX_MARKED_PAUSES_PER_FILE_MS / 60000)
                                  .arg(line_number_));
    }
    if (script_.cues.empty()) {
      script_.lead_pause_ms += ms;
      return;
    }
    std::optional<int>& after = script_.cues.back().pause_after_ms;
    after = after.value_or(0) + ms;
  }

  Script& script_;
  const ScriptOptions& options_;
  const QSet<QString> known_;
  QStringList malformed_;
  QStringList empty_role_lines_;
  int64_t marked_ms_ = 0;  // every marked pause of the file so far; at most the cap, so no overflow
  qsizetype line_number_ = 0;
};

}  // namespace

void add_script_cues(Script& script, const QString& text, const ScriptOptions& options) {
  const RoleReading& roles = options.roles;
  if (!roles.role_lines && !roles.quoted_speech && !text.contains(u'[')) {
    for (TextPiece& piece : text_pieces(text, options.max_chars)) {
      ScriptCue cue;
      cue.text = std::move(piece.text);
      cue.clause = piece.clause;
      script.cues.push_back(std::move(cue));
    }
    return;
  }
  if (options.max_chars < 1) text_pieces({}, options.max_chars);  // throws, as above
  CueBuilder builder(script, options);
  for (const QString& line : readable_lines(text)) builder.add_line(line);
  builder.finish();
}

}  // namespace vq
