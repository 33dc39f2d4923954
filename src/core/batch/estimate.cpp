/*
 * Works out what a run would send and cost by walking the same steps up to the point of speaking:
 * inputs, scripts, voices, pronunciation rules, request splitting and cache lookup. The parts of a
 * cue that the cache cannot answer are added to the bill of the cue's service, and costs are
 * worked out once all files are counted. Problems become notes in the estimate instead of
 * exceptions; those that rule out the whole run return early with no files counted, and
 * estimate_lines then shows the notes alone. Backends are built lazily per voice, and their
 * failures also end up as notes.
 */
#include "batch/estimate.h"

#include <QFileInfo>
#include <QSet>
#include <memory>

#include "batch/batch_runner.h"
#include "batch/failure.h"
#include "batch/run_voices.h"
#include "text/pronunciation.h"
#include "text/script.h"
#include "tts/clip_cache.h"
#include "tts/factory.h"
#include "tts/request_split.h"

namespace vq {

namespace {

// Takes one request at a time, not a whole text, because the rounding for BaiduCalls applies to
// each request separately.
int64_t billed_units(BillingUnit unit, QStringView part) {
  switch (unit) {
    case BillingUnit::DashScopeCharacters:
      return request_units::dashscope_units(part);
    case BillingUnit::Utf8Bytes:
      return request_units::utf8_bytes(part);
    // Adding 119 before dividing rounds up: 120 bytes give 239 / 120 = 1 call, 121 give 240 / 120
    // = 2. The lower bound of 1 keeps a request from counting as free.
    case BillingUnit::BaiduCalls:
      // Every started 120 bytes of GBK is a call of its own.
      return std::max<int64_t>(1, (request_units::gbk_bytes(part) + 119) / 120);
    case BillingUnit::Characters:
      break;
  }
  // Counts code points, so a character that QString stores as a surrogate pair counts once, not
  // twice.
  return part.toUcs4().size();
}

QString unit_name(BillingUnit unit) {
  switch (unit) {
    case BillingUnit::DashScopeCharacters:
      return QStringLiteral("计费字符（汉字计 2）");
    case BillingUnit::Utf8Bytes:
      return QStringLiteral("字节");
    case BillingUnit::BaiduCalls:
      return QStringLiteral("次计费调用（每 120 GBK 字节一次）");
    case BillingUnit::Characters:
      break;
  }
  return QStringLiteral("字");
}

ServiceBill empty_bill(const QString& key, const AppCfg& cfg) {
  ServiceBill bill;
  bill.key = key;
  bill.display = backend_display_for_key(key).value_or(key);
  if (const std::optional<ServicePrice> list = service_price(key)) {
    bill.unit = list->unit;
    bill.price = list->yuan;
    bill.per = list->per;
    bill.unit_text = QString::fromUtf8(list->unit_text);
  } else {
    // Matches the default of 10000 units in ServiceBill, which stays in force for a service
    // without a list price.
    bill.unit_text = QStringLiteral("万字");
  }
  // The user's price replaces the number only; the unit and the quantity it applies to stay as set
  // above. Without either price it remains 0.
  bill.price = cfg.prices.value(key, bill.price);
  return bill;
}

// The backends of an estimate, built once per voice on first use.
class EstimateVoices {
 public:
  EstimateVoices(const RunVoices& voices, const BackendMaker& make, RunEstimate& estimate)
      : voices_(voices),
        make_(make),
        estimate_(estimate),
        backends_(voices.voices().size()),
        tried_(voices.voices().size(), false) {}

  // Returns null when the voice's backend cannot be built; callers must then do without request
  // limits and cache keys. The object keeps ownership of what it returns.
  BaseTTS* backend(int index) {
    const auto i = static_cast<size_t>(index);
    if (tried_[i]) return backends_[i].get();
    // Set before the attempt, so a build that throws is not repeated: a voice with 500 cues leaves
    // one note, not 500.
    tried_[i] = true;
    const BackendChoice& choice = voices_.voices()[i].choice;
    try {
      backends_[i] =
          make_ ? make_(choice.key, choice.args) : create_backend(choice.key, choice.args);
    } catch (...) {
      estimate_.notes.append(QStringLiteral("%1的语音服务 %2 无法使用，按整句估算、未计缓存：%3")
                                 .arg(voices_.describe(index),
                                      backend_display_for_key(choice.key).value_or(choice.key),
                                      current_failure().reason()));
    }
    return backends_[i].get();
  }

 private:
  const RunVoices& voices_;
  const BackendMaker& make_;
  RunEstimate& estimate_;
  std::vector<std::unique_ptr<BaseTTS>> backends_;
  // Tells a backend not yet tried from one that failed, since both are null in backends_.
  std::vector<bool> tried_;
};

}  // namespace

RunEstimate estimate_run(const RunSnapshot& snap, const AppCfg& cfg, const BackendMaker& make) {
  RunEstimate estimate;
  for (const QString& key : cfg.unreadable_prices) {
    estimate.notes.append(QStringLiteral("价格表中 %1 的价格不是数字，改用默认价格").arg(key));
  }
  const TxtInputs inputs = resolve_txt_inputs(snap.input_dir);
  if (inputs.files.isEmpty()) {
    estimate.notes.append(QStringLiteral("未找到 TXT/EPUB 文件"));
    return estimate;
  }
  if (snap.max_chars < 1) {
    estimate.notes.append(QStringLiteral("每段最大字数无效：%1（至少为 1）").arg(snap.max_chars));
    return estimate;
  }
  QString problem;
  const std::optional<RunVoices> voices = RunVoices::for_run(snap, cfg, &problem);
  if (!voices) {
    estimate.notes.append(problem);
    return estimate;
  }
  PronunciationRules rules;
  try {
    rules = PronunciationRules(snap.pronunciations);
  } catch (const PronunciationError& e) {
    estimate.notes.append(e.message());
    return estimate;
  }
  // May be null; then the loop below neither looks clips up nor merges repeated requests.
  const std::shared_ptr<ClipCache> cache = clip_cache_for(clip_cache_settings(snap));
  EstimateVoices backends(*voices, make, estimate);
  QSet<QByteArray> asked;  // requests the run sends once and then finds in the cache
  const ScriptOptions options = script_options_for_run(snap);

  for (const QString& file : inputs.files) {
    Script script;
    try {
      script = read_script(file, options);
    } catch (const Error& e) {
      estimate.notes.append(QStringLiteral("%1：%2").arg(QFileInfo(file).fileName(), e.message()));
      // An unreadable file is noted and left out of the file count, while the others are still
      // estimated.
      continue;
    }
    ++estimate.files;
    for (const ScriptCue& cue : script.cues) {
      const int index = voices->voice_of(cue);
      const QString& key = voices->voices()[static_cast<size_t>(index)].choice.key;
      // Bills are found by service key, so voices of the same service share one bill.
      auto bill = std::find_if(estimate.services.begin(), estimate.services.end(),
                               [&](const ServiceBill& b) { return b.key == key; });
      if (bill == estimate.services.end()) {
        estimate.services.push_back(empty_bill(key, cfg));
        // push_back may move the vector's elements, so the iterator has to be taken again.
        bill = std::prev(estimate.services.end());
      }
      // Rewriting comes before splitting because limits, cache keys and billing all depend on the
      // text that is sent.
      const QString sent = rules.empty() ? cue.text : rules.apply(cue.text);
      BaseTTS* backend = backends.backend(index);
      const QStringList parts = backend ? split_for_request(sent, *backend)
                                        : (sent.isEmpty() ? QStringList() : QStringList{sent});
      for (const QString& part : parts) {
        // A new sentence that occurs three times is billed once and counted twice as from the
        // cache, because its key is in `asked` after the first time.
        if (cache && backend) {
          const QByteArray clip = clip_key(*backend, part);
          if (cache->contains(clip) || asked.contains(clip)) {
            ++estimate.from_cache;
            continue;
          }
          asked.insert(clip);
        }
        ++bill->requests;
        bill->chars += part.toUcs4().size();
        bill->billed += billed_units(bill->unit, part);
      }
    }
  }
  for (ServiceBill& bill : estimate.services) {
    // For example, 25000 billed units at 2 yuan per 10000 cost 5 yuan. The test avoids dividing by
    // zero.
    bill.cost = bill.per > 0 ? static_cast<double>(bill.billed) * bill.price / bill.per : 0;
    estimate.total += bill.cost;
  }
  return estimate;
}

QString yuan_text(double yuan) {
  // Exactly zero keeps two decimals: 0 gives 0.00, 0.0123 gives 0.0123 and 1.5 gives 1.50.
  return QString::number(yuan, 'f', yuan > 0 && yuan < 1 ? 4 : 2);
}

QStringList estimate_lines(const RunEstimate& estimate) {
  QStringList lines = estimate.notes;
  if (estimate.files == 0) return lines;
  lines.append(QStringLiteral("估算费用（未发送请求）：%1 个文件，缓存已有 %2 个请求的音频")
                   .arg(estimate.files)
                   .arg(estimate.from_cache));
  for (const ServiceBill& bill : estimate.services) {
    lines.append(QStringLiteral("预计请求 %1：%2 句，%3 字")
                     .arg(bill.display)
                     .arg(bill.requests)
                     .arg(bill.chars));
    lines.append(
        QStringLiteral("  约 ¥%1（%2 %3，单价 ¥%4/%5）")
            .arg(yuan_text(bill.cost))
            .arg(bill.billed)
            .arg(unit_name(bill.unit), QString::number(bill.price, 'g', 6), bill.unit_text));
  }
  lines.append(QStringLiteral("合计约 ¥%1").arg(yuan_text(estimate.total)));
  return lines;
}

}  // namespace vq
