// The text of a drop on the window's path rows.
#include "fuzz_support.h"
#include "main_window/drop_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(vq::fuzz::bytes(data, size));
  for (const QString& path : vq::parse_drop_paths(text)) {
    if (path.isEmpty()) std::abort();
  }
  return 0;
}
