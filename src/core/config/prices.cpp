/*
 * Answers lookups from the constant SERVICE_PRICES table by scanning for an exact, case-sensitive
 * key, and copies its yuan figures into a sorted map.
 */
#include "config/prices.h"

namespace vq {

std::optional<ServicePrice> service_price(const QString& key) {
  for (const ServicePrice& price : SERVICE_PRICES) {
    if (key == QLatin1String(price.key)) return price;
  }
  return std::nullopt;
}

QMap<QString, double> default_prices() {
  QMap<QString, double> prices;
  for (const ServicePrice& price : SERVICE_PRICES) {
    prices.insert(QString::fromLatin1(price.key), price.yuan);
  }
  return prices;
}

}  // namespace vq
