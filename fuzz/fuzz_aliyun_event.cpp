// The JSON events of DashScope's WebSocket task protocol, the sentence words included.
#include "aliyun_backend.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const auto event = vq::AliyunBackend::_read_event(vq::fuzz::bytes(data, size))) {
    for (const vq::ServiceWord& w : event->words) {
      if ((w.begin < 0) != (w.end < 0) || w.begin > w.end) std::abort();
    }
  }
  return 0;
}
