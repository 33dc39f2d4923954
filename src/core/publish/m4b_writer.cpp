#include "publish/m4b_writer.h"

#include <QFile>
#include <algorithm>
#include <vector>

#include "audio/cover_stream.h"
#include "audio/ffmpeg_log.h"
#include "common/files.h"
#include "tts/timed_script.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

namespace vq {

namespace {

[[noreturn]] void fail(const QString& why) {
  const QString detail = take_ffmpeg_error();
  throw AudioError(detail.isEmpty() ? QStringLiteral("M4B 导出失败：%1").arg(why)
                                    : QStringLiteral("M4B 导出失败：%1；%2").arg(why, detail));
}

}  // namespace

// The AAC encoder runs while the narration streams; its packets wait in a scratch file, since
// the muxer must know every chapter's time before it writes the file's header (it builds the
// chapter track there), and those times are known only at the end. The final file is then
// muxed in one quick pass over the packets.
struct M4bWriter::Muxer {
  AVCodecContext* enc = nullptr;
  AVFormatContext* out = nullptr;
  AVStream* audio = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int frame_size = 1024;
  std::vector<float> pending;
  int64_t pts = 0;
  bool closed = false;
  SwrContext* resampler = nullptr;  // to the encoder's rate, where it is not the narration's
  std::vector<float> converted;
  QFile packets;  // scratch: per packet pts, dts, duration, flags, size, then the data
  QStringList chapter_titles;
  AudioTags tags;

  ~Muxer() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    if (out && out->pb) avio_closep(&out->pb);
    avformat_free_context(out);  // frees the chapters too
    avcodec_free_context(&enc);
    swr_free(&resampler);
    packets.remove();
  }

  void open(const QString& scratch, int kbps) {
    if (!packet || !frame) fail(QStringLiteral("内存不足"));
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) fail(QStringLiteral("找不到 AAC 编码器"));
    enc = avcodec_alloc_context3(codec);
    if (!enc) fail(QStringLiteral("内存不足"));
    // At 64 kbit/s the encoder spreads too few bits over a 24 kHz band: its noise lifts a
    // peaky voice's true peak by 2 dB and more, past any loudness ceiling. Half the rate keeps
    // the voice (the services speak at 24 kHz or less) and the peaks where they were.
    const int rate = kbps <= 64 ? AudioClip::kSampleRate / 2 : AudioClip::kSampleRate;
    enc->sample_rate = rate;
    enc->bit_rate = static_cast<int64_t>(kbps) * 1000;
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc->time_base = AVRational{1, rate};
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // MP4 keeps the decoder setup in its header
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    av_channel_layout_copy(&enc->ch_layout, &mono);
    if (rate != AudioClip::kSampleRate) {
      if (swr_alloc_set_opts2(&resampler, &mono, AV_SAMPLE_FMT_FLT, rate, &mono, AV_SAMPLE_FMT_S16,
                              AudioClip::kSampleRate, 0, nullptr) < 0 ||
          swr_init(resampler) < 0) {
        fail(QStringLiteral("无法转换采样率"));
      }
    }
    AVDictionary* codec_options = nullptr;
    // The fast coder spends a fraction of the default's time; for speech at these rates the
    // difference is not heard.
    av_dict_set(&codec_options, "aac_coder", "fast", 0);
    const int err = avcodec_open2(enc, codec, &codec_options);
    av_dict_free(&codec_options);
    if (err < 0) fail(QStringLiteral("无法打开编码器（%1）").arg(av_error_text(err)));
    if (enc->frame_size > 0) frame_size = enc->frame_size;
    pending.reserve(static_cast<size_t>(frame_size));
    packets.setFileName(scratch);
    if (!packets.open(QIODevice::ReadWrite | QIODevice::NewOnly)) {
      fail(QStringLiteral("无法创建临时文件 %1：%2").arg(scratch, packets.errorString()));
    }
  }

  void spool(const AVPacket* p) {
    const int64_t head[5] = {p->pts, p->dts, p->duration, p->flags, p->size};
    if (packets.write(reinterpret_cast<const char*>(head), sizeof head) != sizeof head ||
        packets.write(reinterpret_cast<const char*>(p->data), p->size) != p->size) {
      fail(
          QStringLiteral("无法写入临时文件 %1：%2").arg(packets.fileName(), packets.errorString()));
    }
  }

  void drain() {
    for (;;) {
      const int r = avcodec_receive_packet(enc, packet);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      if (r < 0) fail(av_error_text(r));
      spool(packet);
      av_packet_unref(packet);
    }
  }

  void encode(const float* samples, int count) {
    frame->nb_samples = count;
    frame->format = enc->sample_fmt;
    frame->sample_rate = enc->sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
    int err = av_frame_get_buffer(frame, 0);
    if (err < 0) fail(av_error_text(err));
    std::copy(samples, samples + count, reinterpret_cast<float*>(frame->data[0]));
    frame->pts = pts;
    pts += count;
    err = avcodec_send_frame(enc, frame);
    av_frame_unref(frame);
    if (err < 0) fail(av_error_text(err));
    drain();
  }

  void take(const float* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      pending.push_back(samples[i]);
      if (static_cast<int>(pending.size()) == frame_size) {
        encode(pending.data(), frame_size);
        pending.clear();
      }
    }
  }

  // Through the resampler; no input flushes what it still holds.
  void resample(const int16_t* samples, int count) {
    converted.resize(static_cast<size_t>(swr_get_out_samples(resampler, count)));
    auto* out = reinterpret_cast<uint8_t*>(converted.data());
    const auto* in = reinterpret_cast<const uint8_t*>(samples);
    const int made = swr_convert(resampler, &out, static_cast<int>(converted.size()),
                                 samples ? &in : nullptr, count);
    if (made < 0) fail(av_error_text(made));
    take(converted.data(), static_cast<size_t>(made));
  }

  void feed(std::span<const int16_t> samples) {
    if (resampler) {
      resample(samples.data(), static_cast<int>(samples.size()));
      return;
    }
    for (const int16_t s : samples) {
      const float value = static_cast<float>(s) / 32768.0f;
      take(&value, 1);
    }
  }

  // The final file: chapters (each at its first cue, the first at 0), tags and cover first,
  // then every packet as the encoder made it.
  void mux(const QString& path, const TimedScript& timed) {
    const QByteArray path_bytes = path.toUtf8();
    int err = avformat_alloc_output_context2(&out, nullptr, "ipod", path_bytes.constData());
    if (err < 0 || !out) fail(av_error_text(err));
    audio = avformat_new_stream(out, nullptr);
    if (!audio) fail(QStringLiteral("内存不足"));
    avcodec_parameters_from_context(audio->codecpar, enc);
    audio->time_base = enc->time_base;
    AVStream* picture = nullptr;
    if (!tags.jpeg_cover.isEmpty()) picture = add_cover_stream(out, tags.cover_size);
    for (const auto& [key, value] : tags.fields) {
      av_dict_set(&out->metadata, key.toUtf8().constData(), value.toUtf8().constData(), 0);
    }
    const int64_t total = av_rescale(pts, AudioClip::kSampleRate, enc->sample_rate);
    int count = 0;
    for (qsizetype c = 0; c < chapter_titles.size(); ++c) {
      auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
      if (!chapter) fail(QStringLiteral("内存不足"));
      chapter->id = c;
      chapter->time_base = AVRational{1, AudioClip::kSampleRate};  // the narration's samples
      const auto index = static_cast<size_t>(c);
      // Chapter 1 takes the head of the file too, so that nothing plays outside a chapter.
      const int64_t start_ms =
          c == 0 || index >= timed.chapters.size() ? 0 : timed.chapters[index].start_ms;
      chapter->start = std::min(total, start_ms * AudioClip::kFramesPerMs);
      chapter->end = total;
      if (c > 0) out->chapters[c - 1]->end = chapter->start;
      av_dict_set(&chapter->metadata, "title", chapter_titles[c].toUtf8().constData(), 0);
      av_dynarray_add(&out->chapters, &count, chapter);
      if (!out->chapters) fail(QStringLiteral("内存不足"));
      out->nb_chapters = static_cast<unsigned>(count);
    }
    if ((err = avio_open(&out->pb, path_bytes.constData(), AVIO_FLAG_WRITE)) < 0) {
      fail(QStringLiteral("无法写入 %1（%2）").arg(path, av_error_text(err)));
    }
    AVDictionary* options = nullptr;
    // The index goes in front, so that players can start and seek before reading to the end.
    av_dict_set(&options, "movflags", "+faststart", 0);
    err = avformat_write_header(out, &options);
    av_dict_free(&options);
    if (err < 0) fail(av_error_text(err));
    if (picture) write_cover_packet(out, picture, tags.jpeg_cover);

    if (!packets.flush() || !packets.seek(0)) {
      fail(
          QStringLiteral("无法读取临时文件 %1：%2").arg(packets.fileName(), packets.errorString()));
    }
    int64_t head[5];
    while (packets.read(reinterpret_cast<char*>(head), sizeof head) == sizeof head) {
      if (head[4] < 0 || av_new_packet(packet, static_cast<int>(head[4])) < 0) {
        fail(QStringLiteral("内存不足"));
      }
      if (packets.read(reinterpret_cast<char*>(packet->data), head[4]) != head[4]) {
        fail(QStringLiteral("无法读取临时文件 %1").arg(packets.fileName()));
      }
      packet->pts = head[0];
      packet->dts = head[1];
      packet->duration = head[2];
      packet->flags = static_cast<int>(head[3]);
      av_packet_rescale_ts(packet, enc->time_base, audio->time_base);
      packet->stream_index = audio->index;
      if ((err = av_interleaved_write_frame(out, packet)) < 0) fail(av_error_text(err));
    }
    if ((err = av_write_trailer(out)) < 0) fail(av_error_text(err));
    avio_flush(out->pb);
    if (out->pb->error < 0) fail(av_error_text(out->pb->error));
    if ((err = avio_closep(&out->pb)) < 0) fail(av_error_text(err));
  }

  void close(const QString& path, const TimedScript& timed) {
    if (resampler) resample(nullptr, 0);
    if (!pending.empty()) encode(pending.data(), static_cast<int>(pending.size()));
    pending.clear();
    const int err = avcodec_send_frame(enc, nullptr);
    if (err < 0) fail(av_error_text(err));
    drain();
    mux(path, timed);
    closed = true;
  }
};

M4bWriter::M4bWriter(const QString& path, int kbps, const QStringList& chapters,
                     const AudioTags& tags)
    : temp_(sibling_temp_path(path)), muxer_(std::make_unique<Muxer>()) {
  route_ffmpeg_log();
  take_ffmpeg_error();
  muxer_->chapter_titles = chapters;
  muxer_->tags = tags;
  try {
    muxer_->open(sibling_temp_path(path), kbps);
  } catch (...) {
    muxer_.reset();
    QFile::remove(temp_);
    throw;
  }
}

M4bWriter::~M4bWriter() {
  muxer_.reset();
  QFile::remove(temp_);  // gone already once the output set has put it in place
}

void M4bWriter::samples(std::span<const int16_t> samples) {
  if (!muxer_ || muxer_->closed) throw AudioError(QStringLiteral("M4B 导出失败：文件已写完"));
  muxer_->feed(samples);
}

void M4bWriter::finish(const TimedScript& timed) {
  if (!muxer_ || muxer_->closed) return;
  muxer_->close(temp_, timed);
}

}  // namespace vq
