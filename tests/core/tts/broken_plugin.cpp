/*
 * Defines a backend module whose constructor calls vq_test_absent_dep_value, which is only
 * declared here, so the module needs absent_dep.cpp's definition from elsewhere.
 */
#include "tts/base_tts.h"

extern "C" int vq_test_absent_dep_value();

namespace vq {

class TencentBackend : public BaseTTS {
 public:
  explicit TencentBackend(const BackendArgs& args)
      : BaseTTS(QStringLiteral("TencentBackend"), args, {}) {
    vq_test_absent_dep_value();
  }
  QString name() const override { return QStringLiteral("tencent"); }
  void tts_to_file(const QString&, const QString&) override {}
};

VOXQUILL_BACKEND_CLASS(TencentBackend)

}  // namespace vq
