/*
 * Encodes narration samples to MP3 through FFmpeg as they arrive, into a temporary file that
 * replaces the target once it is whole. feed() cuts the input into encoder frames and keeps the
 * remainder; complete() drains the encoder and closes the file; finish() moves it into place. A
 * writer destroyed before finish() removes its temporary file, so an abandoned export leaves the
 * target untouched. The two cover functions are separate from the class and take any output
 * context.
 */
#include "audio/narration_writer.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <vector>

#include "audio/cover_stream.h"
#include "audio/ffmpeg_log.h"
#include "common/files.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace vq {

namespace {

// Adds the text from take_ffmpeg_error() to the reason when there is some, so the message can
// carry more than the bare return code.
[[noreturn]] void fail(const QString& why) {
  const QString detail = take_ffmpeg_error();
  throw AudioError(detail.isEmpty() ? QStringLiteral("MP3 导出失败：%1").arg(why)
                                    : QStringLiteral("MP3 导出失败：%1；%2").arg(why, detail));
}

// Accepts a plain number or one with a k or m suffix in either case, decimals included: "192k"
// gives 192000 and "1.5m" gives 1500000. Zero, negative and unreadable values throw.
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

}  // namespace

// Must run before the header is written, since the muxer takes its streams from there. The new
// stream belongs to the output context and is freed with it.
AVStream* add_cover_stream(AVFormatContext* out, const QSize& size) {
  AVStream* picture = avformat_new_stream(out, nullptr);
  if (!picture) throw AudioError(QStringLiteral("封面写入失败：内存不足"));
  picture->disposition = AV_DISPOSITION_ATTACHED_PIC;
  picture->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  picture->codecpar->codec_id = AV_CODEC_ID_MJPEG;
  picture->codecpar->width = size.width();
  picture->codecpar->height = size.height();
  picture->time_base = AVRational{1, 90000};
  return picture;
}

// Writes the picture as the single packet of its stream, after the header. The JPEG bytes are
// copied into the packet, so the caller's array is not needed afterwards.
void write_cover_packet(AVFormatContext* out, AVStream* picture, const QByteArray& jpeg) {
  AVPacket* packet = av_packet_alloc();
  if (!packet || av_new_packet(packet, static_cast<int>(jpeg.size())) < 0) {
    av_packet_free(&packet);
    throw AudioError(QStringLiteral("封面写入失败：内存不足"));
  }
  std::memcpy(packet->data, jpeg.constData(), static_cast<size_t>(jpeg.size()));
  packet->stream_index = picture->index;
  packet->flags |= AV_PKT_FLAG_KEY;
  packet->pts = packet->dts = 0;
  // The muxer takes over the packet's data, on failure too; what is freed next is the emptied
  // packet itself, before the error can throw.
  const int err = av_interleaved_write_frame(out, packet);
  av_packet_free(&packet);
  if (err < 0) throw AudioError(QStringLiteral("封面写入失败：%1").arg(av_error_text(err)));
}

// The FFmpeg objects of one output file; freed in any case.
struct NarrationWriter::Encoder {
  AVCodecContext* enc = nullptr;
  AVFormatContext* out = nullptr;
  AVStream* stream = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Used as it stands when the opened encoder reports no fixed frame size.
  int frame_size = 1152;
  std::vector<int16_t> pending;  // under one encoder frame, waiting for the rest
  int64_t pts = 0;

  ~Encoder() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    // The file must be closed while the context still exists, because freeing the context does not
    // close it. After close() the pointer is already null and this does nothing.
    if (out && !(out->oformat->flags & AVFMT_NOFILE)) avio_closep(&out->pb);
    avformat_free_context(out);
    avcodec_free_context(&enc);
  }

  // The order matters: the encoder is opened first because its parameters are copied into the
  // stream, and the cover stream and tags are set before the header goes out. A failure throws and
  // leaves the partly built objects to the destructor.
  void open(const QString& path, int64_t bit_rate, const AudioTags& tags) {
    if (!packet || !frame) fail(QStringLiteral("内存不足"));
    const AVCodec* codec = avcodec_find_encoder_by_name("libmp3lame");
    if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_MP3);
    if (!codec) fail(QStringLiteral("找不到 MP3 编码器"));
    enc = avcodec_alloc_context3(codec);
    if (!enc) fail(QStringLiteral("内存不足"));
    enc->sample_rate = AudioClip::kSampleRate;
    enc->bit_rate = bit_rate;
    enc->sample_fmt = AV_SAMPLE_FMT_S16P;  // one plane of mono samples, same bytes as S16
    enc->time_base = AVRational{1, AudioClip::kSampleRate};
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    av_channel_layout_copy(&enc->ch_layout, &mono);
    int err = avcodec_open2(enc, codec, nullptr);
    if (err < 0) fail(QStringLiteral("无法打开编码器（%1）").arg(av_error_text(err)));
    if (enc->frame_size > 0) frame_size = enc->frame_size;
    pending.reserve(static_cast<size_t>(frame_size));

    const QByteArray path_bytes = path.toUtf8();
    err = avformat_alloc_output_context2(&out, nullptr, "mp3", path_bytes.constData());
    if (err < 0 || !out) fail(av_error_text(err));
    stream = avformat_new_stream(out, nullptr);
    if (!stream) fail(QStringLiteral("内存不足"));
    avcodec_parameters_from_context(stream->codecpar, enc);
    stream->time_base = enc->time_base;
    if ((err = avio_open(&out->pb, path_bytes.constData(), AVIO_FLAG_WRITE)) < 0) {
      fail(QStringLiteral("无法写入 %1（%2）").arg(path, av_error_text(err)));
    }
    AVStream* picture = nullptr;
    if (!tags.jpeg_cover.isEmpty()) picture = add_cover_stream(out, tags.cover_size);
    for (const auto& [key, value] : tags.fields) {
      av_dict_set(&out->metadata, key.toUtf8().constData(), value.toUtf8().constData(), 0);
    }
    if ((err = avformat_write_header(out, nullptr)) < 0) fail(av_error_text(err));
    // The muxer holds the audio back until the picture has come: it belongs in the header.
    if (picture) write_cover_packet(out, picture, tags.jpeg_cover);
  }

  // Takes packets until the encoder wants more input (EAGAIN) or is drained (EOF). One frame sent
  // may yield no packet or several.
  void write_packets() {
    for (;;) {
      const int r = avcodec_receive_packet(enc, packet);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      if (r < 0) fail(av_error_text(r));
      // The muxer may choose another time base for the stream when it writes the header, so
      // timestamps are converted from the encoder's.
      av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
      packet->stream_index = stream->index;
      const int w = av_interleaved_write_frame(out, packet);
      if (w < 0) fail(av_error_text(w));
    }
  }

  // Sends one frame of `count` samples and writes whatever packets come out. The count equals
  // frame_size except for the last frame, which close() may send shorter.
  void encode(const int16_t* samples, int count) {
    frame->nb_samples = count;
    frame->format = enc->sample_fmt;
    frame->sample_rate = enc->sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
    int err = av_frame_get_buffer(frame, 0);
    if (err < 0) fail(av_error_text(err));
    std::memcpy(frame->data[0], samples, static_cast<size_t>(count) * 2);
    // The time base is one sample, so the timestamp is simply the number of samples sent before
    // this frame.
    frame->pts = pts;
    pts += count;
    err = avcodec_send_frame(enc, frame);
    // The encoder holds its own reference to the data if it needs it. Ours is dropped before the
    // error check so that the frame is blank for the next buffer request.
    av_frame_unref(frame);
    if (err < 0) fail(av_error_text(err));
    write_packets();
  }

  // Sends the remainder as a short frame, then a null frame, which puts the encoder into draining
  // mode; it accepts no samples after that. The packets it still held must be written before the
  // trailer.
  void close() {
    if (!pending.empty()) encode(pending.data(), static_cast<int>(pending.size()));
    pending.clear();
    int err = avcodec_send_frame(enc, nullptr);
    if (err < 0) fail(av_error_text(err));
    write_packets();
    // The trailer writes the LAME header with encoder delay and padding, which decoders use to
    // trim the output back to the exact number of samples.
    if ((err = av_write_trailer(out)) < 0) fail(av_error_text(err));
    // A write that failed in the output buffer (a full disk) is kept in the context's error.
    avio_flush(out->pb);
    if (out->pb->error < 0) fail(av_error_text(out->pb->error));
    if ((err = avio_closep(&out->pb)) < 0) fail(av_error_text(err));
  }
};

NarrationWriter::NarrationWriter(const QString& path, const QString& bitrate, const AudioTags& tags)
    : path_(path), encoder_(std::make_unique<Encoder>()) {
  route_ffmpeg_log();
  take_ffmpeg_error();
  // Parsed before the temporary file is opened, so a bad bitrate throws with nothing to remove.
  const int64_t bit_rate = parse_bitrate(bitrate);
  temp_ = sibling_temp_path(path);
  try {
    // The destructor does not run when a constructor throws, so the file is closed and removed
    // here.
    encoder_->open(temp_, bit_rate, tags);
  } catch (...) {
    encoder_.reset();
    QFile::remove(temp_);
    throw;
  }
}

NarrationWriter::~NarrationWriter() {
  // Also covers complete() without finish(): the encoder is gone by then, but the closed temporary
  // file is still there to remove.
  if (finished_) return;
  encoder_.reset();  // closes the file first, so that it can be removed everywhere
  QFile::remove(temp_);
}

void NarrationWriter::feed(const int16_t* samples, int64_t count) {
  // complete() releases the encoder, so feeding is refused from then on, even before finish().
  if (finished_ || !encoder_) throw AudioError(QStringLiteral("MP3 导出失败：文件已写完"));
  Encoder& e = *encoder_;
  const auto frame_size = static_cast<int64_t>(e.frame_size);
  frames_ += count;
  // Frame boundaries fall every frame_size samples from the start, however the audio arrives,
  // so the encoder sees exactly what one whole-narration export would give it.
  if (!e.pending.empty()) {
    // Example with frames of 1152: 1000 samples wait and 500 arrive, so 152 fill the frame, it is
    // encoded, and the other 348 wait in pending.
    const int64_t take =
        std::min<int64_t>(count, frame_size - static_cast<int64_t>(e.pending.size()));
    e.pending.insert(e.pending.end(), samples, samples + take);
    samples += take;
    count -= take;
    if (static_cast<int64_t>(e.pending.size()) < frame_size) return;
    e.encode(e.pending.data(), e.frame_size);
    e.pending.clear();
  }
  // Whole frames are encoded straight from the caller's memory, without passing through pending.
  while (count >= frame_size) {
    e.encode(samples, e.frame_size);
    samples += frame_size;
    count -= frame_size;
  }
  e.pending.assign(samples, samples + count);
}

void NarrationWriter::append(const AudioClip& clip) {
  append(clip.samples());
}

void NarrationWriter::append(std::span<const int16_t> samples) {
  feed(samples.data(), static_cast<int64_t>(samples.size()));
}

// Feeds zeros in blocks of at most 48000 samples from one shared buffer, so a long pause needs no
// memory of its own. At 48 samples per millisecond, 2500 ms becomes 48000, 48000 and 24000. Zero
// or negative lengths add nothing.
void NarrationWriter::append_silence(int64_t ms) {
  if (ms <= 0) return;
  static const std::vector<int16_t> quiet(48000, 0);
  int64_t left = ms * AudioClip::kFramesPerMs;
  while (left > 0) {
    const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(quiet.size()));
    feed(quiet.data(), n);
    left -= n;
  }
}

// Leaves a finished MP3 under the temporary name; the target is not touched yet. A second call
// finds no encoder and returns.
void NarrationWriter::complete() {
  if (finished_ || !encoder_) return;
  try {
    encoder_->close();
  } catch (...) {
    encoder_.reset();
    QFile::remove(temp_);
    // The file is gone, so this keeps the destructor from removing it again and finish() from
    // trying to move it.
    finished_ = true;
    throw;
  }
  encoder_.reset();
}

void NarrationWriter::finish() {
  if (finished_) return;
  complete();
  // Set before the move: if that fails, the temporary file is removed here and the destructor has
  // nothing left to do.
  finished_ = true;
  if (!replace_file(temp_, path_)) {
    QFile::remove(temp_);
    throw AudioError(QStringLiteral("MP3 导出失败：无法写入 %1").arg(path_));
  }
}

}  // namespace vq
