#include <QFileInfo>
#include <algorithm>
#include <memory>
#include <optional>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include "text/segmentation.h"

namespace vq {

namespace {

// A text that decodes only with more replaced characters than this share is no text in any
// encoding the program knows.
constexpr double kMostReplacedShare = 0.005;

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// `bytes` decoded with ICU's `charset`: every invalid or unmapped sequence becomes U+FFFD and is
// counted, and the byte offset of the first is kept. Nothing when the converter cannot be
// opened.
struct Decoded {
  QString text;
  qsizetype replaced = 0;
  qsizetype first_bad_byte = -1;
};

// Counts what ICU's substitute callback replaces, and where the first one was. The bytes ICU
// hands the callback live in the converter's own buffer, so the place in the input is worked
// out from how far the converter has read: the bad bytes are the last ones it took.
struct Replacements {
  const char* begin = nullptr;
  qsizetype count = 0;
  qsizetype first = -1;
};

void count_and_substitute(const void* context, UConverterToUnicodeArgs* args,
                          const char* code_units, int32_t length, UConverterCallbackReason reason,
                          UErrorCode* error) {
  if (reason <= UCNV_IRREGULAR) {
    auto* seen = static_cast<Replacements*>(const_cast<void*>(context));
    if (seen->count++ == 0)
      seen->first = std::max<qsizetype>(0, args->source - seen->begin - length);
  }
  UCNV_TO_U_CALLBACK_SUBSTITUTE(nullptr, args, code_units, length, reason, error);
}

std::optional<Decoded> decode_as(QByteArrayView bytes, const char* charset) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(charset, &status));
  if (U_FAILURE(status)) return std::nullopt;
  Replacements seen{bytes.data()};
  ucnv_setToUCallBack(conv.get(), count_and_substitute, &seen, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // Each byte gives at most one UTF-16 unit (a replacement included) in the charsets used here,
  // two bytes at most two; the loop only guards against a converter that gives more.
  QString out(bytes.size() + 1, Qt::Uninitialized);
  const char* const begin = bytes.data();
  const char* source = begin;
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
  return Decoded{out, seen.count, seen.first};
}

// The encoding a byte-order mark names, and how many bytes the mark takes. UTF-32 LE comes
// before UTF-16 LE, whose mark it begins with.
struct Bom {
  const char* charset;
  const char* name;
  QByteArrayView mark;
};
const Bom BOMS[] = {
    {"UTF-8", "UTF-8", QByteArrayView("\xEF\xBB\xBF", 3)},
    {"UTF-32LE", "UTF-32LE", QByteArrayView("\xFF\xFE\x00\x00", 4)},
    {"UTF-32BE", "UTF-32BE", QByteArrayView("\x00\x00\xFE\xFF", 4)},
    {"UTF-16LE", "UTF-16LE", QByteArrayView("\xFF\xFE", 2)},
    {"UTF-16BE", "UTF-16BE", QByteArrayView("\xFE\xFF", 2)},
};

// Text in UTF-16 without a mark shows itself by its zero bytes, all on one side of each pair;
// neither UTF-8 nor GB18030 text holds any.
const char* unmarked_utf16(QByteArrayView bytes) {
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return nullptr;
  qsizetype even = 0;
  qsizetype odd = 0;
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\0') ++(i % 2 == 0 ? even : odd);
  }
  const qsizetype pairs = bytes.size() / 2;
  if (odd * 5 >= pairs && even == 0) return "UTF-16LE";
  if (even * 5 >= pairs && odd == 0) return "UTF-16BE";
  return nullptr;
}

// How many bytes at the end of `bytes` begin a UTF-8 sequence that the end cuts short (0 when
// none): a file cut off mid-character is still UTF-8.
qsizetype cut_utf8_tail(QByteArrayView bytes) {
  for (qsizetype back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const qsizetype needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return needed > back && byte >= 0xC2 && byte <= 0xF4 ? back : 0;
  }
  return 0;
}

// GB18030 gives every two bytes above 0x80 some character, those no text uses among them: its
// user-defined areas land in Unicode's private use area. Such characters count as unreadable.
void mark_private_use(Decoded& decoded) {
  for (QChar& c : decoded.text) {
    if (c.unicode() >= 0xE000 && c.unicode() <= 0xF8FF) {
      c = QChar::ReplacementCharacter;
      ++decoded.replaced;
    }
  }
}

QString refusal(const QString& name, const Decoded& best) {
  const QString who = name.isEmpty() ? QStringLiteral("文本") : QStringLiteral("文件 %1").arg(name);
  const QString where =
      best.first_bad_byte >= 0
          ? QStringLiteral("第 %1 个字节起无法解码，").arg(best.first_bad_byte + 1)
          : QString();
  return QStringLiteral(
             "%1 不是可识别的文本（试过 UTF-8 和 GB18030）：%2共 %3 处无法识别；"
             "请另存为 UTF-8 后再试")
      .arg(who, where)
      .arg(best.replaced);
}

}  // namespace

DecodedText decode_text(const QByteArray& bytes, const QString& name) {
  const auto decoded_with = [&](QByteArrayView view, const char* charset) {
    std::optional<Decoded> d = decode_as(view, charset);
    if (!d)
      throw TextError(
          QStringLiteral("无法解码文本：没有 %1 的字符集转换器").arg(QString::fromLatin1(charset)));
    return *d;
  };
  const auto with_replacements = [&](const Decoded& d, const QString& encoding) {
    DecodedText text{d.text, encoding, {}};
    if (d.replaced > 0) {
      text.notes.append(QStringLiteral("文本按 %1 读取，有 %2 处无法解码的字节已替换为 �")
                            .arg(encoding)
                            .arg(d.replaced));
    }
    return text;
  };
  const QByteArrayView view(bytes);
  // A byte-order mark says what the file is; the mark itself is not text.
  for (const Bom& bom : BOMS) {
    if (!view.startsWith(bom.mark)) continue;
    const Decoded d = decoded_with(view.sliced(bom.mark.size()), bom.charset);
    if (d.replaced > d.text.size() * kMostReplacedShare + 1) {
      throw InputRefusedError(refusal(name, d));
    }
    return with_replacements(d, QString::fromLatin1(bom.name));
  }
  if (const char* utf16 = unmarked_utf16(view)) {
    const Decoded d = decoded_with(view, utf16);
    if (d.replaced == 0) return {d.text, QString::fromLatin1(utf16), {}};
  }
  Decoded utf8 = decoded_with(view, "UTF-8");
  if (utf8.replaced == 0) return {utf8.text, QStringLiteral("UTF-8"), {}};
  // A file cut off in its last character is still UTF-8: the cut character goes, with a note.
  if (const qsizetype cut = cut_utf8_tail(view)) {
    const Decoded whole = decoded_with(view.chopped(cut), "UTF-8");
    if (whole.replaced == 0) {
      return {whole.text,
              QStringLiteral("UTF-8"),
              {QStringLiteral("文本末尾有一个不完整的字符（%1 个字节），已舍去").arg(cut)}};
    }
  }
  // GB18030 holds every character of Unicode, GBK and GB2312 among them.
  Decoded gb = decoded_with(view, "GB18030");
  mark_private_use(gb);
  if (gb.replaced == 0) return {gb.text, QStringLiteral("GB18030"), {}};
  Decoded& best = gb.replaced < utf8.replaced ? gb : utf8;
  if (best.replaced > best.text.size() * kMostReplacedShare + 1) {
    // Where GB18030 only doubts its characters, the first byte that is no UTF-8 says where.
    if (best.first_bad_byte < 0) best.first_bad_byte = utf8.first_bad_byte;
    throw InputRefusedError(refusal(name, best));
  }
  return with_replacements(best,
                           &best == &gb ? QStringLiteral("GB18030") : QStringLiteral("UTF-8"));
}

QString decode_txt_bytes(const QByteArray& bytes) {
  return decode_text(bytes, {}).text;
}

}  // namespace vq
