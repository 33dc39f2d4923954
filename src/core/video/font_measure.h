#pragma once

#include <QString>
#include <memory>
#include <vector>

namespace vq {

// A stretch of text drawn in one font: [begin, end) in UTF-16 units.
struct FontRun {
  qsizetype begin = 0;
  qsizetype end = 0;
  QString name;  // the name that makes libass pick exactly this face
  bool primary = false;
  bool operator==(const FontRun&) const = default;
};

// How wide text comes out in the subtitle renderer, in picture pixels, and which font files
// draw it. Text is shaped with the primary font at the renderer's pixel size; characters that
// font lacks are measured with the system font that has them. The subtitle script names each
// of these faces for its stretch of text (runs()), so libass draws with the very files measured
// here rather than choosing by its own rules, which differ from fontconfig's.
class FontMeasure {
 public:
  // `fontfile` is the chosen font file; when it is empty or unreadable, the primary font is
  // the system font named exactly `family`, else the system's sans-serif font. `size_px` is
  // the subtitle font size in picture pixels. When no font at all can be opened the widths are
  // estimated from the characters' kind.
  FontMeasure(const QString& fontfile, const QString& family, double size_px);
  ~FontMeasure();
  FontMeasure(const FontMeasure&) = delete;
  FontMeasure& operator=(const FontMeasure&) = delete;

  // The horizontal advance of each UTF-16 unit of `text`: a shaped cluster's whole advance
  // sits on its first unit, the cluster's other units hold 0. The sum over a range is the
  // range's width.
  std::vector<double> advances(const QString& text) const;

  // `text` cut into stretches of one face each, in order, covering it whole.
  std::vector<FontRun> runs(const QString& text) const;

  // The file that measures the text in the primary font; empty when there is none.
  QString primary_file() const;
  // The name that makes libass pick the primary face; empty when there is none.
  QString primary_name() const;

 private:
  struct Fonts;
  std::unique_ptr<Fonts> fonts_;
};

// The file and face index fontconfig picks for `family`, optionally one that has `codepoint`;
// an empty path when there is none.
struct FontMatch {
  QString path;
  int index = 0;
};
FontMatch _system_font_match(const QString& family, char32_t codepoint = 0);

// The installed face whose family is exactly `family`, without fontconfig's substitutes; an
// empty path when there is none.
FontMatch _installed_family(const QString& family);

}  // namespace vq
