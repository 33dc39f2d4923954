#include "edge_backend.h"

namespace vq {

VOXQUILL_BACKEND_CLASS(EdgeBackend)

}  // namespace vq
