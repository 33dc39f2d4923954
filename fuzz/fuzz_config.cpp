// config.json as the window and the CLI load it, secrets included, with the range check both
// front ends run after loading: no number it leaves behind may lie outside its row's range.
#include <cstdlib>

#include "batch/number_settings.h"
#include "config/app_cfg.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString path = vq::fuzz::input_file(data, size, QStringLiteral("config.json"));
  vq::AppCfg cfg = vq::AppCfg::load(path);
  (void)cfg.kwargs_for_backend(QStringLiteral("volcengine"));
  (void)vq::enforce_config_ranges(cfg);
  for (const vq::NumberSetting& setting : vq::NUMBER_SETTINGS) {
    if (!setting.stored) continue;
    const std::optional<double> value = setting.stored->get(cfg);
    if (value && !vq::accepts(setting, *value)) std::abort();
  }
  if (!cfg.wrong_type_members.isEmpty()) std::abort();
  return 0;
}
