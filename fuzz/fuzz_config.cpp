// config.json as the window and the CLI load it, secrets included.
#include "config/app_cfg.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString path = vq::fuzz::input_file(data, size, QStringLiteral("config.json"));
  const vq::AppCfg cfg = vq::AppCfg::load(path);
  (void)cfg.kwargs_for_backend(QStringLiteral("volcengine"));
  return 0;
}
