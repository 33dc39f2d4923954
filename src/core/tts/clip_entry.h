#pragma once

#include <QByteArray>
#include <optional>

#include "tts/base_tts.h"

namespace vq {

// What the clip cache keeps for one request: the audio bytes exactly as the service sent them,
// and the words it reported. An answer without words is kept as its audio bytes alone, which is
// also how every entry was kept before words were, so those entries still read (as clips
// without words, whose times are then estimated rather than paid for again).
QByteArray clip_entry_bytes(const QByteArray& audio, const ServiceWords& words);

struct ClipEntry {
  QByteArray audio;
  ServiceWords words;
};

// The entry in `bytes`; nothing when it is damaged (its word block cannot be read).
std::optional<ClipEntry> read_clip_entry(const QByteArray& bytes);

}  // namespace vq
