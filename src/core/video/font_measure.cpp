/*
 * Works out which font draws each character and how wide it comes out, following libass's rules so
 * that lines measured here fit when rendered. The constructor settles on a primary face: the given
 * file, else the installed family, else the system's sans-serif. Text is then split into runs of
 * one face, which runs() reports by name and advances() shapes with HarfBuzz. Opened faces and
 * fallback choices are cached in Fonts even by these const methods, so one object must not be used
 * from two threads at once; the mutex covers the fontconfig lookups alone.
 */
#include "video/font_measure.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ft.h>
#include <hb.h>

#include <QFile>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>

namespace vq {

namespace {

// Shared by both lookups below and not recursive, so neither may call the other while holding it.
std::mutex& fontconfig_mutex() {
  static std::mutex m;
  return m;
}

// Characters that take the font of the text around them rather than choosing one.
bool follows_neighbour(char32_t cp) {
  // Without this a space or a combining accent could break a word into separate runs, and an
  // accent would be shaped apart from its letter.
  const QChar::Category cat = QChar::category(cp);
  return QChar::isSpace(cp) || cat == QChar::Mark_NonSpacing || cat == QChar::Mark_Enclosing ||
         cat == QChar::Mark_SpacingCombining || cat == QChar::Other_Control ||
         cat == QChar::Other_Format || (cp >= 0xFE00 && cp <= 0xFE0F);
}

// The file name belongs to the pattern, so it is copied into a QString before the caller frees
// that. An empty path stands for no match, and a missing index counts as 0.
FontMatch match_of(FcPattern* font) {
  FcChar8* file = nullptr;
  if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) return {};
  int index = 0;
  FcPatternGetInteger(font, FC_INDEX, 0, &index);
  return {QString::fromUtf8(reinterpret_cast<const char*>(file)), index};
}

// A name that can stand for a face at all: the script writer decides where it can be written.
bool usable_name(const QString& name) {
  // A leading @ asks for the vertical form of a font, so it cannot name the face itself.
  if (name.isEmpty() || name.startsWith(u'@')) return false;
  for (const QChar c : name) {
    if (c.category() == QChar::Other_Control) return false;
  }
  return true;
}

// The Windows-platform name `id` of `face`, the US English record first.
QString sfnt_name(FT_Face face, FT_UShort id) {
  QString best;
  bool best_english = false;
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    if (FT_Get_Sfnt_Name(face, i, &name) != 0) continue;
    if (name.platform_id != TT_PLATFORM_MICROSOFT || name.name_id != id) continue;
    if (name.encoding_id != TT_MS_ID_UNICODE_CS && name.encoding_id != TT_MS_ID_UCS_4 &&
        name.encoding_id != TT_MS_ID_SYMBOL_CS) {
      continue;
    }
    const bool english = name.language_id == TT_MS_LANGID_ENGLISH_UNITED_STATES;
    // The first usable record is kept until a US English one turns up; after that nothing replaces
    // it.
    if (!best.isEmpty() && (best_english || !english)) continue;
    QString text;
    // The bytes are UTF-16 with the high byte first: 4E 2D becomes U+4E2D. An odd last byte is
    // ignored.
    for (FT_UInt b = 0; b + 1 < name.string_len; b += 2) {
      text.append(QChar(char16_t(name.string[b] << 8 | name.string[b + 1])));
    }
    text = text.trimmed();
    if (text.isEmpty()) continue;
    best = text;
    best_english = english;
  }
  return best;
}

// The name that makes libass pick `face`: libass takes a face whose full name matches at once,
// and a family name only with the regular member of the family, so the full name comes first.
QString libass_name(FT_Face face) {
  for (const FT_UShort id : {FT_UShort(TT_NAME_ID_FULL_NAME), FT_UShort(TT_NAME_ID_FONT_FAMILY)}) {
    const QString name = sfnt_name(face, id);
    if (usable_name(name)) return name;
  }
  // Reached by fonts that carry no usable Windows record. An empty result tells face_for that the
  // face cannot be addressed by name.
  const QString family = face->family_name ? QString::fromUtf8(face->family_name) : QString();
  return usable_name(family) ? family : QString();
}

}  // namespace

// Finds the best substitute for `family`, whether or not that family is installed. A codepoint of
// 0 takes the first font that has a file; any other value skips fonts lacking the character.
FontMatch _system_font_match(const QString& family, char32_t codepoint) {
  const std::lock_guard lock(fontconfig_mutex());
  if (!FcInit()) return {};
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY,
                     reinterpret_cast<const FcChar8*>(family.toUtf8().constData()));
  FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
  // Both substitutions have to run before the sort: they apply the user's configured aliases and
  // fill in the properties left unset.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // Sorted from best to worst. Trimming drops fonts that add no characters to those before them,
  // so the first font holding a given character survives.
  FcFontSet* sorted = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
  FontMatch match;
  for (int i = 0; sorted && i < sorted->nfont; ++i) {
    FcPattern* font = sorted->fonts[i];
    if (codepoint != 0) {
      FcCharSet* charset = nullptr;
      if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch ||
          !FcCharSetHasChar(charset, codepoint)) {
        continue;
      }
    }
    match = match_of(font);
    if (!match.path.isEmpty()) break;
  }
  if (sorted) FcFontSetDestroy(sorted);
  FcPatternDestroy(pattern);
  return match;
}

// Listing, unlike sorting, returns just the fonts that really match, so a family that is not
// installed gives an empty match and the constructor can move on to its next choice.
FontMatch _installed_family(const QString& family) {
  const std::lock_guard lock(fontconfig_mutex());
  if (!FcInit()) return {};
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY,
                     reinterpret_cast<const FcChar8*>(family.toUtf8().constData()));
  FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, FC_WIDTH,
                                          static_cast<char*>(nullptr));
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  // The regular, upright, normal-width member, as libass would pick for plain text.
  FontMatch match;
  int best = std::numeric_limits<int>::max();
  for (int i = 0; fonts && i < fonts->nfont; ++i) {
    // A property that a font does not state keeps the regular value and adds no distance.
    int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN, width = FC_WIDTH_NORMAL;
    FcPatternGetInteger(fonts->fonts[i], FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(fonts->fonts[i], FC_SLANT, 0, &slant);
    FcPatternGetInteger(fonts->fonts[i], FC_WIDTH, 0, &width);
    // Regular scores 0, while bold (200 against 80) scores 120 and upright bold loses to an italic
    // of regular weight at 100. On a tie the font listed first stays.
    const int distance = std::abs(weight - FC_WEIGHT_REGULAR) + std::abs(slant - FC_SLANT_ROMAN) +
                         std::abs(width - FC_WIDTH_NORMAL);
    if (distance >= best) continue;
    const FontMatch candidate = match_of(fonts->fonts[i]);
    if (candidate.path.isEmpty()) continue;
    match = candidate;
    best = distance;
  }
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return match;
}

// `faces` owns the opened fonts; `primary` and `fallback` just point into it. The faces sit behind
// unique_ptr, so these pointers survive later insertions. Nothing is evicted before the object
// ends.
struct FontMeasure::Fonts {
  struct Face {
    FT_Face ft = nullptr;
    hb_font_t* hb = nullptr;
    QString path;
    QString name;
    QString family;
  };

  FT_Library library = nullptr;
  double size_px = 0;
  Face* primary = nullptr;
  std::map<std::pair<QString, int>, std::unique_ptr<Face>> faces;
  std::map<char32_t, Face*> fallback;  // nullptr: no system font has the character

  ~Fonts() {
    for (auto& [key, face] : faces) {
      if (!face) continue;
      // HarfBuzz holds its own reference to the FreeType face, so both sides are released, and the
      // library goes last because the faces live in it.
      hb_font_destroy(face->hb);
      FT_Done_Face(face->ft);
    }
    if (library) FT_Done_FreeType(library);
  }

  // The renderer sizes a font so that its Windows ascent plus descent spans the font size,
  // whatever the font's em square; the em size in pixels follows from that.
  double em_pixels(FT_Face face) const {
    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    double scale = 1.0;
    if (os2) {
      // The descender is negative below the baseline, so subtracting it adds its depth. The
      // typographic metrics step in when this height is 0.
      int ft_height = hhea ? hhea->Ascender - hhea->Descender : 0;
      if (ft_height == 0) ft_height = os2->sTypoAscender - os2->sTypoDescender;
      const int os2_height = os2->usWinAscent + os2->usWinDescent;
      if (ft_height != 0 && os2_height != 0) scale = double(ft_height) / os2_height;
    }
    const int real_height = face->ascender - face->descender;
    if (real_height <= 0) return size_px;
    // At size 48, with 1000 units per em, heights of 1200 in hhea and in the face, and a Windows
    // height of 1400, the scale is 1200 / 1400 and the em comes to 48 * 1000 / 1400, about 34.3
    // pixels.
    return size_px * scale * face->units_per_EM / real_height;
  }

  // Opens a font file once per path and index. A failure is stored as a null entry, so a broken
  // file is not tried again.
  Face* open(const QString& path, int index) {
    auto key = std::make_pair(path, index);
    if (auto it = faces.find(key); it != faces.end()) return it->second.get();
    FT_Face ft = nullptr;
    if (FT_New_Face(library, QFile::encodeName(path).constData(), index, &ft) != 0) {
      faces.emplace(key, nullptr);
      return nullptr;
    }
    auto face = std::make_unique<Face>();
    face->ft = ft;
    face->path = path;
    face->name = libass_name(ft);
    const QString family = sfnt_name(ft, TT_NAME_ID_FONT_FAMILY);
    face->family =
        family.isEmpty() && ft->family_name ? QString::fromUtf8(ft->family_name) : family;
    hb_face_t* hb_face = hb_ft_face_create_referenced(ft);
    face->hb = hb_font_create(hb_face);
    // The font keeps its own reference to the face, so the local one can be dropped.
    hb_face_destroy(hb_face);
    // HarfBuzz works in whole numbers, so positions are kept in 64ths of a pixel: an em of 34.29
    // becomes 2194. advances() divides by 64 to get back.
    const int scale = static_cast<int>(std::lround(em_pixels(ft) * 64));
    hb_font_set_scale(face->hb, scale, scale);
    Face* raw = face.get();
    faces[key] = std::move(face);
    return raw;
  }

  // Needs a primary face; runs() and advances() return early without one.
  Face* face_for(char32_t cp) {
    // Glyph index 0 means that the font lacks the character.
    if (FT_Get_Char_Index(primary->ft, cp) != 0) return primary;
    if (auto it = fallback.find(cp); it != fallback.end()) return it->second ? it->second : primary;
    // Asks with the primary's family, so fontconfig prefers fonts it ranks near that one.
    const FontMatch match = _system_font_match(primary->family, cp);
    Face* face = match.path.isEmpty() ? nullptr : open(match.path, match.index);
    // A fallback that libass could not be pointed at would be chosen by libass's own rules.
    if (face && (FT_Get_Char_Index(face->ft, cp) == 0 || face->name.isEmpty())) face = nullptr;
    // Misses are stored too, since a font lookup for every repeated character would be slow. They
    // are drawn with the primary face.
    fallback[cp] = face;
    return face ? face : primary;
  }

  // The face of each stretch of `text`, as the advances and the script's font tags use them.
  template <typename Visit>
  void for_each_run(const QString& text, Visit visit) {
    const qsizetype n = text.size();
    Face* run_face = nullptr;
    qsizetype run_start = 0;
    for (qsizetype i = 0; i < n;) {
      char32_t cp = text.at(i).unicode();
      qsizetype width = 1;
      // A surrogate pair is looked up as one character and advances by 2, so a run cannot split
      // it. A lone half is looked up as it stands.
      if (QChar::isHighSurrogate(cp) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
        cp = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
        width = 2;
      }
      Face* face = run_face;
      // The first character picks a face even if it is a space. In "A 中", with the last character
      // missing from the primary, the space stays with the A: runs [0, 2) and [2, 3).
      if (!face || !follows_neighbour(cp)) face = face_for(cp);
      if (face != run_face) {
        if (run_face && i > run_start) visit(run_face, run_start, i);
        run_face = face;
        run_start = i;
      }
      i += width;
    }
    if (run_face && n > run_start) visit(run_face, run_start, n);
  }
};

FontMeasure::FontMeasure(const QString& fontfile, const QString& family, double size_px)
    : fonts_(std::make_unique<Fonts>()) {
  fonts_->size_px = size_px;
  // Without FreeType there is no primary face, and measuring falls back to the estimate in
  // advances().
  if (FT_Init_FreeType(&fonts_->library) != 0) {
    fonts_->library = nullptr;
    return;
  }
  // A file that cannot be opened is not an error: the next choices are tried, so primary_file()
  // may differ from the file asked for.
  if (!fontfile.isEmpty()) fonts_->primary = fonts_->open(fontfile, 0);
  if (!fonts_->primary && !family.isEmpty()) {
    const FontMatch match = _installed_family(family);
    if (!match.path.isEmpty()) fonts_->primary = fonts_->open(match.path, match.index);
  }
  if (!fonts_->primary) {
    const FontMatch match = _system_font_match(QStringLiteral("sans-serif"));
    if (!match.path.isEmpty()) fonts_->primary = fonts_->open(match.path, match.index);
  }
}

FontMeasure::~FontMeasure() = default;

QString FontMeasure::primary_file() const {
  return fonts_->primary ? fonts_->primary->path : QString();
}

QString FontMeasure::primary_name() const {
  return fonts_->primary ? fonts_->primary->name : QString();
}

std::vector<FontRun> FontMeasure::runs(const QString& text) const {
  std::vector<FontRun> result;
  if (!fonts_->primary) {
    // One run over the whole text with an empty name, marked as primary, so callers still get full
    // coverage.
    if (!text.isEmpty()) result.push_back({0, text.size(), {}, true});
    return result;
  }
  fonts_->for_each_run(text, [&](Fonts::Face* face, qsizetype from, qsizetype to) {
    result.push_back({from, to, face->name, face == fonts_->primary});
  });
  return result;
}

// Gives one width per UTF-16 unit, in pixels, so the width of a stretch is the sum of its entries.
std::vector<double> FontMeasure::advances(const QString& text) const {
  const qsizetype n = text.size();
  std::vector<double> result(static_cast<size_t>(n), 0.0);
  if (!fonts_->primary) {
    // Without any font the renderer draws nothing legible either; an estimate keeps lines
    // about the right length.
    for (qsizetype i = 0; i < n; ++i) {
      const char16_t c = text.at(i).unicode();
      // At size 40 a Latin letter counts 22 and a CJK character 40. The high half of a surrogate
      // pair lies above the limit and carries the full width, the low half 0.
      const bool wide = c >= 0x1100 && !text.at(i).isLowSurrogate();
      result[static_cast<size_t>(i)] =
          text.at(i).isLowSurrogate() ? 0.0 : (wide ? 1.0 : 0.55) * fonts_->size_px;
    }
    return result;
  }
  const auto* units = reinterpret_cast<const uint16_t*>(text.utf16());
  hb_buffer_t* buffer = hb_buffer_create();
  // The renderer shapes without kerning unless a script asks for it.
  const hb_feature_t no_kerning{HB_TAG('k', 'e', 'r', 'n'), 0, 0, HB_FEATURE_GLOBAL_END};
  fonts_->for_each_run(text, [&](Fonts::Face* face, qsizetype from, qsizetype to) {
    hb_buffer_clear_contents(buffer);
    // The whole text is passed with the run's offset, so letters at a run's edge see their
    // neighbours, and the clusters that come back index the full text rather than the run.
    hb_buffer_add_utf16(buffer, units, static_cast<int>(n), static_cast<unsigned>(from),
                        static_cast<int>(to - from));
    // Clearing the buffer also dropped script and direction, which shaping needs, so they are
    // guessed anew for each run.
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(face->hb, buffer, &no_kerning, 1);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    for (unsigned g = 0; g < count; ++g) {
      const auto at = static_cast<size_t>(info[g].cluster);
      // Widths are added to the unit that starts the cluster. A ligature of "fi" with an advance
      // of 640 puts 10.0 on the f and leaves 0 on the i, and a mark with its own glyph adds to its
      // base letter.
      if (at < result.size()) result[at] += pos[g].x_advance / 64.0;
    }
  });
  hb_buffer_destroy(buffer);
  return result;
}

}  // namespace vq
