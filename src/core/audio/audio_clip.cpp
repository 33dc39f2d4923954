#include "audio/audio_clip.h"

#include <QFile>
#include <QFileInfo>
#include <cstring>

#include "common/files.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace vq {

namespace {

QString av_error_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return QString::fromUtf8(buf);
}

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
    if (n <= 0) return AVERROR_EOF;
    std::memcpy(buf, self->data + self->pos, static_cast<size_t>(n));
    self->pos += n;
    return static_cast<int>(n);
  }
  static int64_t seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<MemoryReader*>(opaque);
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
    if (target < 0 || target > self->size) return AVERROR(EINVAL);
    self->pos = target;
    return target;
  }
};

class Decoder {
 public:
  explicit Decoder(const QByteArray& data)
      : reader_{reinterpret_cast<const uint8_t*>(data.constData()), data.size()} {}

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
    input_.ctx = avformat_alloc_context();
    input_.ctx->pb = io_.ctx;
    input_.ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    // No file name: the container is recognised from the content only.
    int err = avformat_open_input(&input_.ctx, "", nullptr, nullptr);
    if (err < 0) fail(QStringLiteral("无法识别的音频格式（%1）").arg(av_error_text(err)));
    if ((err = avformat_find_stream_info(input_.ctx, nullptr)) < 0) {
      fail(QStringLiteral("无法读取音频信息（%1）").arg(av_error_text(err)));
    }
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(input_.ctx, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) fail(QStringLiteral("文件中没有音频"));
    codec_.ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(codec_.ctx, input_.ctx->streams[stream]->codecpar);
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
    avcodec_send_packet(codec_.ctx, nullptr);
    drain(frame.frame);
    if (resampler_.ctx) convert(nullptr, 0);  // flush what the resampler holds back
    pad_to_whole_ms(out_);
    return std::move(out_);
  }

 private:
  [[noreturn]] void fail(const QString& why) {
    throw AudioError(QStringLiteral("音频解码失败：%1").arg(why));
  }

  void drain(AVFrame* frame) {
    for (;;) {
      const int err = avcodec_receive_frame(codec_.ctx, frame);
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
      if (err == AVERROR_INVALIDDATA) continue;
      if (err < 0) fail(QStringLiteral("解码失败（%1）").arg(av_error_text(err)));
      if (frame->nb_samples > 0) {
        ensure_resampler(frame);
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
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    int err = swr_alloc_set_opts2(&resampler_.ctx, &mono, AV_SAMPLE_FMT_S16, AudioClip::kSampleRate,
                                  &in_layout_, static_cast<AVSampleFormat>(in_format_), in_rate_, 0,
                                  nullptr);
    if (err >= 0) err = swr_init(resampler_.ctx);
    if (err < 0) fail(QStringLiteral("无法转换采样率（%1）").arg(av_error_text(err)));
  }

  void convert(const uint8_t** in, int in_count) {
    const int capacity = swr_get_out_samples(resampler_.ctx, in_count);
    if (capacity <= 0) return;
    const size_t old = out_.size();
    out_.resize(old + static_cast<size_t>(capacity));
    auto* dst = reinterpret_cast<uint8_t*>(out_.data() + old);
    const int got = swr_convert(resampler_.ctx, &dst, capacity, in, in_count);
    if (got < 0) fail(QStringLiteral("无法转换采样率（%1）").arg(av_error_text(got)));
    out_.resize(old + static_cast<size_t>(got));
  }

  MemoryReader reader_;
  IoContext io_;
  FormatInput input_;
  CodecContext codec_;
  Resampler resampler_;
  AVChannelLayout in_layout_{};
  int in_rate_ = 0;
  int in_format_ = -1;
  std::vector<int16_t> out_;

 public:
  ~Decoder() { av_channel_layout_uninit(&in_layout_); }
};

int64_t parse_bitrate(const QString& text) {
  QString t = text.trimmed().toLower();
  int64_t scale = 1;
  if (t.endsWith(u'k')) {
    scale = 1000;
    t.chop(1);
  } else if (t.endsWith(u'm')) {
    scale = 1000000;
    t.chop(1);
  }
  bool ok = false;
  const double v = t.toDouble(&ok);
  if (!ok || v <= 0) throw AudioError(QStringLiteral("无效的码率：%1").arg(text));
  return static_cast<int64_t>(v * static_cast<double>(scale));
}

struct OutputFile {
  AVFormatContext* ctx = nullptr;
  ~OutputFile() {
    if (ctx && !(ctx->oformat->flags & AVFMT_NOFILE)) avio_closep(&ctx->pb);
    avformat_free_context(ctx);
  }
};

void encode_mp3(const AudioClip& clip, const QString& path, int64_t bit_rate) {
  auto fail = [](const QString& why) -> void {
    throw AudioError(QStringLiteral("MP3 导出失败：%1").arg(why));
  };
  const AVCodec* codec = avcodec_find_encoder_by_name("libmp3lame");
  if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_MP3);
  if (!codec) fail(QStringLiteral("找不到 MP3 编码器"));

  CodecContext enc;
  enc.ctx = avcodec_alloc_context3(codec);
  enc.ctx->sample_rate = AudioClip::kSampleRate;
  enc.ctx->bit_rate = bit_rate;
  enc.ctx->sample_fmt = AV_SAMPLE_FMT_S16P;  // one plane of mono samples, same bytes as S16
  enc.ctx->time_base = AVRational{1, AudioClip::kSampleRate};
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  av_channel_layout_copy(&enc.ctx->ch_layout, &mono);
  int err = avcodec_open2(enc.ctx, codec, nullptr);
  if (err < 0) fail(QStringLiteral("无法打开编码器（%1）").arg(av_error_text(err)));

  OutputFile out;
  const QByteArray path_bytes = path.toUtf8();
  err = avformat_alloc_output_context2(&out.ctx, nullptr, "mp3", path_bytes.constData());
  if (err < 0 || !out.ctx) fail(av_error_text(err));
  AVStream* st = avformat_new_stream(out.ctx, nullptr);
  if (!st) fail(QStringLiteral("内存不足"));
  avcodec_parameters_from_context(st->codecpar, enc.ctx);
  st->time_base = enc.ctx->time_base;
  if ((err = avio_open(&out.ctx->pb, path_bytes.constData(), AVIO_FLAG_WRITE)) < 0) {
    fail(QStringLiteral("无法写入 %1（%2）").arg(path, av_error_text(err)));
  }
  if ((err = avformat_write_header(out.ctx, nullptr)) < 0) fail(av_error_text(err));

  Packet packet;
  auto write_packets = [&]() {
    for (;;) {
      const int r = avcodec_receive_packet(enc.ctx, packet.pkt);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      if (r < 0) fail(av_error_text(r));
      av_packet_rescale_ts(packet.pkt, enc.ctx->time_base, st->time_base);
      packet.pkt->stream_index = st->index;
      const int w = av_interleaved_write_frame(out.ctx, packet.pkt);
      if (w < 0) fail(av_error_text(w));
    }
  };

  Frame frame;
  const auto samples = clip.samples();
  const int frame_size = enc.ctx->frame_size > 0 ? enc.ctx->frame_size : 1152;
  for (size_t pos = 0; pos < samples.size(); pos += static_cast<size_t>(frame_size)) {
    const int n = static_cast<int>(std::min<size_t>(frame_size, samples.size() - pos));
    frame.frame->nb_samples = n;
    frame.frame->format = enc.ctx->sample_fmt;
    frame.frame->sample_rate = enc.ctx->sample_rate;
    av_channel_layout_copy(&frame.frame->ch_layout, &enc.ctx->ch_layout);
    if ((err = av_frame_get_buffer(frame.frame, 0)) < 0) fail(av_error_text(err));
    std::memcpy(frame.frame->data[0], samples.data() + pos, static_cast<size_t>(n) * 2);
    frame.frame->pts = static_cast<int64_t>(pos);
    if ((err = avcodec_send_frame(enc.ctx, frame.frame)) < 0) fail(av_error_text(err));
    av_frame_unref(frame.frame);
    write_packets();
  }
  if ((err = avcodec_send_frame(enc.ctx, nullptr)) < 0) fail(av_error_text(err));
  write_packets();
  // The trailer writes the LAME header with encoder delay and padding, which decoders use to
  // trim the output back to the exact number of samples.
  if ((err = av_write_trailer(out.ctx)) < 0) fail(av_error_text(err));
  if ((err = avio_closep(&out.ctx->pb)) < 0) fail(av_error_text(err));
}

}  // namespace

AudioClip::AudioClip() : samples_(std::make_shared<const std::vector<int16_t>>()) {}

AudioClip::AudioClip(std::shared_ptr<const std::vector<int16_t>> samples)
    : samples_(std::move(samples)) {}

AudioClip AudioClip::from_samples(std::vector<int16_t> samples) {
  pad_to_whole_ms(samples);
  return AudioClip(std::make_shared<const std::vector<int16_t>>(std::move(samples)));
}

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
  const int64_t bit_rate = parse_bitrate(bitrate);
  const QString temp = sibling_temp_path(path);
  try {
    encode_mp3(clip, temp, bit_rate);
  } catch (...) {
    QFile::remove(temp);
    throw;
  }
  if (!replace_file(temp, path)) {
    QFile::remove(temp);
    throw AudioError(QStringLiteral("MP3 导出失败：无法写入 %1").arg(path));
  }
}

}  // namespace vq
