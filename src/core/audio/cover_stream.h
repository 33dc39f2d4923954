#pragma once

#include <QByteArray>
#include <QSize>

struct AVFormatContext;
struct AVStream;

namespace vq {

// A cover picture in an FFmpeg output (ID3v2 APIC in MP3, covr in MP4): a stream added before
// the header, and its one packet written right after it. Both throw AudioError.
AVStream* add_cover_stream(AVFormatContext* out, const QSize& size);
void write_cover_packet(AVFormatContext* out, AVStream* picture, const QByteArray& jpeg);

}  // namespace vq
