#include "aliyun_backend.h"

namespace vq {

VOXQUILL_BACKEND_CLASS(AliyunBackend)

}  // namespace vq
