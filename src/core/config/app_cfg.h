#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "common/error.h"
#include "config/prices.h"
#include "text/pronunciation.h"
#include "text/roles.h"
#include "tts/base_tts.h"

namespace vq {

class ConfigError : public Error {
 public:
  using Error::Error;
};

// The settings that outlive one run of the program. Each section is a plain record; the
// window and the settings dialog assign its fields directly. Secret fields are plain text in
// memory and protected for the current user in the file.
struct AliyunCfg {
  QString api_key;  // secret
  QString model = QStringLiteral("cosyvoice-v1");
  QString speaker = QStringLiteral("longxiaochun");
  bool operator==(const AliyunCfg&) const = default;
};

struct TencentCfg {
  QString secret_id;
  QString secret_key;  // secret
  QString region = QStringLiteral("ap-guangzhou");
  QString voice_type = QStringLiteral("101004");
  bool operator==(const TencentCfg&) const = default;
};

struct BaiduCfg {
  QString app_id;
  QString api_key;
  QString secret_key;  // secret
  bool operator==(const BaiduCfg&) const = default;
};

struct VolcengineCfg {
  QString app_id;
  QString access_token;  // secret
  QString cluster = QStringLiteral("volcano_tts");
  QString voice_type;
  QStringList favorite_voice_types;
  bool operator==(const VolcengineCfg&) const = default;
};

// The Edge online voices need no account: only the voice last chosen is kept.
struct EdgeCfg {
  QString voice = QStringLiteral("zh-CN-XiaoxiaoNeural");
  bool operator==(const EdgeCfg&) const = default;
};

struct UiStateCfg {
  QString backend_display = QStringLiteral("火山/豆包");
  bool open_after = true;
  int sub_max_lines = 2;  // subtitle lines shown at once in the video
  // Subtitle files beside the narration, and the karaoke highlight.
  QStringList subtitle_formats{QStringLiteral("srt")};
  bool srt_screens = false;
  bool sub_karaoke = false;
  QString sub_highlight_color = QStringLiteral("#FFD700");
  // The video's background, music, encoder choice and title card, for the window and as the
  // command line's defaults. video_bg names the background in use: "color", "image",
  // "folder" or "video"; each kind keeps its own path.
  QString video_bg = QStringLiteral("color");
  QString video_bg_image;
  QString video_bg_video;
  QString video_bg_folder;
  QString video_bg_fit = QStringLiteral("cover");
  QString video_bgm;
  int video_bgm_db = -20;
  bool video_bgm_in_mp3 = false;
  QString video_encoding = QStringLiteral("balanced");
  QString video_title_card;
  // What the window held when it was last closed: the paths as typed (kept even when they no
  // longer exist) and the video page.
  QString input_dir;
  QString output_dir;
  bool make_video = false;
  QString video_preset;  // the preset box's entry; empty: the first
  int video_w = 1080;
  int video_h = 1920;
  QString bg_color = QStringLiteral("#111111");
  QString fontfile;
  bool operator==(const UiStateCfg&) const = default;
};

// How synthesis treats what the services return.
struct SynthesisCfg {
  int cache_max_mb = 2048;  // size cap of the clip cache
  int concurrency = 4;      // requests in flight per file
  bool operator==(const SynthesisCfg&) const = default;
};

// The audiobook settings the window and the command line start from.
struct AudiobookCfg {
  bool chapters = true;
  QString chapter_pattern;
  int chapter_pause_ms = 1000;
  bool output_m4b = false;
  int m4b_kbps = 64;
  bool split_chapters = false;
  bool output_read_along = false;                        // <stem>.readalong.epub
  QString read_along_unit = QStringLiteral("sentence");  // or "word"
  std::optional<double> loudness_lufs;                   // null in the file: off
  double true_peak_dbtp = -1.5;
  int head_silence_ms = 0;
  int tail_silence_ms = 0;
  bool operator==(const AudiobookCfg&) const = default;
};

// How scripts are read for roles and quoted speech, and how the subtitles name the speaker.
struct RoleOptionsCfg {
  bool only_configured = false;  // "仅识别已配置角色"
  bool speaker_names = false;    // "字幕显示角色名"
  bool quoted_dialogue = false;  // "引号对白用另一音色"
  // Its name stays empty; no service: the run's own voice ("同旁白") until one is chosen.
  RoleVoice dialogue_voice{};
  bool operator==(const RoleOptionsCfg&) const = default;
};

// The silence after each kind of cue.
struct PauseCfg {
  int sentence_ms = 200;  // after a sentence
  int clause_ms = 200;    // after a piece of a line too long to speak at once
  bool operator==(const PauseCfg&) const = default;
};

struct AppCfg {
  AliyunCfg aliyun;
  TencentCfg tencent;
  BaiduCfg baidu;
  VolcengineCfg volcengine;
  EdgeCfg edge;
  UiStateCfg ui_state;
  SynthesisCfg synthesis;
  AudiobookCfg audiobook;
  // Rewrites of the text the services hear, in the order the user listed them. Kept as
  // stored; a rule that cannot be used is reported when a run or an audition builds them.
  QList<PronunciationRule> pronunciations;
  // Voices per role, pauses, and the price table of the cost estimate (yuan per unit of each
  // service, see SERVICE_PRICES; an entry that is no number keeps its list price and is named
  // in `unreadable_prices`, which is not saved).
  QList<RoleVoice> roles;
  RoleOptionsCfg role_options;
  PauseCfg pauses;
  QMap<QString, double> prices = default_prices();
  QStringList unreadable_prices;
  // Members of the file that held a value of the wrong type, as "section.member"; each keeps
  // its default. Not saved.
  QStringList wrong_type_members;

  bool operator==(const AppCfg&) const = default;

  // The file the store reads and writes: config.json in the current working directory.
  static QString default_path();

  // Never fails. A missing file gives the default record. Members a section does not know are
  // passed over, and a member of the wrong type keeps its field's default and is named in
  // `wrong_type_members`. A file that cannot
  // be read or is not a JSON object gives the default record: it is copied to "<file>.bad" and
  // `warning` (when given) receives a line naming that copy for the user.
  static AppCfg load(QString* warning = nullptr);
  static AppCfg load(const QString& path, QString* warning = nullptr);

  // Replaces the file through a temporary file beside it and a rename, so a failed save
  // leaves the old file whole. A file that `load` could not use is first kept as
  // "<file>.bad". Throws ConfigError (the record keeps its values).
  void save() const;
  void save(const QString& path) const;

  // The constructor arguments the factory needs for `backend_name` (folded to lower case),
  // values exactly as stored; no arguments for any other key.
  BackendArgs kwargs_for_backend(const QString& backend_name = {}) const;
};

}  // namespace vq
