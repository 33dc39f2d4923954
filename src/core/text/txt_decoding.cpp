#include <memory>
#include <optional>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include "text/segmentation.h"

namespace vq {

namespace {

enum class Invalid { kStop, kSkip };

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// `bytes` decoded with ICU's `charset`. Empty when the converter cannot be opened, or, with
// kStop, when the bytes are not valid in that charset. With kSkip every invalid or unmapped
// sequence is dropped without a replacement.
std::optional<QString> decode_as(const QByteArray& bytes, const char* charset, Invalid invalid) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(charset, &status));
  if (U_FAILURE(status)) return std::nullopt;
  ucnv_setToUCallBack(conv.get(),
                      invalid == Invalid::kSkip ? UCNV_TO_U_CALLBACK_SKIP : UCNV_TO_U_CALLBACK_STOP,
                      nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;

  // None of the charsets used here yields more UTF-16 units than it reads bytes, so one call
  // normally does; the loop only guards against a converter that does.
  QString out(bytes.size() + 1, Qt::Uninitialized);
  const char* source = bytes.constData();
  const char* const source_end = source + bytes.size();
  qsizetype written = 0;
  for (;;) {
    auto* const base = reinterpret_cast<UChar*>(out.data());
    UChar* target = base + written;
    status = U_ZERO_ERROR;
    ucnv_toUnicode(conv.get(), &target, base + out.size(), &source, source_end, nullptr, true,
                   &status);
    written = target - base;
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    out.resize(out.size() * 2);
  }
  if (U_FAILURE(status)) return std::nullopt;
  out.truncate(written);
  return out;
}

}  // namespace

QString decode_txt_bytes(const QByteArray& bytes) {
  // ICU's UTF-8 converter rejects overlong forms, surrogates and truncated sequences, and
  // passes a byte-order mark through as U+FEFF.
  if (auto text = decode_as(bytes, "UTF-8", Invalid::kStop)) return *text;
  // GBK accepts any bytes once invalid ones are skipped. IBM's GBK table comes first because
  // ICU's "GBK" alias (Microsoft's cp936) turns a stray 0xFF into a private-use character
  // instead of skipping it. The others only stand in when this ICU build lacks a GBK table.
  for (const char* charset :
       {"ibm-1386_P100-2001", "GBK", "GB2312", "Big5", "UTF-16", "ISO-8859-1"}) {
    if (auto text = decode_as(bytes, charset, Invalid::kSkip)) return *text;
  }
  if (auto text = decode_as(bytes, "UTF-8", Invalid::kSkip)) return *text;
  throw TextError(QStringLiteral("无法解码文本：没有可用的字符集转换器"));
}

}  // namespace vq
