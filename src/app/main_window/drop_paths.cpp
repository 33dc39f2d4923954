#include "main_window/drop_paths.h"

#include <optional>

namespace vq {

namespace {

// Splits a dropped text into list items: white space separates them, and an item in braces or
// double quotes may hold white space. Braces nest. Backslashes are kept as they are, since a
// Windows path is full of them. Nothing when the text is no well-formed list.
std::optional<QStringList> split_list(const QString& text) {
  QStringList items;
  qsizetype i = 0;
  const qsizetype n = text.size();
  const auto at_separator = [&](qsizetype k) { return k >= n || text.at(k).isSpace(); };
  while (true) {
    while (i < n && text.at(i).isSpace()) ++i;
    if (i >= n) break;
    const QChar open = text.at(i);
    qsizetype end = i;
    if (open == u'{') {
      int depth = 0;
      for (; end < n; ++end) {
        if (text.at(end) == u'{') ++depth;
        if (text.at(end) == u'}' && --depth == 0) break;
      }
      if (end >= n || !at_separator(end + 1)) return std::nullopt;
      items.append(text.mid(i, end + 1 - i));
    } else if (open == u'"') {
      end = text.indexOf(u'"', i + 1);
      if (end < 0 || !at_separator(end + 1)) return std::nullopt;
      items.append(text.mid(i, end + 1 - i));
    } else {
      while (!at_separator(end)) ++end;
      items.append(text.mid(i, end - i));
      end -= 1;
    }
    i = end + 1;
  }
  return items;
}

}  // namespace

QStringList parse_drop_paths(const QString& data) {
  if (data.isEmpty()) return {};
  const QStringList items = split_list(data).value_or(QStringList{data});
  QStringList paths;
  for (QString item : items) {
    item = item.trimmed();
    if (item.isEmpty()) continue;
    if (item.size() >= 2 && item.startsWith(u'{') && item.endsWith(u'}')) {
      item = item.mid(1, item.size() - 2);
    }
    item = item.trimmed();
    while (item.startsWith(u'"')) item.remove(0, 1);
    while (item.endsWith(u'"')) item.chop(1);
    if (!item.isEmpty()) paths.append(item);
  }
  return paths;
}

}  // namespace vq
