/*
 * Supplies a loadable backend that produces no audio, enough to exercise plugin loading, the
 * default voice and the check of argument names.
 */
#include "tts/base_tts.h"

namespace vq {

class EdgeBackend : public BaseTTS {
 public:
  explicit EdgeBackend(const BackendArgs& args)
      : BaseTTS(QStringLiteral("EdgeBackend"), args, {QStringLiteral("extra")},
                QStringLiteral("zh-CN-XiaoxiaoNeural")) {}
  QString name() const override { return QStringLiteral("edge"); }
  void tts_to_file(const QString&, const QString&) override {}
};

VOXQUILL_BACKEND_CLASS(EdgeBackend)

}  // namespace vq
