#pragma once

#include <QString>
#include <functional>

#include "tts/base_tts.h"

namespace vq::test {

// How a backend took a service's refusal: "wait" (throttled: the same request may pass later),
// "quota" (used up for a period: the run ends), "fail" (this request failed) or "none".
inline QString refusal_kind(const std::function<void()>& call) {
  try {
    call();
  } catch (const ThrottledError&) {
    return QStringLiteral("wait");
  } catch (const QuotaExhaustedError&) {
    return QStringLiteral("quota");
  } catch (const Error&) {
    return QStringLiteral("fail");
  }
  return QStringLiteral("none");
}

}  // namespace vq::test
