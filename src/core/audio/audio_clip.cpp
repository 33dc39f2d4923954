/*
 * Turns encoded audio into 48 kHz mono 16-bit samples and builds, joins and exports clips of them.
 * Decoder does the decoding: FFmpeg pulls bytes through MemoryReader, packets go to the codec,
 * drain() collects its frames, and convert() resamples them into one growing vector.
 * decode_bytes() keeps those samples, while decoded_length_ms() runs the same path and only counts
 * them, so both give the same length. Clips are built through from_samples(), which keeps their
 * sample count a multiple of 48.
 */
#include "audio/audio_clip.h"

#include <QFile>
#include <QFileInfo>
#include <cstring>

#include "audio/ffmpeg_log.h"
#include "audio/narration_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace vq {

namespace {

// For 50 samples the rest is 2, so 46 zeros are added and the clip becomes 96 samples, or 2 ms. A
// count that is already whole, zero included, stays as it is.
void pad_to_whole_ms(std::vector<int16_t>& samples) {
  const size_t rest = samples.size() % AudioClip::kFramesPerMs;
  if (rest != 0) samples.resize(samples.size() + (AudioClip::kFramesPerMs - rest), 0);
}

// Small owners for the FFmpeg objects, so every early return frees them.
struct FormatInput {
  AVFormatContext* ctx = nullptr;
  ~FormatInput() { avformat_close_input(&ctx); }
};
struct IoContext {
  AVIOContext* ctx = nullptr;
  ~IoContext() {
    // avio_context_free() does not free the buffer, and FFmpeg may have replaced the one passed
    // in, so the context's current pointer is the one to free.
    if (ctx) av_freep(&ctx->buffer);
    avio_context_free(&ctx);
  }
};
struct CodecContext {
  AVCodecContext* ctx = nullptr;
  ~CodecContext() { avcodec_free_context(&ctx); }
};
struct Resampler {
  SwrContext* ctx = nullptr;
  ~Resampler() { swr_free(&ctx); }
};
struct Packet {
  AVPacket* pkt = av_packet_alloc();
  ~Packet() { av_packet_free(&pkt); }
};
struct Frame {
  AVFrame* frame = av_frame_alloc();
  ~Frame() { av_frame_free(&frame); }
};

// Reads from an in-memory file, so the container is recognised from the bytes alone.
struct MemoryReader {
  const uint8_t* data;
  int64_t size;
  int64_t pos = 0;

  static int read(void* opaque, uint8_t* buf, int len) {
    auto* self = static_cast<MemoryReader*>(opaque);
    const int64_t n = std::min<int64_t>(len, self->size - self->pos);
    // The end must be reported as AVERROR_EOF; a custom read callback may not signal it by
    // returning 0.
    if (n <= 0) return AVERROR_EOF;
    std::memcpy(buf, self->data + self->pos, static_cast<size_t>(n));
    self->pos += n;
    return static_cast<int>(n);
  }
  static int64_t seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<MemoryReader*>(opaque);
    // This is a query for the total size and must not move the position.
    if (whence & AVSEEK_SIZE) return self->size;
    int64_t target = offset;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET:
        break;
      case SEEK_CUR:
        target = self->pos + offset;
        break;
      case SEEK_END:
        target = self->size + offset;
        break;
      default:
        return AVERROR(EINVAL);
    }
    // A target equal to the size is allowed; the next read then reports the end.
    if (target < 0 || target > self->size) return AVERROR(EINVAL);
    self->pos = target;
    return target;
  }
};

class Decoder {
 public:
  explicit Decoder(const QByteArray& data)
      : Decoder(reinterpret_cast<const uint8_t*>(data.constData()), data.size()) {}
  Decoder(const uint8_t* data, int64_t size) : reader_{data, size} {
    route_ffmpeg_log();
    take_ffmpeg_error();  // a line of an earlier call says nothing about this one
  }

  // Counts the samples instead of keeping them (run() then returns none).
  void count_only() { keep_ = false; }
  int64_t frames_counted() const { return counted_; }

  // Good for one call per Decoder: it consumes the reader and moves the samples out. Failures
  // leave as AudioError, and the member owners free whatever had been set up by then.
  std::vector<int16_t> run() {
    constexpr int kIoBuffer = 64 * 1024;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
    if (!buffer) fail(QStringLiteral("内存不足"));
    io_.ctx = avio_alloc_context(buffer, kIoBuffer, 0, &reader_, &MemoryReader::read, nullptr,
                                 &MemoryReader::seek);
    if (!io_.ctx) {
      av_free(buffer);
      fail(QStringLiteral("内存不足"));
    }
    // The reader has to be attached before the open call, since the empty name gives FFmpeg
    // nothing else to read. The custom flag leaves pb in our hands, so closing the input does not
    // free it and io_ can.
    input_.ctx = avformat_alloc_context();
    input_.ctx->pb = io_.ctx;
    input_.ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    // No file name: the container is recognised from the content only.
    int err = avformat_open_input(&input_.ctx, "", nullptr, nullptr);
    // On failure avformat_open_input() has already freed the context and set the pointer to null,
    // so the owner's later close does nothing.
    if (err < 0) fail(QStringLiteral("无法识别的音频格式（%1）").arg(av_error_text(err)));
    if ((err = avformat_find_stream_info(input_.ctx, nullptr)) < 0) {
      fail(QStringLiteral("无法读取音频信息（%1）").arg(av_error_text(err)));
    }
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(input_.ctx, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) fail(QStringLiteral("文件中没有音频"));
    codec_.ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(codec_.ctx, input_.ctx->streams[stream]->codecpar);
    // The decoder needs the unit of the packet timestamps to relate them to sample counts.
    codec_.ctx->pkt_timebase = input_.ctx->streams[stream]->time_base;
    if ((err = avcodec_open2(codec_.ctx, codec, nullptr)) < 0) {
      fail(QStringLiteral("无法打开解码器（%1）").arg(av_error_text(err)));
    }

    Packet packet;
    Frame frame;
    while ((err = av_read_frame(input_.ctx, packet.pkt)) >= 0) {
      if (packet.pkt->stream_index == stream) {
        err = avcodec_send_packet(codec_.ctx, packet.pkt);
        // A damaged packet inside an otherwise good file is skipped, as players do.
        if (err < 0 && err != AVERROR_INVALIDDATA && err != AVERROR(EAGAIN)) {
          av_packet_unref(packet.pkt);
          fail(QStringLiteral("解码失败（%1）").arg(av_error_text(err)));
        }
        drain(frame.frame);
      }
      av_packet_unref(packet.pkt);
    }
    if (err != AVERROR_EOF) fail(QStringLiteral("读取音频失败（%1）").arg(av_error_text(err)));
    // A null packet puts the codec into draining mode, so the following drain() also gets the
    // frames it was still holding. Without it the end of the audio could be lost.
    avcodec_send_packet(codec_.ctx, nullptr);
    drain(frame.frame);
    // No resampler exists when no frame was decoded; the result is then empty.
    if (resampler_.ctx) convert(nullptr, 0);  // flush what the resampler holds back
    pad_to_whole_ms(out_);
    return std::move(out_);
  }

 private:
  [[noreturn]] void fail(const QString& why) {
    // Taking the logged line also clears it, so a later failure on this thread cannot repeat it.
    const QString detail = take_ffmpeg_error();
    throw AudioError(detail.isEmpty() ? QStringLiteral("音频解码失败：%1").arg(why)
                                      : QStringLiteral("音频解码失败：%1；%2").arg(why, detail));
  }

  // Empties the codec after each packet, because one packet may yield several frames or none.
  // EAGAIN means it wants more input, and EOF that draining is complete.
  void drain(AVFrame* frame) {
    for (;;) {
      const int err = avcodec_receive_frame(codec_.ctx, frame);
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
      if (err == AVERROR_INVALIDDATA) continue;
      if (err < 0) fail(QStringLiteral("解码失败（%1）").arg(av_error_text(err)));
      if (frame->nb_samples > 0) {
        ensure_resampler(frame);
        // extended_data rather than data, because planar audio with more than eight channels does
        // not fit into the latter.
        convert(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
      }
      av_frame_unref(frame);
    }
  }

  void ensure_resampler(const AVFrame* frame) {
    const bool same = resampler_.ctx && frame->sample_rate == in_rate_ &&
                      frame->format == in_format_ &&
                      av_channel_layout_compare(&frame->ch_layout, &in_layout_) == 0;
    if (same) return;
    if (resampler_.ctx) convert(nullptr, 0);  // format changed mid-stream: flush the old one
    swr_free(&resampler_.ctx);
    av_channel_layout_uninit(&in_layout_);
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&in_layout_, frame->ch_layout.nb_channels);
    } else {
      av_channel_layout_copy(&in_layout_, &frame->ch_layout);
    }
    in_rate_ = frame->sample_rate;
    in_format_ = frame->format;
    // With mono output one frame is one int16_t, so the frame counts in convert() are also element
    // counts of out_.
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    int err = swr_alloc_set_opts2(&resampler_.ctx, &mono, AV_SAMPLE_FMT_S16, AudioClip::kSampleRate,
                                  &in_layout_, static_cast<AVSampleFormat>(in_format_), in_rate_, 0,
                                  nullptr);
    if (err >= 0) err = swr_init(resampler_.ctx);
    if (err < 0) fail(QStringLiteral("无法转换采样率（%1）").arg(av_error_text(err)));
  }

  // Makes room for the resampler's upper estimate, converts, then cuts the vector back to what
  // really came. A null input with count 0 fetches the delayed samples. When only counting, the
  // vector is emptied after each block, so its memory stays at the size of the largest block.
  void convert(const uint8_t** in, int in_count) {
    const int capacity = swr_get_out_samples(resampler_.ctx, in_count);
    if (capacity <= 0) return;
    const size_t old = out_.size();
    out_.resize(old + static_cast<size_t>(capacity));
    auto* dst = reinterpret_cast<uint8_t*>(out_.data() + old);
    const int got = swr_convert(resampler_.ctx, &dst, capacity, in, in_count);
    if (got < 0) fail(QStringLiteral("无法转换采样率（%1）").arg(av_error_text(got)));
    out_.resize(keep_ ? old + static_cast<size_t>(got) : 0);
    counted_ += got;
  }

  // The order of these members matters: they are destroyed from last to first, so the input is
  // closed while its IO context and the reader behind it still exist.
  MemoryReader reader_;
  IoContext io_;
  FormatInput input_;
  CodecContext codec_;
  Resampler resampler_;
  // A layout may own heap memory, so it is released before being replaced and again in the
  // destructor.
  AVChannelLayout in_layout_{};
  int in_rate_ = 0;
  int in_format_ = -1;
  std::vector<int16_t> out_;
  bool keep_ = true;
  int64_t counted_ = 0;

 public:
  ~Decoder() { av_channel_layout_uninit(&in_layout_); }
};

}  // namespace

// Even an empty clip points to a vector, so the accessors can dereference samples_ without a
// check.
AudioClip::AudioClip() : samples_(std::make_shared<const std::vector<int16_t>>()) {}

AudioClip::AudioClip(std::shared_ptr<const std::vector<int16_t>> samples)
    : samples_(std::move(samples)) {}

AudioClip AudioClip::from_samples(std::vector<int16_t> samples) {
  pad_to_whole_ms(samples);
  return AudioClip(std::make_shared<const std::vector<int16_t>>(std::move(samples)));
}

// 250 ms becomes 12000 zero samples, already a whole number of milliseconds.
AudioClip silence(int64_t ms) {
  if (ms <= 0) return AudioClip();
  return AudioClip::from_samples(
      std::vector<int16_t>(static_cast<size_t>(ms) * AudioClip::kFramesPerMs, 0));
}

AudioClip decode_bytes(const QByteArray& data) {
  if (data.isEmpty()) throw AudioError(QStringLiteral("音频解码失败：文件为空"));
  return AudioClip::from_samples(Decoder(data).run());
}

AudioClip decode_file(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw AudioError(QStringLiteral("无法读取音频文件 %1：%2").arg(path, file.errorString()));
  }
  return decode_bytes(file.readAll());
}

int64_t decoded_length_ms(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw AudioError(QStringLiteral("无法读取音频文件 %1：%2").arg(path, file.errorString()));
  }
  // An empty file cannot be mapped, so it is caught first, with the same message decode_bytes()
  // gives.
  if (file.size() == 0) throw AudioError(QStringLiteral("音频解码失败：文件为空"));
  // Mapped rather than read, so that an hour of narration costs no memory of its own.
  const uchar* data = file.map(0, file.size());
  if (!data)
    throw AudioError(QStringLiteral("无法读取音频文件 %1：%2").arg(path, file.errorString()));
  // The decoder reads straight from the mapping, which belongs to `file`; the file must stay open
  // until run() has returned.
  Decoder decoder(data, file.size());
  decoder.count_only();
  decoder.run();
  // Rounds up just as the padding does: 100 frames give (100 + 47) / 48 = 3 ms, the length of the
  // 144 samples decode_file() would hold.
  return (decoder.frames_counted() + AudioClip::kFramesPerMs - 1) / AudioClip::kFramesPerMs;
}

// Each clip is already whole milliseconds, so from_samples() adds nothing: 480 and 960 samples
// give 1440, exactly 30 ms.
AudioClip concatenate(const std::vector<AudioClip>& clips) {
  if (clips.empty()) throw AudioError(QStringLiteral("没有可拼接的音频"));
  size_t total = 0;
  for (const AudioClip& clip : clips) total += clip.samples().size();
  std::vector<int16_t> joined;
  joined.reserve(total);
  for (const AudioClip& clip : clips) {
    const auto s = clip.samples();
    joined.insert(joined.end(), s.begin(), s.end());
  }
  return AudioClip::from_samples(std::move(joined));
}

void export_mp3(const AudioClip& clip, const QString& path, const QString& bitrate) {
  NarrationWriter writer(path, bitrate);
  writer.append(clip);
  writer.finish();
}

}  // namespace vq
