// The name table of a font file chosen for the subtitles (.ttf, .otf, .ttc).
#include "fuzz_support.h"
#include "video/font_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)vq::font_family_name_from_bytes(vq::fuzz::bytes(data, size));
  return 0;
}
