#pragma once

#include <QString>

namespace vq {

// `title` as part of a file name that every common file system takes (Windows, macOS, Linux,
// FAT on a player): no path separators, reserved characters or control characters, no
// trailing dots or blanks, at most `max_chars` characters. Empty when nothing is left.
QString safe_file_name_part(const QString& title, int max_chars = 60);

// "NN 标题" for chapter `number` of `count` (numbers padded to two digits, or more when there
// are 100 chapters or more); "NN" alone for a title with nothing safe in it.
QString chapter_file_stem(int number, int count, const QString& title);

}  // namespace vq
