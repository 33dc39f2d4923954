// The JSON events of DashScope's WebSocket task protocol.
#include "aliyun_backend.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)vq::AliyunBackend::_read_event(vq::fuzz::bytes(data, size));
  return 0;
}
