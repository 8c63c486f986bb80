// AAC in MP4 through FFmpeg's own AAC encoder and MP4 muxer.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "quarn/engine/audio/ffmpeg.hpp"
#include "quarn/soundgen/sounds.hpp"

namespace quarn::soundgen {
namespace {

namespace ffmpeg = engine::audio::ffmpeg;

// Closes the output before freeing the context, because avformat_free_context leaves pb open. pb
// stays null until avio_open succeeds, so the early error returns pass through here without a
// close.
struct OutputFree {
  void operator()(AVFormatContext* f) const {
    if (f->pb) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};

}  // namespace

// Encodes mono samples in a fixed order: open the encoder, copy its parameters to the stream, open
// the output, write the header, send frames, drain, write the trailer. Each step needs what the
// one before it set up. Errors return at once and leave the cleanup to the owning pointers. With
// no samples the loop is skipped and only the drain and trailer follow.
core::Status write_m4a(const std::filesystem::path& path, const std::vector<float>& samples) {
  auto fail = [&](std::string_view what, int rc) {
    return core::Error::format("{}: {}: {}", path.string(), what, ffmpeg::error_text(rc));
  };
  AVFormatContext* raw = nullptr;
  if (int rc = avformat_alloc_output_context2(&raw, nullptr, "ipod", path.c_str()); rc < 0 || !raw) {
    return fail("contenitore m4a", rc);
  }
  std::unique_ptr<AVFormatContext, OutputFree> oc(raw);
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) return core::Error::format("{}: nessun codificatore AAC", path.string());
  ffmpeg::CodecContext ctx(avcodec_alloc_context3(codec));
  if (!ctx) return core::Error::format("{}: memoria esaurita", path.string());
  ctx->sample_rate = static_cast<int>(kRate);
  av_channel_layout_default(&ctx->ch_layout, 1);
  ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  ctx->bit_rate = 96000;
  ctx->time_base = AVRational{1, static_cast<int>(kRate)};
  // Must be set before avcodec_open2: the encoder then puts its configuration in extradata, which
  // the muxer stores once in the file's header.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (int rc = avcodec_open2(ctx.get(), codec, nullptr); rc < 0) return fail("codificatore AAC", rc);
  AVStream* stream = avformat_new_stream(oc.get(), nullptr);
  if (!stream) return core::Error::format("{}: memoria esaurita", path.string());
  // Only a request: avformat_write_header may choose another time base, which is why packets are
  // rescaled before writing.
  stream->time_base = ctx->time_base;
  if (int rc = avcodec_parameters_from_context(stream->codecpar, ctx.get()); rc < 0) return fail("traccia", rc);
  if (int rc = avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE); rc < 0) return fail("apertura", rc);
  if (int rc = avformat_write_header(oc.get(), nullptr); rc < 0) return fail("intestazione", rc);

  ffmpeg::Packet packet(av_packet_alloc());
  ffmpeg::Frame frame(av_frame_alloc());
  if (!packet || !frame) return core::Error::format("{}: memoria esaurita", path.string());
  // Drains the packets the encoder has ready. EAGAIN means it wants more input, EOF that the final
  // drain is done; both are normal ends. Called after each frame and once more after the null
  // frame.
  auto write_packets = [&]() -> core::Status {
    for (;;) {
      const int rc = avcodec_receive_packet(ctx.get(), packet.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return core::ok();
      if (rc < 0) return fail("codifica", rc);
      av_packet_rescale_ts(packet.get(), ctx->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // Takes over the packet's reference and leaves it blank, so the same packet can be received
      // into again without an unref.
      if (int w = av_interleaved_write_frame(oc.get(), packet.get()); w < 0) return fail("scrittura", w);
    }
  };
  const auto frame_size = static_cast<std::size_t>(ctx->frame_size > 0 ? ctx->frame_size : 1024);
  // With a frame size of 1024, 2500 samples give frames at 0, 1024 and 2048; the last copies 452
  // samples and fills the other 572 with zeros.
  for (std::size_t at = 0; at < samples.size(); at += frame_size) {
    const std::size_t n = std::min(frame_size, samples.size() - at);
    frame->nb_samples = static_cast<int>(frame_size);  // the encoder takes whole frames: the last one padded
    frame->format = ctx->sample_fmt;
    frame->sample_rate = ctx->sample_rate;
    if (int rc = av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout); rc < 0) return fail("frame", rc);
    // A new buffer each turn, since the encoder may still hold a reference to the last one. The
    // unref below also resets the frame's fields, so they are set again each time.
    if (int rc = av_frame_get_buffer(frame.get(), 0); rc < 0) return fail("frame", rc);
    auto* dst = reinterpret_cast<float*>(frame->data[0]);
    std::memcpy(dst, samples.data() + at, n * sizeof(float));
    std::fill(dst + n, dst + frame_size, 0.0f);
    // Counted in samples, which matches the encoder's time base of 1/kRate.
    frame->pts = static_cast<std::int64_t>(at);
    const int rc = avcodec_send_frame(ctx.get(), frame.get());
    // Before the check of rc, so the buffer is released on failure too.
    av_frame_unref(frame.get());
    if (rc < 0) return fail("codifica", rc);
    if (auto st = write_packets(); !st) return st;
  }
  // A null frame tells the encoder that no more input comes, so it gives up the packets it has
  // held back.
  if (int rc = avcodec_send_frame(ctx.get(), nullptr); rc < 0) return fail("codifica", rc);
  if (auto st = write_packets(); !st) return st;
  // Completes the index the muxer built from the packets, so it must follow the last of them,
  // while pb is still open.
  if (int rc = av_write_trailer(oc.get()); rc < 0) return fail("chiusura", rc);
  return core::ok();
}

}  // namespace quarn::soundgen
