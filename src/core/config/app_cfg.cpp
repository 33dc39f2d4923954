/*
 * Reads the settings record from a JSON file and writes it back. Loading goes from read_stored
 * through parse_object to from_json, which lays the file's members over a default record; secrets
 * are still in stored form there, and load decodes them last. Saving runs the other way: render
 * builds the whole text with the secrets protected, preserve_unusable sets aside a damaged old
 * file, and write_file replaces it. WrongType carries a bad value from the converters to the
 * nearest reader, which drops it and goes on. A new setting needs an entry in both from_json and
 * render to survive a restart.
 */
#include "config/app_cfg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <climits>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/files.h"
#include "common/user_file.h"
#include "config/secret_store.h"
#include "text/srt.h"

namespace vq {

namespace {

using json = nlohmann::ordered_json;

// A member whose value has the wrong type; caught per member, which then keeps its default.
struct WrongType {};

// Gives text for a JSON string or a whole number. A fraction, boolean, null, array or object
// throws, so "voice": 1.5 counts as a wrong type.
QString text_of(const json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  // Hand-written files sometimes carry codes as numbers ("voice_type": 101004).
  if (value.is_number_unsigned()) return QString::number(value.get<unsigned long long>());
  // The parser stores whole numbers from zero up as unsigned, and those were taken above, so a
  // parsed file gets here only with a negative one. The unsigned test has to come first because
  // is_number_integer is true for both kinds, and a value beyond the signed range would come out
  // wrong here.
  if (value.is_number_integer()) return QString::number(value.get<long long>());
  throw WrongType{};
}

// Takes true and false alone: 0, 1 and the string "true" throw instead of being converted.
bool flag_of(const json& value) {
  if (!value.is_boolean()) throw WrongType{};
  return value.get<bool>();
}

int int_of(const json& value) {
  // A number written with a point is stored as floating, so 3.0 is refused just like 3.5.
  if (!value.is_number_integer()) throw WrongType{};
  const long long v = value.get<long long>();
  // Compared in the wide type before the cast: 2147483648 throws here rather than turning into a
  // negative int.
  if (v < INT_MIN || v > INT_MAX) throw WrongType{};
  return static_cast<int>(v);
}

// Whole numbers pass as well as fractions, so -16 and -16.0 give the same double.
double number_of(const json& value) {
  if (!value.is_number()) throw WrongType{};
  return value.get<double>();
}

QStringList list_of(const json& value) {
  if (!value.is_array()) throw WrongType{};
  QStringList out;
  // One item that text_of refuses throws out of the loop, and the whole list is given up with it.
  // rules_of and roles_of skip single entries instead.
  for (const json& item : value) out.append(text_of(item));
  return out;
}

// The pronunciation rules of the file. A list of another type counts as none; an entry that is
// not an object or whose members have the wrong types is passed over, the others kept.
QList<PronunciationRule> rules_of(const json& value) {
  if (!value.is_array()) throw WrongType{};
  QList<PronunciationRule> rules;
  for (const json& item : value) {
    if (!item.is_object()) continue;
    // The try sits inside the loop so that one bad rule costs only itself. The append is the last
    // step in it, so a rule that failed halfway is not kept. An absent member just leaves the
    // record's own default.
    try {
      PronunciationRule rule;
      if (const auto it = item.find("from"); it != item.end()) rule.from = text_of(*it);
      if (const auto it = item.find("to"); it != item.end()) rule.to = text_of(*it);
      if (const auto it = item.find("regex"); it != item.end()) rule.regex = flag_of(*it);
      rules.append(rule);
    } catch (const WrongType&) {
    }
  }
  return rules;
}

// A role's voice from an object; members of the wrong type keep their defaults.
RoleVoice role_voice_of(const json& item) {
  if (!item.is_object()) throw WrongType{};
  RoleVoice voice;
  // The pointers aim into the local record, so writing through them fills the result. text_of
  // throws before the assignment takes place, which is what leaves a wrong member at its default.
  const std::pair<const char*, QString*> fields[] = {{"name", &voice.name},
                                                     {"backend", &voice.backend},
                                                     {"voice", &voice.voice},
                                                     {"rate", &voice.rate},
                                                     {"volume", &voice.volume}};
  for (const auto& [name, field] : fields) {
    const auto it = item.find(name);
    if (it == item.end()) continue;
    try {
      *field = text_of(*it);
    } catch (const WrongType&) {
    }
  }
  return voice;
}

// The role table of the file: entries that are no object, or have no name, are passed over.
QList<RoleVoice> roles_of(const json& value) {
  if (!value.is_array()) throw WrongType{};
  QList<RoleVoice> roles;
  for (const json& item : value) {
    try {
      RoleVoice role = role_voice_of(item);
      // The trim serves the test only: a name made of blanks is dropped, while " Anna " is kept
      // with its blanks.
      if (!role.name.trimmed().isEmpty()) roles.append(role);
    } catch (const WrongType&) {
    }
  }
  return roles;
}

// Writes the members that role_voice_of reads, so the two lists of names must stay the same. The
// name is left out for the dialogue voice, which has none.
json role_voice_json(const RoleVoice& voice, bool with_name) {
  json object = json::object();
  if (with_name) object["name"] = voice.name.toStdString();
  object["backend"] = voice.backend.toStdString();
  object["voice"] = voice.voice.toStdString();
  object["rate"] = voice.rate.toStdString();
  object["volume"] = voice.volume.toStdString();
  return object;
}

// Reads the price table over the list prices: a number of yuan per entry; anything else keeps
// the list price and is named.
void read_prices(const json& root, AppCfg& cfg) {
  const auto it = root.find("prices");
  if (it == root.end() || !it->is_object()) return;
  for (auto entry = it->begin(); entry != it->end(); ++entry) {
    const QString key = QString::fromStdString(entry.key());
    // The record already holds the list prices, so a good entry replaces its key or adds a new
    // one, and keys absent from the file stay as they are. Zero passes; -1 and a quoted "0.2" are
    // named as unreadable.
    if (entry->is_number() && entry->get<double>() >= 0) {
      cfg.prices.insert(key, entry->get<double>());
    } else {
      cfg.unreadable_prices.append(key);
    }
  }
}

// One field of a section: its name in the file and how a member sets it.
template <typename Section>
struct Field {
  // A bare pointer, not a copy, so the text must outlive the field; the string literals in
  // from_json do.
  const char* name;
  // Has to throw before it assigns, since read_section does not restore a field after an
  // exception.
  std::function<void(Section&, const json&)> set;
};

// Fills `section` from the object `name` of `root`. Members the section does not know (written
// by a newer version) are passed over; a member of the wrong type leaves its field at the
// default and the rest of the section is still read. A section that is not an object keeps
// all its defaults.
template <typename Section>
void read_section(const json& root, const char* name, Section& section,
                  std::initializer_list<Field<Section>> fields, QStringList& wrong_type) {
  // An absent section and one of another type end alike: nothing is set and nothing is reported in
  // wrong_type.
  const auto it = root.find(name);
  if (it == root.end() || !it->is_object()) return;
  // The loop goes over the known fields and looks each one up, which is why unknown members of the
  // file go unnoticed.
  for (const Field<Section>& field : fields) {
    const auto member = it->find(field.name);
    if (member == it->end()) continue;
    try {
      field.set(section, *member);
    } catch (const WrongType&) {
      // With "video_w": "1080" in ui_state, int_of throws on the string, video_w stays at its
      // default and "ui_state.video_w" is added here.
      wrong_type.append(
          QStringLiteral("%1.%2").arg(QLatin1String(name), QLatin1String(field.name)));
    } catch (const json::exception&) {
      // An error raised by the JSON library inside a setter is treated like a wrong type, so it
      // does not end the load.
      wrong_type.append(
          QStringLiteral("%1.%2").arg(QLatin1String(name), QLatin1String(field.name)));
    }
  }
}

// The member pointer is captured by value because the setter runs after this function has
// returned. For example, the field made from "model" and &AliyunCfg::model assigns s.model.
template <typename Section>
Field<Section> text_field(const char* name, QString Section::*member) {
  return {name, [member](Section& s, const json& v) { s.*member = text_of(v); }};
}

// The file as JSON, when it holds a JSON object; nothing when it does not.
std::optional<json> parse_object(QByteArray bytes) {
  // The bytes came by value, so cutting off the byte order mark leaves the caller's bytes as they
  // were on disk, ready to be set aside unchanged.
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
  try {
    json root = json::parse(bytes.constData(), bytes.constData() + bytes.size());
    // Valid JSON with another root, such as [] or 42, falls through to the empty result. An empty
    // file gets there too, by way of the parser's exception.
    if (root.is_object()) return root;
  } catch (const json::exception&) {
    // not JSON, or not valid UTF-8
  }
  return std::nullopt;
}

// Starts from the defaults in the header, so the record is complete however little the file holds;
// {} gives exactly the default record. The section and member names here must match those in
// render.
AppCfg from_json(const json& root) {
  AppCfg cfg;
  read_section<AliyunCfg>(
      root, "aliyun", cfg.aliyun,
      {text_field("api_key", &AliyunCfg::api_key), text_field("model", &AliyunCfg::model),
       text_field("speaker", &AliyunCfg::speaker)},
      cfg.wrong_type_members);
  read_section<TencentCfg>(
      root, "tencent", cfg.tencent,
      {text_field("secret_id", &TencentCfg::secret_id),
       text_field("secret_key", &TencentCfg::secret_key), text_field("region", &TencentCfg::region),
       text_field("voice_type", &TencentCfg::voice_type)},
      cfg.wrong_type_members);
  read_section<BaiduCfg>(
      root, "baidu", cfg.baidu,
      {text_field("app_id", &BaiduCfg::app_id), text_field("api_key", &BaiduCfg::api_key),
       text_field("secret_key", &BaiduCfg::secret_key)},
      cfg.wrong_type_members);
  read_section<VolcengineCfg>(
      root, "volcengine", cfg.volcengine,
      {text_field("app_id", &VolcengineCfg::app_id),
       text_field("access_token", &VolcengineCfg::access_token),
       text_field("cluster", &VolcengineCfg::cluster),
       text_field("voice_type", &VolcengineCfg::voice_type),
       {"favorite_voice_types",
        [](VolcengineCfg& s, const json& v) { s.favorite_voice_types = list_of(v); }}},
      cfg.wrong_type_members);
  read_section<EdgeCfg>(root, "edge", cfg.edge, {text_field("voice", &EdgeCfg::voice)},
                        cfg.wrong_type_members);
  // For subtitle_formats, the text "srt,,ass" gives the two entries "srt" and "ass": empty pieces
  // are skipped, while blanks around a piece stay. A value that is neither text nor a list goes to
  // list_of, which throws.
  read_section<UiStateCfg>(
      root, "ui_state", cfg.ui_state,
      {text_field("backend_display", &UiStateCfg::backend_display),
       {"open_after", [](UiStateCfg& s, const json& v) { s.open_after = flag_of(v); }},
       {"sub_max_lines", [](UiStateCfg& s, const json& v) { s.sub_max_lines = int_of(v); }},
       {"subtitle_formats",
        [](UiStateCfg& s, const json& v) {
          // A list, or the command line's comma-separated text.
          s.subtitle_formats =
              v.is_string() ? text_of(v).split(u',', Qt::SkipEmptyParts) : list_of(v);
        }},
       {"srt_screens", [](UiStateCfg& s, const json& v) { s.srt_screens = flag_of(v); }},
       {"sub_karaoke", [](UiStateCfg& s, const json& v) { s.sub_karaoke = flag_of(v); }},
       text_field("sub_highlight_color", &UiStateCfg::sub_highlight_color),
       text_field("video_bg", &UiStateCfg::video_bg),
       text_field("video_bg_image", &UiStateCfg::video_bg_image),
       text_field("video_bg_video", &UiStateCfg::video_bg_video),
       text_field("video_bg_folder", &UiStateCfg::video_bg_folder),
       text_field("video_bg_fit", &UiStateCfg::video_bg_fit),
       text_field("video_bgm", &UiStateCfg::video_bgm),
       {"video_bgm_db", [](UiStateCfg& s, const json& v) { s.video_bgm_db = int_of(v); }},
       {"video_bgm_in_mp3", [](UiStateCfg& s, const json& v) { s.video_bgm_in_mp3 = flag_of(v); }},
       text_field("video_encoding", &UiStateCfg::video_encoding),
       text_field("video_title_card", &UiStateCfg::video_title_card),
       text_field("input_dir", &UiStateCfg::input_dir),
       text_field("output_dir", &UiStateCfg::output_dir),
       {"make_video", [](UiStateCfg& s, const json& v) { s.make_video = flag_of(v); }},
       text_field("video_preset", &UiStateCfg::video_preset),
       {"video_w", [](UiStateCfg& s, const json& v) { s.video_w = int_of(v); }},
       {"video_h", [](UiStateCfg& s, const json& v) { s.video_h = int_of(v); }},
       text_field("bg_color", &UiStateCfg::bg_color),
       text_field("fontfile", &UiStateCfg::fontfile)},
      cfg.wrong_type_members);
  read_section<SynthesisCfg>(
      root, "synthesis", cfg.synthesis,
      {{"cache_max_mb", [](SynthesisCfg& s, const json& v) { s.cache_max_mb = int_of(v); }},
       {"concurrency", [](SynthesisCfg& s, const json& v) { s.concurrency = int_of(v); }}},
      cfg.wrong_type_members);
  read_section<AudiobookCfg>(
      root, "audiobook", cfg.audiobook,
      {{"chapters", [](AudiobookCfg& s, const json& v) { s.chapters = flag_of(v); }},
       text_field("chapter_pattern", &AudiobookCfg::chapter_pattern),
       {"chapter_pause_ms", [](AudiobookCfg& s, const json& v) { s.chapter_pause_ms = int_of(v); }},
       {"output_m4b", [](AudiobookCfg& s, const json& v) { s.output_m4b = flag_of(v); }},
       {"m4b_kbps", [](AudiobookCfg& s, const json& v) { s.m4b_kbps = int_of(v); }},
       {"split_chapters", [](AudiobookCfg& s, const json& v) { s.split_chapters = flag_of(v); }},
       {"output_read_along",
        [](AudiobookCfg& s, const json& v) { s.output_read_along = flag_of(v); }},
       text_field("read_along_unit", &AudiobookCfg::read_along_unit),
       {"loudness_lufs",
        [](AudiobookCfg& s, const json& v) {
          // Null is a proper value here and means off, so it is tested before number_of, which
          // would throw on it.
          s.loudness_lufs = v.is_null() ? std::nullopt : std::optional<double>(number_of(v));
        }},
       {"true_peak_dbtp", [](AudiobookCfg& s, const json& v) { s.true_peak_dbtp = number_of(v); }},
       {"head_silence_ms", [](AudiobookCfg& s, const json& v) { s.head_silence_ms = int_of(v); }},
       {"tail_silence_ms", [](AudiobookCfg& s, const json& v) { s.tail_silence_ms = int_of(v); }}},
      cfg.wrong_type_members);
  // Pronunciations and roles are arrays at the root, so read_section, which wants an object, does
  // not fit them. A value that is not an array leaves the list empty and is not entered in
  // wrong_type_members.
  if (const auto it = root.find("pronunciations"); it != root.end()) {
    try {
      cfg.pronunciations = rules_of(*it);
    } catch (const WrongType&) {
    }
  }
  if (const auto it = root.find("roles"); it != root.end()) {
    try {
      cfg.roles = roles_of(*it);
    } catch (const WrongType&) {
    }
  }
  read_section<RoleOptionsCfg>(
      root, "role_options", cfg.role_options,
      {{"only_configured",
        [](RoleOptionsCfg& s, const json& v) { s.only_configured = flag_of(v); }},
       {"speaker_names", [](RoleOptionsCfg& s, const json& v) { s.speaker_names = flag_of(v); }},
       {"quoted_dialogue",
        [](RoleOptionsCfg& s, const json& v) { s.quoted_dialogue = flag_of(v); }},
       {"dialogue_voice",
        [](RoleOptionsCfg& s, const json& v) {
          // Throws before assigning when the value is not an object, and read_section then reports
          // "role_options.dialogue_voice". Wrong members inside the object are passed over without
          // a report.
          s.dialogue_voice = role_voice_of(v);
          // A name written in the file by hand is dropped, because this voice is kept nameless and
          // render would not write the name back.
          s.dialogue_voice.name.clear();
        }}},
      cfg.wrong_type_members);
  read_section<PauseCfg>(
      root, "pauses", cfg.pauses,
      {{"sentence_ms", [](PauseCfg& s, const json& v) { s.sentence_ms = int_of(v); }},
       {"clause_ms", [](PauseCfg& s, const json& v) { s.clause_ms = int_of(v); }}},
      cfg.wrong_type_members);
  read_prices(root, cfg);
  return cfg;
}

// What reading the file gave: the record as the file holds it (secret fields still in their
// stored form), or why there is none.
struct Stored {
  // Has a value only when the file held a JSON object. When it is empty, `missing` and
  // `unreadable` must be looked at before `bytes`: an empty file also leaves `bytes` empty, yet it
  // counts as damaged, not as missing.
  std::optional<AppCfg> cfg;
  bool missing = false;
  QString unreadable;  // the reason a file that exists could not be read
  QByteArray bytes;    // the file's content when it is not a JSON object
};

Stored read_stored(const QString& path) {
  Stored stored;
  // exists() follows links and is false for a link whose target is gone. The second test keeps
  // such a link from counting as a missing file, so the read below is still tried.
  if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
    stored.missing = true;
    return stored;
  }
  QByteArray bytes;
  try {
    // A named pipe or a device under this name is refused, never waited on or read forever.
    bytes = read_user_file(path, SETTINGS_FILE_MAX_BYTES);
  } catch (const UserFileError& e) {
    stored.unreadable = e.reason();
    return stored;
  }
  if (const std::optional<json> root = parse_object(bytes)) {
    stored.cfg = from_json(*root);
  } else {
    // parse_object worked on its own copy, so the original bytes can be moved out here for the
    // ".bad" file.
    stored.bytes = std::move(bytes);
  }
  return stored;
}

// The JSON library holds strings as UTF-8, which is what toStdString produces.
std::string utf8(const QString& s) {
  return s.toStdString();
}

// Builds the whole file from the record alone, so members of the old file that the record does not
// know are gone after a save. Sections and members come out in the order written here, because
// ordered_json keeps insertion order. The four fields passed through protect_secret must be the
// same four that load passes through unprotect_secret.
QByteArray render(const AppCfg& cfg) {
  // Made an array explicitly: a default json value with nothing pushed is null, and list_of would
  // refuse that at the next load instead of reading an empty list.
  json favorites = json::array();
  for (const QString& v : cfg.volcengine.favorite_voice_types) favorites.push_back(utf8(v));

  json root = json::object();
  root["aliyun"] = {{"api_key", utf8(protect_secret(cfg.aliyun.api_key))},
                    {"model", utf8(cfg.aliyun.model)},
                    {"speaker", utf8(cfg.aliyun.speaker)}};
  root["tencent"] = {{"secret_id", utf8(cfg.tencent.secret_id)},
                     {"secret_key", utf8(protect_secret(cfg.tencent.secret_key))},
                     {"region", utf8(cfg.tencent.region)},
                     {"voice_type", utf8(cfg.tencent.voice_type)}};
  root["baidu"] = {{"app_id", utf8(cfg.baidu.app_id)},
                   {"api_key", utf8(cfg.baidu.api_key)},
                   {"secret_key", utf8(protect_secret(cfg.baidu.secret_key))}};
  root["volcengine"] = {{"app_id", utf8(cfg.volcengine.app_id)},
                        {"access_token", utf8(protect_secret(cfg.volcengine.access_token))},
                        {"cluster", utf8(cfg.volcengine.cluster)},
                        {"voice_type", utf8(cfg.volcengine.voice_type)},
                        {"favorite_voice_types", favorites}};
  root["edge"] = {{"voice", utf8(cfg.edge.voice)}};
  json formats = json::array();
  for (const QString& format : cfg.ui_state.subtitle_formats) formats.push_back(utf8(format));
  root["ui_state"] = {{"backend_display", utf8(cfg.ui_state.backend_display)},
                      {"open_after", cfg.ui_state.open_after},
                      {"sub_max_lines", cfg.ui_state.sub_max_lines},
                      {"subtitle_formats", formats},
                      {"srt_screens", cfg.ui_state.srt_screens},
                      {"sub_karaoke", cfg.ui_state.sub_karaoke},
                      {"sub_highlight_color", utf8(cfg.ui_state.sub_highlight_color)},
                      {"video_bg", utf8(cfg.ui_state.video_bg)},
                      {"video_bg_image", utf8(cfg.ui_state.video_bg_image)},
                      {"video_bg_video", utf8(cfg.ui_state.video_bg_video)},
                      {"video_bg_folder", utf8(cfg.ui_state.video_bg_folder)},
                      {"video_bg_fit", utf8(cfg.ui_state.video_bg_fit)},
                      {"video_bgm", utf8(cfg.ui_state.video_bgm)},
                      {"video_bgm_db", cfg.ui_state.video_bgm_db},
                      {"video_bgm_in_mp3", cfg.ui_state.video_bgm_in_mp3},
                      {"video_encoding", utf8(cfg.ui_state.video_encoding)},
                      {"video_title_card", utf8(cfg.ui_state.video_title_card)},
                      {"input_dir", utf8(cfg.ui_state.input_dir)},
                      {"output_dir", utf8(cfg.ui_state.output_dir)},
                      {"make_video", cfg.ui_state.make_video},
                      {"video_preset", utf8(cfg.ui_state.video_preset)},
                      {"video_w", cfg.ui_state.video_w},
                      {"video_h", cfg.ui_state.video_h},
                      {"bg_color", utf8(cfg.ui_state.bg_color)},
                      {"fontfile", utf8(cfg.ui_state.fontfile)}};
  root["synthesis"] = {{"cache_max_mb", cfg.synthesis.cache_max_mb},
                       {"concurrency", cfg.synthesis.concurrency}};
  // loudness_lufs is written as null when it has no value, which from_json reads back as off.
  const AudiobookCfg& book = cfg.audiobook;
  root["audiobook"] = {{"chapters", book.chapters},
                       {"chapter_pattern", utf8(book.chapter_pattern)},
                       {"chapter_pause_ms", book.chapter_pause_ms},
                       {"output_m4b", book.output_m4b},
                       {"m4b_kbps", book.m4b_kbps},
                       {"split_chapters", book.split_chapters},
                       {"output_read_along", book.output_read_along},
                       {"read_along_unit", utf8(book.read_along_unit)},
                       {"loudness_lufs", book.loudness_lufs ? json(*book.loudness_lufs) : json()},
                       {"true_peak_dbtp", book.true_peak_dbtp},
                       {"head_silence_ms", book.head_silence_ms},
                       {"tail_silence_ms", book.tail_silence_ms}};
  json rules = json::array();
  for (const PronunciationRule& rule : cfg.pronunciations) {
    rules.push_back({{"from", utf8(rule.from)}, {"to", utf8(rule.to)}, {"regex", rule.regex}});
  }
  root["pronunciations"] = rules;
  json roles = json::array();
  for (const RoleVoice& role : cfg.roles) roles.push_back(role_voice_json(role, true));
  root["roles"] = roles;
  root["role_options"] = {
      {"only_configured", cfg.role_options.only_configured},
      {"speaker_names", cfg.role_options.speaker_names},
      {"quoted_dialogue", cfg.role_options.quoted_dialogue},
      {"dialogue_voice", role_voice_json(cfg.role_options.dialogue_voice, false)}};
  root["pauses"] = {{"sentence_ms", cfg.pauses.sentence_ms}, {"clause_ms", cfg.pauses.clause_ms}};
  json prices = json::object();
  // The full table goes out, list prices included, so after a save the file's numbers win over
  // default_prices() at the next load.
  for (auto it = cfg.prices.cbegin(); it != cfg.prices.cend(); ++it) {
    prices[utf8(it.key())] = it.value();
  }
  root["prices"] = prices;

  // Raw line breaks only ever separate lines here (inside strings they are escaped), so they
  // can be turned into the platform's line ends as a whole.
  QString text = QString::fromStdString(root.dump(2, ' ', false, json::error_handler_t::replace));
  // Done on the finished text, since dump itself only writes "\n". Its replace handler puts a
  // substitute character for invalid UTF-8 where the default handler would throw.
  if (platform_line_end() != u"\n") text.replace(u'\n', platform_line_end());
  return text.toUtf8();
}

// save_file returns a reason only on failure; it becomes a ConfigError that names the path.
void write_file(const QString& path, const QByteArray& bytes) {
  if (const std::optional<QString> why = save_file(path, bytes)) {
    throw ConfigError(
        QStringLiteral("无法保存配置文件 %1：%2").arg(QDir::toNativeSeparators(path), *why));
  }
}

// A file the store could not use may still hold the user's only copy of a credential: keep
// it beside the new one rather than overwrite it.
void preserve_unusable(const QString& path) {
  // The file is read again at this moment, so damage done since the last load is noticed as well.
  const Stored stored = read_stored(path);
  // Nothing to set aside: there is no file, it is usable, or its content could not be read and
  // there are no bytes to copy.
  if (stored.missing || stored.cfg || !stored.unreadable.isEmpty()) return;
  // A failed copy throws, which stops save before the old file is replaced.
  write_file(path + QStringLiteral(".bad"), stored.bytes);
}

// Sets an unusable file aside as "<file>.bad" and says so; empty for a missing file.
QString unusable_file_warning(const QString& path, const Stored& stored) {
  // No file is the normal state before the first save, so it gives no warning.
  if (stored.missing) return {};
  const QString shown = QDir::toNativeSeparators(path);
  if (!stored.unreadable.isEmpty()) {
    return QStringLiteral("配置文件无法读取：%1（%2），本次使用默认设置。")
        .arg(shown, stored.unreadable);
  }
  const QString bad = path + QStringLiteral(".bad");
  try {
    // load must not throw, so a copy that fails is told in the returned text instead.
    write_file(bad, stored.bytes);
  } catch (const ConfigError& e) {
    return QStringLiteral("配置文件 %1 不是有效的 JSON 对象，本次使用默认设置；未能另存：%2")
        .arg(shown, e.message());
  }
  return QStringLiteral("配置文件 %1 不是有效的 JSON 对象，已另存为 %2，本次使用默认设置。")
      .arg(shown, QDir::toNativeSeparators(bad));
}

}  // namespace

QString AppCfg::default_path() {
  // Worked out on each call, so a change of the working directory between load and save leads to
  // another file.
  return QDir::current().absoluteFilePath(QStringLiteral("config.json"));
}

AppCfg AppCfg::load(QString* warning) {
  return load(default_path(), warning);
}

AppCfg AppCfg::load(const QString& path, QString* warning) {
  Stored stored = read_stored(path);
  if (!stored.cfg) {
    // The ".bad" copy is a side effect of building this text, so it is made here only when a
    // warning is asked for. Otherwise save makes it before replacing the file. After a successful
    // load `warning` is left untouched.
    if (warning) *warning = unusable_file_warning(path, stored);
    return AppCfg{};
  }
  AppCfg cfg = std::move(*stored.cfg);
  // Decodes the stored form in place. A new secret field must be added here and wrapped with
  // protect_secret in render; doing only one would leave the stored form in memory or the plain
  // text in the file.
  for (QString* secret : {&cfg.aliyun.api_key, &cfg.tencent.secret_key, &cfg.baidu.secret_key,
                          &cfg.volcengine.access_token}) {
    *secret = unprotect_secret(*secret);
  }
  return cfg;
}

void AppCfg::save() const {
  save(default_path());
}

void AppCfg::save(const QString& path) const {
  const QByteArray bytes = render(*this);  // protects the secrets first: may fail, writes nothing
  // Has to come before write_file, which replaces the very content this step keeps.
  preserve_unusable(path);
  write_file(path, bytes);
}

BackendArgs AppCfg::kwargs_for_backend(const QString& backend_name) const {
  // Folding the case lets "Tencent" and "tencent" reach the same branch; blanks are not trimmed.
  const QString key = backend_name.toLower();
  if (key == u"aliyun") {
    return {{QStringLiteral("api_key"), aliyun.api_key},
            {QStringLiteral("model"), aliyun.model},
            {QStringLiteral("speaker"), aliyun.speaker}};
  }
  // The voice goes out under the key "voice", although the record and the file call it voice_type;
  // the volcengine branch does the same.
  if (key == u"tencent") {
    return {{QStringLiteral("secret_id"), tencent.secret_id},
            {QStringLiteral("secret_key"), tencent.secret_key},
            {QStringLiteral("region"), tencent.region},
            {QStringLiteral("voice"), tencent.voice_type}};
  }
  if (key == u"baidu") {
    return {{QStringLiteral("app_id"), baidu.app_id},
            {QStringLiteral("api_key"), baidu.api_key},
            {QStringLiteral("secret_key"), baidu.secret_key}};
  }
  if (key == u"volcengine") {
    return {{QStringLiteral("app_id"), volcengine.app_id},
            {QStringLiteral("access_token"), volcengine.access_token},
            {QStringLiteral("cluster"), volcengine.cluster},
            {QStringLiteral("voice"), volcengine.voice_type}};
  }
  // "edge" ends here like an empty or unknown name, so edge.voice is not handed out by this
  // method.
  return {};
}

}  // namespace vq
