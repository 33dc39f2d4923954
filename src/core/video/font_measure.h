#pragma once

#include <QString>
#include <memory>
#include <vector>

namespace vq {

// How wide text comes out in the subtitle renderer, in picture pixels. Text is shaped with the
// font the renderer will use at its pixel size; characters that font lacks are measured with
// the system font the renderer falls back to for them, as libass does glyph by glyph.
class FontMeasure {
 public:
  // `fontfile` is the chosen font file, or empty for the system's match of `family`.
  // `size_px` is the subtitle font size in picture pixels. When no font at all can be opened
  // the widths are estimated from the characters' kind.
  FontMeasure(const QString& fontfile, const QString& family, double size_px);
  ~FontMeasure();
  FontMeasure(const FontMeasure&) = delete;
  FontMeasure& operator=(const FontMeasure&) = delete;

  // The horizontal advance of each UTF-16 unit of `text`: a shaped cluster's whole advance
  // sits on its first unit, the cluster's other units hold 0. The sum over a range is the
  // range's width.
  std::vector<double> advances(const QString& text) const;

  // The file that measures the text in the renderer's primary font; empty when there is none.
  QString primary_file() const;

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

}  // namespace vq
