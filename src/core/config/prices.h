#pragma once

#include <QMap>
#include <QString>
#include <optional>

namespace vq {

// What a service bills for.
enum class BillingUnit {
  Characters,           // every character sent counts once
  DashScopeCharacters,  // a CJK ideograph counts twice, any other character once
  Utf8Bytes,            // bytes of the text as UTF-8
  BaiduCalls,           // one call per started 120 bytes of GBK, per request
};

// A service's price: yuan per `per` units, from its public list price (pay as you go, first
// tier), as the `prices` table of config.json starts out.
struct ServicePrice {
  const char* key;
  BillingUnit unit;
  double yuan;
  int per;
  const char* unit_text;  // UTF-8: how the estimate names `per` units ("万字", "千次")
};

inline constexpr ServicePrice SERVICE_PRICES[] = {
    // Large-model voices.
    {"volcengine", BillingUnit::Characters, 5.0, 10000, "万字"},
    // CosyVoice v1/v2/v3-plus.
    {"aliyun", BillingUnit::DashScopeCharacters, 2.0, 10000, "万字符"},
    // Premium voices.
    {"tencent", BillingUnit::Characters, 2.0, 10000, "万字符"},
    // Short-text synthesis, basic voices.
    {"baidu", BillingUnit::BaiduCalls, 2.0, 1000, "千次"},
    // The Edge read-aloud voices and the offline engine cost nothing.
    {"edge", BillingUnit::Utf8Bytes, 0.0, 10000, "万字节"},
    {"espeak", BillingUnit::Characters, 0.0, 10000, "万字"},
};

// The entry of `key`; absent for a service without one (it is then free and counted in
// characters).
std::optional<ServicePrice> service_price(const QString& key);

// Every service's list price, by key: what config.json's `prices` holds until edited.
QMap<QString, double> default_prices();

}  // namespace vq
