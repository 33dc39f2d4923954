#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "audio/loudness.h"
#include "text/pronunciation.h"
#include "text/roles.h"
#include "tts/clip_cache.h"

namespace vq {

struct SubtitleStyle;  // video/video_renderer.h

// Display names of the speech services offered by the window, and their factory keys.
struct BackendDisplay {
  const char* display;  // UTF-8
  const char* key;
};
inline constexpr BackendDisplay BACKEND_DISPLAY_TO_KEY[] = {
    {"阿里云", "aliyun"},        {"百度云", "baidu"},        {"腾讯云", "tencent"},
    {"火山/豆包", "volcengine"}, {"微软Edge(在线)", "edge"}, {"离线(eSpeak)", "espeak"},
};
// The entries of the window's backend box, in order.
inline constexpr const char* BACKEND_DISPLAY_LIST[] = {
    "阿里云", "百度云", "腾讯云", "火山/豆包", "微软Edge(在线)", "离线(eSpeak)"};
inline constexpr const char* DEFAULT_BACKEND_DISPLAY = "火山/豆包";

QStringList backend_display_list();
QString default_backend_display();
// The key for a display name of the table; absent when the name is not there.
std::optional<QString> backend_key_for_display(const QString& display);
// The display name of a key; absent for a key without one.
std::optional<QString> backend_display_for_key(const QString& key);

// The settings of one run, copied from the window (or the command line) when a run or a
// preview starts. A value: the worker works on its own copy. Defaults are the window's
// initial values. No range checks: values arrive as typed.
struct RunSnapshot {
  QString input_dir;
  QString output_dir;
  bool open_after = true;
  // Another run writing to the output folder is waited for; else this run is refused.
  bool wait_for_lock = false;
  QString backend_display = QStringLiteral("火山/豆包");
  QString voice_value;
  QString voice_display;
  QString rate = QStringLiteral("+0%");
  QString volume = QStringLiteral("+0%");
  int max_chars = 400;
  int pause_ms = 200;
  int retry_count = 2;
  int retry_wait_ms = 800;
  int concurrency = 4;  // requests in flight per file (1 for the offline engine)
  bool make_video = false;
  int video_w = 1080;
  int video_h = 1920;
  QString bg_color = QStringLiteral("#111111");
  QString fontfile;
  int sub_fontsize = 48;
  QString sub_color = QStringLiteral("#FFFFFF");
  int sub_outline = 3;
  QString sub_outline_color = QStringLiteral("#000000");
  int sub_margin_v = 60;
  QString sub_align_display = QStringLiteral("底部居中");
  bool sub_box_enabled = true;
  QString sub_box_color = QStringLiteral("#000000");
  int sub_box_alpha = 40;
  int sub_box_pad = 8;
  int sub_max_lines = 2;  // subtitle lines shown at once
  // Subtitle files and karaoke: the formats written beside the MP3 ("srt", "vtt", "ass",
  // "lrc", "json"), the SRT with one cue per screen instead of per sentence, and each word
  // turning the highlight colour as it is spoken.
  QStringList subtitle_formats{QStringLiteral("srt")};
  bool srt_screens = false;
  bool sub_karaoke = false;
  QString sub_highlight_color = QStringLiteral("#FFD700");
  // Clips are taken from and kept in the clip cache, which is held under this many MiB.
  bool use_cache = true;
  int cache_max_mb = 2048;
  // Rewrites of the text sent to the service; cues, logs and the video keep the original.
  QList<PronunciationRule> pronunciations;
  // The video's background (a clip wins over a folder of pictures, which wins over one
  // picture; none of them: bg_color), its music, encoder choice and title card. Empty paths
  // are not used; keys as the command line takes them.
  QString bg_image;
  QString bg_video;
  QString bg_folder;
  QString bg_fit = QStringLiteral("cover");  // "cover" or "blur"
  QString bgm;
  int bgm_db = -20;         // the music between sentences against the narration
  bool bgm_in_mp3 = false;  // the MP3 carries the music too
  QString video_encoding = QStringLiteral("balanced");  // "fast", "balanced" or "high"
  QString title_card;
  // Audiobook: chapters from headings, the book's tags and cover, M4B, one file per chapter,
  // loudness to a target and room tone at both ends.
  bool chapters = true;
  QString chapter_pattern;  // own heading rule; empty: the built-in ones
  int chapter_pause_ms = 1000;
  QString book_title;   // empty: a header line, the EPUB, else the file name
  QString book_author;  // empty: a header line or the EPUB
  QString cover_file;   // empty: cover.jpg/cover.png beside the input, else the EPUB's
  bool output_m4b = false;
  int m4b_kbps = 64;
  bool split_chapters = false;
  // The read-along EPUB (<stem>.readalong.epub): the text highlighted as it is read, a step
  // per sentence or, with read_along_words, per word.
  bool output_read_along = false;
  bool read_along_words = false;
  std::optional<double> loudness_lufs;  // nothing: the levels the services give ("关")
  double true_peak_dbtp = -1.5;
  int head_silence_ms = 0;
  int tail_silence_ms = 0;
  // Pauses by kind (`pause_ms` is the one after a sentence), voices per role, and quoted speech.
  // Role lines are read only while the table has a role.
  int clause_pause_ms = 200;
  QList<RoleVoice> roles;
  bool only_configured_roles = false;
  bool speaker_names = false;  // subtitles show "角色：" before a role's lines
  bool quoted_dialogue = false;
  RoleVoice dialogue_voice{};  // no service: the run's own voice

  bool operator==(const RunSnapshot&) const = default;
};

// The loudness presets of the window ("响度标准化"), in order; 关 has no target.
struct LoudnessPreset {
  const char16_t* display;
  std::optional<double> lufs;
};
inline constexpr LoudnessPreset LOUDNESS_PRESETS[] = {
    {u"关", std::nullopt},       {u"有声书 −18 LUFS", -18.0}, {u"播客 −16 LUFS", -16.0},
    {u"短视频 −14 LUFS", -14.0}, {u"广播 −23 LUFS", -23.0},
};

// The loudness target of a run, when it has one.
std::optional<LoudnessTarget> loudness_target(const RunSnapshot& snap);

// The clip cache settings of a run.
ClipCacheSettings clip_cache_settings(const RunSnapshot& snap);

// The alignment box's entries, in order, and the code of an alignment text (2 for any text
// outside the five).
inline constexpr const char* SUB_ALIGN_DISPLAY_LIST[] = {"底部居中", "底部居左", "底部居右",
                                                         "中部居中", "顶部居中"};
int alignment_code_for_display(const QString& text);

// The subtitle style of a run or a preview; a pure function of the snapshot. The box fields
// are present only when the box is on. Values are copied unchecked.
SubtitleStyle _collect_style_from_snapshot(const RunSnapshot& snap);

}  // namespace vq
