#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <functional>

namespace vq {

class BaseTTS;

// How much of a request's budget a text uses, in one service's unit.
using RequestCost = std::function<int64_t(QStringView)>;

// `text` in parts that each cost at most `limit` (0 or less: no limit, one part). A part ends
// after the last break mark (。！？；，、 . ! ? ; , :) that still fits, else after the last
// blank that fits, else at the last character (grapheme) boundary that fits; a single
// character that alone costs more than the limit still travels alone, cut at a code point
// only when even that is too much. The parts joined give `text` back exactly, and none is
// empty (an empty text gives no part).
QStringList split_for_request(const QString& text, const RequestCost& cost, int64_t limit);

// The same with the backend's own unit and limit.
QStringList split_for_request(const QString& text, const BaseTTS& backend);

// The units the services count in.
namespace request_units {

int64_t utf8_bytes(QStringView text);

// Bytes in GBK, the encoding the Baidu service measures in. A character GBK cannot hold counts
// as two bytes, the most one substitute could take, so the count never falls short.
int64_t gbk_bytes(QStringView text);

// The Tencent service allows 150 Chinese characters (a full-width mark counting as one) or 500
// Latin letters (a half-width mark counting as one) per request. Both bounds are one budget of
// 1500 units: an ASCII character costs 3 and any other character 10, so a mixed text is
// charged its share of each bound and never passes both limits' worth together.
int64_t tencent_units(QStringView text);
inline constexpr int64_t TENCENT_LIMIT_UNITS = 1500;

// DashScope counts a CJK ideograph as 2 and every other character as 1.
int64_t dashscope_units(QStringView text);

}  // namespace request_units

}  // namespace vq
