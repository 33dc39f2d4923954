#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "batch/run_snapshot.h"
#include "batch/say.h"
#include "config/app_cfg.h"
#include "config/prices.h"

namespace vq {

// What the requests of one service would cost.
struct ServiceBill {
  QString key;
  QString display;         // the service's name in the window, else its key
  qsizetype requests = 0;  // requests the run would send
  int64_t chars = 0;       // characters they carry
  int64_t billed = 0;      // in the service's own unit (see BillingUnit)
  BillingUnit unit = BillingUnit::Characters;
  double price = 0;  // yuan per `per` units
  int per = 10000;
  QString unit_text;  // how `per` units are named ("万字")
  double cost = 0;    // yuan
};

// What the next run of a snapshot would send and cost, found without sending anything.
struct RunEstimate {
  int files = 0;
  qsizetype from_cache = 0;           // requests the clip cache answers
  std::vector<ServiceBill> services;  // in order of first use
  double total = 0;
  QStringList notes;  // what the estimate could not see, for the lines before the bill
};

// Reads every input of `snap` as a run would (script, roles, pronunciation rules, request
// limits), and counts the requests the clip cache cannot answer, per service. A request that
// comes twice in the run is counted once while the cache is on. Backends are built through
// `make` (the factory when empty) for their request limits and cache keys, never asked to speak;
// a voice whose backend cannot be built is counted with its service's unit and no cache.
RunEstimate estimate_run(const RunSnapshot& snap, const AppCfg& cfg, const BackendMaker& make = {});

// The estimate as lines for the log: the notes, one "预计请求 {service}：{n} 句，{chars} 字" line
// per service followed by its cost, and "合计约 ¥{cost}".
QStringList estimate_lines(const RunEstimate& estimate);

// Yuan as the estimate writes them: two decimals, four below one yuan (a short text costs
// fractions of a fen).
QString yuan_text(double yuan);

}  // namespace vq
