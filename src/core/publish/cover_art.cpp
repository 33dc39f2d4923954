/*
 * Turns a picture of a supported format into a JPEG that fits the cover limits, and picks which
 * picture a book gets. find_cover() tries the file the user named, then a cover.* file beside the
 * input, then the picture embedded in the EPUB, and hands the bytes to prepare_cover(). There the
 * format is told from the leading bytes, FFmpeg decodes one frame, and the frame is re-encoded
 * unless the original JPEG already fits. Failures do not throw here: they become a line in `notes`
 * and an empty result, so the book goes on without a cover.
 */
#include "publish/cover_art.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <memory>

#include "audio/ffmpeg_log.h"
#include "common/user_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace vq {

namespace {

// Pictures beyond this many pixels are not decoded at all: they would take gigabytes.
constexpr int64_t kMostPixels = 12000LL * 12000LL;

// Tells the format by signature, so a wrong file extension does no harm. In a RIFF file bytes 4 to
// 7 hold a length, which is why WEBP is looked for at byte 8; other RIFF files, such as WAV, give
// AV_CODEC_ID_NONE.
AVCodecID image_codec(const QByteArray& b) {
  if (b.startsWith("\xFF\xD8\xFF")) return AV_CODEC_ID_MJPEG;
  if (b.startsWith("\x89PNG\r\n\x1A\n")) return AV_CODEC_ID_PNG;
  if (b.startsWith("RIFF") && b.mid(8, 4) == "WEBP") return AV_CODEC_ID_WEBP;
  if (b.startsWith("GIF87a") || b.startsWith("GIF89a")) return AV_CODEC_ID_GIF;
  if (b.startsWith("BM")) return AV_CODEC_ID_BMP;
  return AV_CODEC_ID_NONE;
}

// FFmpeg's free functions take the address of the pointer in order to null it; here that is the
// deleter's own copy, which unique_ptr does not look at again.
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// Decodes the whole file as one packet and returns the first frame, or null on failure. The smart
// pointers release everything on each early return.
FramePtr decode_image(const QByteArray& bytes, AVCodecID id) {
  const AVCodec* codec = avcodec_find_decoder(id);
  if (!codec) return nullptr;
  CodecPtr ctx(avcodec_alloc_context3(codec));
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!ctx || !packet || !frame) return nullptr;
  // Has to be set before the decoder is opened and fed, so that an oversized picture is refused
  // before its pixels are allocated.
  ctx->max_pixels = kMostPixels;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
  // av_new_packet() adds the zeroed padding that FFmpeg's bitstream readers may touch past the
  // end; the QByteArray's own memory does not promise it.
  if (av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) return nullptr;
  std::memcpy(packet->data, bytes.constData(), static_cast<size_t>(bytes.size()));
  if (avcodec_send_packet(ctx.get(), packet.get()) < 0) return nullptr;
  // The null packet starts draining, so a decoder that holds frames back gives up its frame now
  // instead of asking for more input.
  avcodec_send_packet(ctx.get(), nullptr);
  if (avcodec_receive_frame(ctx.get(), frame.get()) < 0) return nullptr;
  if (frame->width <= 0 || frame->height <= 0) return nullptr;
  return frame;
}

// `frame` as a JPEG of `size`.
std::optional<QByteArray> encode_jpeg(const AVFrame* frame, const QSize& size) {
  FramePtr scaled(av_frame_alloc());
  if (!scaled) return std::nullopt;
  // Full-range YUV 4:2:0, as JPEG uses. The scaler's target, the encoder and this frame must agree
  // on format and size.
  scaled->format = AV_PIX_FMT_YUVJ420P;
  scaled->width = size.width();
  scaled->height = size.height();
  if (av_frame_get_buffer(scaled.get(), 0) < 0) return std::nullopt;
  // Needed even when the size stays the same, since it also converts the pixel format, for example
  // from a PNG's RGB.
  SwsContext* sws = sws_getContext(
      frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), size.width(),
      size.height(), AV_PIX_FMT_YUVJ420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!sws) return std::nullopt;
  sws_scale(sws, frame->data, frame->linesize, 0, frame->height, scaled->data, scaled->linesize);
  sws_freeContext(sws);

  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec) return std::nullopt;
  CodecPtr ctx(avcodec_alloc_context3(codec));
  PacketPtr packet(av_packet_alloc());
  if (!ctx || !packet) return std::nullopt;
  ctx->width = size.width();
  ctx->height = size.height();
  ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
  // The encoder does not open without a time base; for a single picture the value itself has no
  // effect.
  ctx->time_base = AVRational{1, 25};
  ctx->flags |= AV_CODEC_FLAG_QSCALE;
  ctx->global_quality = FF_QP2LAMBDA * 3;  // a high quality: the picture is shown large
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return std::nullopt;
  // With the QSCALE flag the encoder takes its quality from each frame, so the context's value is
  // repeated here.
  scaled->quality = ctx->global_quality;
  scaled->pts = 0;
  if (avcodec_send_frame(ctx.get(), scaled.get()) < 0) return std::nullopt;
  avcodec_send_frame(ctx.get(), nullptr);
  if (avcodec_receive_packet(ctx.get(), packet.get()) < 0) return std::nullopt;
  // Copies the data, because the packet is freed on return.
  return QByteArray(reinterpret_cast<const char*>(packet->data), packet->size);
}

// Counts 1024 × 1024 bytes to the megabyte, as kLargestCoverBytes does: 26214400 bytes give
// "25.0".
QString megabytes(qint64 bytes) {
  return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1);
}

// Turns a UserFileError into an empty result with its reason in `why`; `why` is left alone on
// success, and other exceptions pass through.
std::optional<QByteArray> read_file(const QString& path, QString& why) {
  try {
    // Far beyond any cover: refused before it is read into memory.
    return read_user_file(path, PICTURE_FILE_MAX_BYTES);
  } catch (const UserFileError& e) {
    why = e.reason();
    return std::nullopt;
  }
}

}  // namespace

std::optional<CoverArt> prepare_cover(const QByteArray& bytes, const QString& name,
                                      QStringList& notes) {
  route_ffmpeg_log();
  const AVCodecID id = image_codec(bytes);
  const FramePtr frame = id == AV_CODEC_ID_NONE ? nullptr : decode_image(bytes, id);
  const QString error = take_ffmpeg_error();
  // Only FFmpeg's message tells an oversized picture from a broken one, so this test depends on
  // its wording.
  if (!frame && error.contains(QStringLiteral("max pixel count"))) {
    notes.append(QStringLiteral("封面 %1 尺寸过大（%2），本书不带封面").arg(name, error.trimmed()));
    return std::nullopt;
  }
  if (!frame) {
    notes.append(
        QStringLiteral("封面 %1 不是可用的图片（支持 JPEG、PNG、WebP、GIF、BMP），本书不带封面")
            .arg(name));
    return std::nullopt;
  }
  const QSize original(frame->width, frame->height);
  // Either limit is enough, and both are exclusive: a side of exactly 4000 pixels still passes.
  const bool huge = bytes.size() > kLargestCoverBytes ||
                    std::max(original.width(), original.height()) > kLargestCoverSide;
  // By now the JPEG has been decoded successfully, so its original bytes can be embedded without a
  // second lossy encoding.
  if (id == AV_CODEC_ID_MJPEG && !huge) return CoverArt{bytes, original};

  QSize size = original;
  if (huge) {
    const int longest = std::max(original.width(), original.height());
    // A file can be too heavy with few pixels; its size in pixels then stays and only the encoding
    // changes. Otherwise 6000×3000 becomes 1600×800.
    if (longest > kScaledCoverSide) {
      size = original.scaled(kScaledCoverSide, kScaledCoverSide, Qt::KeepAspectRatio);
    }
    // A very thin picture can round down to nothing: 10000×2 scales to 1600×0, which is raised to
    // 1600×1.
    size = size.expandedTo(QSize(1, 1));
    QString what = QStringLiteral("%1×%2 像素").arg(original.width()).arg(original.height());
    if (bytes.size() > kLargestCoverBytes)
      what += QStringLiteral("，%1 MB").arg(megabytes(bytes.size()));
    notes.append(QStringLiteral("封面 %1 太大（%2），已缩小为 %3×%4 像素")
                     .arg(name, what)
                     .arg(size.width())
                     .arg(size.height()));
  }
  const std::optional<QByteArray> jpeg = encode_jpeg(frame.get(), size);
  take_ffmpeg_error();
  if (!jpeg) {
    notes.append(QStringLiteral("封面 %1 无法转换为 JPEG，本书不带封面").arg(name));
    return std::nullopt;
  }
  return CoverArt{*jpeg, size};
}

std::optional<CoverArt> find_cover(const QString& chosen, const QString& input,
                                   const QByteArray& embedded, QStringList& notes) {
  // Whatever this returns is final: a file that cannot be read or decoded leaves the book without
  // a cover, and later candidates are not tried.
  const auto from_file = [&notes](const QString& path) -> std::optional<CoverArt> {
    QString why;
    const std::optional<QByteArray> bytes = read_file(path, why);
    const QString name = QDir::toNativeSeparators(path);
    if (!bytes) {
      notes.append(QStringLiteral("无法读取封面 %1：%2，本书不带封面").arg(name, why));
      return std::nullopt;
    }
    return prepare_cover(*bytes, name, notes);
  };
  if (!chosen.trimmed().isEmpty()) return from_file(chosen.trimmed());
  const QDir folder = QFileInfo(input).absoluteDir();
  // The order of the names is the order of preference, so cover.jpg wins over cover.png.
  for (const QString& name :
       {QStringLiteral("cover.jpg"), QStringLiteral("cover.jpeg"), QStringLiteral("cover.png")}) {
    const QStringList found = folder.entryList({name}, QDir::Files);  // any letter case
    if (!found.isEmpty()) return from_file(folder.filePath(found.first()));
  }
  if (!embedded.isEmpty())
    return prepare_cover(embedded, QStringLiteral("（EPUB 内的封面）"), notes);
  return std::nullopt;
}

}  // namespace vq
