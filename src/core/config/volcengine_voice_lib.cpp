/*
 * Builds the Volcengine voice catalogue and sorts it for display. Loading turns the built-in rows
 * into items, then parses the user's JSON array and normalizes each entry; both sources pass
 * through one `seen` set, so a voice_type enters once. Ordering is a separate step on a copy of
 * the list, using favourites, language, scene and name. Problems in the user file are absorbed: a
 * bad file yields no additions, and a bad entry is skipped while the others still load.
 */
#include "config/volcengine_voice_lib.h"

#include <algorithm>

#include "common/user_file.h"

namespace vq {

// The row count is part of the type, so adding or removing a row means changing 37 here and in the
// header. Row order matters too: it is the catalogue order, and it decides between voices that
// compare equal in the display sort.
const std::array<BuiltinVoiceRow, 37> BUILTIN_VOLCENGINE_VOICES = {{
    {"灿灿/Shiny", "通用场景", "中文", "zh_female_cancan_mars_bigtts"},
    {"清新女声", "通用场景", "中文", "zh_female_qingxinnvsheng_mars_bigtts"},
    {"爽快思思/Skye", "通用场景", "中文", "zh_female_shuangkuaisisi_moon_bigtts"},
    {"温暖阿虎/Alvin", "通用场景", "中/英", "zh_male_wennuanahu_moon_bigtts"},
    {"少年梓辛/Brayan", "通用场景", "中/英", "zh_male_shaonianzixin_moon_bigtts"},
    {"知性女声", "通用场景", "中文", "zh_female_zhixingnvsheng_mars_bigtts"},
    {"清爽男大", "通用场景", "中文", "zh_male_qingshuangnanda_mars_bigtts"},
    {"邻家女孩", "通用场景", "中文", "zh_female_linjianvhai_moon_bigtts"},
    {"渊博小叔", "通用场景", "中文", "zh_male_yuanboxiaoshu_moon_bigtts"},
    {"阳光青年", "通用场景", "中文", "zh_male_yangguangqingnian_moon_bigtts"},
    {"甜美小源", "通用场景", "中文", "zh_female_tianmeixiaoyuan_moon_bigtts"},
    {"清澈梓梓", "通用场景", "中文", "zh_female_qingchezizi_moon_bigtts"},
    {"解说小明", "通用场景", "中文", "zh_male_jieshuoxiaoming_moon_bigtts"},
    {"开朗姐姐", "通用场景", "中文", "zh_female_kailangjiejie_moon_bigtts"},
    {"邻家男孩", "通用场景", "中文", "zh_male_linjiananhai_moon_bigtts"},
    {"甜美悦悦", "通用场景", "中文", "zh_female_tianmeiyueyue_moon_bigtts"},
    {"心灵鸡汤", "通用场景", "中文", "zh_female_xinlingjitang_moon_bigtts"},
    {"温柔小哥", "通用场景", "中文", "zh_male_wenrouxiaoge_mars_bigtts"},
    {"湾湾小何", "趣味方言", "中文", "zh_female_wanwanxiaohe_moon_bigtts"},
    {"京腔侃爷/Harmony", "趣味方言", "中文", "zh_male_jingqiangkanye_moon_bigtts"},
    {"北京小爷", "趣味方言", "中文", "zh_male_beijingxiaoye_moon_bigtts"},
    {"浩宇小哥", "趣味方言", "中文", "zh_male_haoyuxiaoge_moon_bigtts"},
    {"呆萌川妹", "趣味方言", "中文", "zh_female_daimengchuanmei_moon_bigtts"},
    {"はるこ/Esmeralda", "多语种", "日/西", "multi_female_shuangkuaisi_moon_bigtts"},
    // The accented letter is written as an escape so that it stays the single precomposed
    // character whatever an editor does to the file.
    {"かずね/Javier or \u00C1lvaro", "多语种", "日/西", "multi_male_jingqiangkanye_moon_bigtts"},
    {"あけみ", "多语种", "日语", "multi_female_gaolengyujie_moon_bigtts"},
    {"ひろし/Roberto", "多语种", "日/西", "multi_male_wanqudashu_moon_bigtts"},
    {"知性温婉", "通用场景", "中文", "ICL_zh_female_zhixingwenwan_tob"},
    {"暖心体贴", "通用场景", "中文", "ICL_zh_male_nuanxintitie_tob"},
    {"温柔文雅", "通用场景", "中文", "ICL_zh_female_wenrouwenya_tob"},
    {"开朗轻快", "通用场景", "中文", "ICL_zh_male_kailangqingkuai_tob"},
    {"活泼爽朗", "通用场景", "中文", "ICL_zh_male_huoposhuanglang_tob"},
    {"率真小伙", "通用场景", "中文", "ICL_zh_male_shuaizhenxiaohuo_tob"},
    {"病弱少女", "角色扮演", "中文", "ICL_zh_female_bingruoshaonv_tob"},
    {"活泼女孩", "角色扮演", "中文", "ICL_zh_female_huoponvhai_tob"},
    {"和蔼奶奶", "角色扮演", "中文", "ICL_zh_female_heainainai_tob"},
    {"邻居阿姨", "角色扮演", "中文", "ICL_zh_female_linjuayi_tob"},
}};

namespace {

// A field of a user entry as text: strings as they are, whole numbers as their digits, anything
// else (fractions, booleans, null, arrays, objects) as missing.
QString _field_text(const nlohmann::ordered_json& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end()) return {};
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  // True for signed and unsigned integers alike: 12 becomes "12", while 12.0 is parsed as a
  // floating-point number and counts as missing.
  if (it->is_number_integer()) return QString::fromStdString(it->dump());
  return {};
}

// Keeps `items` and `seen` in step, so pass the same pair for a whole load. voice_type is compared
// exactly, case included.
void _add_item(QList<VoiceItem>& items, QSet<QString>& seen, const VoiceItem& item) {
  if (seen.contains(item.voice_type)) return;
  seen.insert(item.voice_type);
  items.append(item);
}

// The user file's top-level array, or nothing when the file is absent or unusable.
std::optional<nlohmann::ordered_json> _read_user_array(const QString& path) {
  QByteArray bytes;
  try {
    // Reading is capped at SETTINGS_FILE_MAX_BYTES, and a UserFileError is treated as having no
    // user file.
    bytes = read_user_file(path, SETTINGS_FILE_MAX_BYTES);
  } catch (const UserFileError&) {
    return std::nullopt;
  }
  // The parser would skip a byte-order mark; such a file does not follow the format.
  if (bytes.startsWith("\xEF\xBB\xBF")) return std::nullopt;
  // Without exceptions, malformed JSON comes back as a discarded value, which the next line must
  // test before the document is used.
  auto doc = nlohmann::ordered_json::parse(bytes.begin(), bytes.end(), nullptr,
                                           /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
  return doc;
}

}  // namespace

QString format_voice_label(const QString& name, const QString& scene, const QString& language) {
  QStringList parts;
  // Empty parts are dropped before joining, so no doubled or trailing separator appears: a name
  // "A" with no scene and language "中文" gives "A｜中文".
  for (const QString& part : {name, scene, language}) {
    const QString trimmed = part.trimmed();
    if (!trimmed.isEmpty()) parts.append(trimmed);
  }
  return parts.join(QChar(0xFF5C));
}

QString format_voice_label(const VoiceItem& item) {
  return format_voice_label(item.name, item.scene, item.language);
}

std::optional<VoiceItem> _normalize_item(const nlohmann::ordered_json& raw) {
  if (!raw.is_object()) return std::nullopt;
  VoiceItem item;
  // Trimmed before the test, so a voice_type of blanks alone makes the entry unusable.
  item.voice_type = _field_text(raw, "voice_type").trimmed();
  if (item.voice_type.isEmpty()) return std::nullopt;
  item.name = _field_text(raw, "name").trimmed();
  // A missing name falls back to the voice_type, so the label is not left empty.
  if (item.name.isEmpty()) item.name = item.voice_type;
  item.scene = _field_text(raw, "scene").trimmed();
  item.language = _field_text(raw, "language").trimmed();
  // Built last, because it uses the name, scene and language set above.
  item.label = format_voice_label(item);
  return item;
}

QList<VoiceItem> load_volcengine_voice_library(const QString& user_file) {
  QList<VoiceItem> items;
  QSet<QString> seen;
  for (const BuiltinVoiceRow& row : BUILTIN_VOLCENGINE_VOICES) {
    VoiceItem item{QString::fromUtf8(row.name),
                   QString::fromUtf8(row.scene),
                   QString::fromUtf8(row.language),
                   QString::fromUtf8(row.voice_type),
                   {}};
    item.label = format_voice_label(item);
    _add_item(items, seen, item);
  }
  // User entries come after the built-in rows, so one that repeats a built-in voice_type is
  // ignored and cannot rename that voice.
  if (const auto user = _read_user_array(user_file)) {
    for (const auto& raw : *user) {
      if (const auto item = _normalize_item(raw)) _add_item(items, seen, *item);
    }
  }
  return items;
}

bool code_point_less(QStringView a, QStringView b) {
  // UTF-16 units order like code points except that surrogates (U+D800..U+DFFF, used above
  // U+FFFF) sort below U+E000..U+FFFF; lifting surrogates past that range restores the order.
  const auto key = [](char16_t u) -> uint32_t {
    // The two ranges trade places: surrogates move to U+F800..U+FFFF and U+E000..U+FFFF moves down
    // to U+D800..U+F7FF. For example U+1F600 starts with 0xD83D, which becomes 0xF83D, while
    // U+FF5C becomes 0xF75C and so sorts first, as its code point demands.
    return (u >= 0xD800 && u <= 0xDFFF) ? u + 0x2000u : (u >= 0xE000 ? u - 0x800u : u);
  };
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t x = a[i].unicode();
    const char16_t y = b[i].unicode();
    // The first differing unit decides. If two characters share their high surrogate, the low ones
    // are shifted equally and keep their order.
    if (x != y) return key(x) < key(y);
  }
  // One text is a prefix of the other here, so the shorter sorts first; equal texts give false, as
  // a sort comparison must.
  return a.size() < b.size();
}

bool speaks_chinese(const VoiceItem& voice) {
  // One character is enough: "中文" and "中/英" match, "日语" and "日/西" do not.
  return voice.language.contains(u'中');
}

QList<VoiceItem> order_voices_for_display(const QList<VoiceItem>& voices,
                                          const QSet<QString>& favorite_voice_types) {
  QList<VoiceItem> ordered = voices;
  // Each key is consulted only when the earlier ones tie, so a favourite Japanese voice still
  // precedes a Chinese voice that is no favourite. The stable sort keeps catalogue order for full
  // ties.
  std::stable_sort(ordered.begin(), ordered.end(), [&](const VoiceItem& a, const VoiceItem& b) {
    const bool fa = favorite_voice_types.contains(a.voice_type);
    const bool fb = favorite_voice_types.contains(b.voice_type);
    if (fa != fb) return fa;
    const bool ca = speaks_chinese(a);
    const bool cb = speaks_chinese(b);
    if (ca != cb) return ca;
    if (a.scene != b.scene) return code_point_less(a.scene, b.scene);
    return code_point_less(a.name, b.name);
  });
  return ordered;
}

}  // namespace vq
