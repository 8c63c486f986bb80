/*
 * Decodes the AAC track of an MP4 file held in memory to interleaved floats with FFmpeg.
 * libavformat pulls bytes through read_packet and seek, packets of the chosen audio stream go to
 * the decoder, and after each one drain appends the finished frames to the output. A last null
 * packet makes the decoder hand over what it still holds. Channel count and sample rate are fixed
 * before the first packet, and a frame that differs ends the decoding with an error.
 */
#include "decode_mp4.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "quarn/engine/audio/ffmpeg.hpp"

namespace quarn::engine::audio::detail {
namespace {

// libavformat reads through these callbacks from a byte span.
struct MemoryInput {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

int read_packet(void* user, std::uint8_t* buf, int size) {
  auto* in = static_cast<MemoryInput*>(user);
  // seek refuses positions beyond the size, so this subtraction cannot wrap; a negative size
  // counts as 0.
  const std::size_t n = std::min(static_cast<std::size_t>(std::max(size, 0)), in->bytes.size() - in->pos);
  // libavformat expects AVERROR_EOF at the end of the input, not a count of 0.
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buf, in->bytes.data() + in->pos, n);
  in->pos += n;
  return static_cast<int>(n);
}

std::int64_t seek(void* user, std::int64_t offset, int whence) {
  auto* in = static_cast<MemoryInput*>(user);
  const auto size = static_cast<std::int64_t>(in->bytes.size());
  // libavformat asks for the total size this way; pos must not move.
  if (whence & AVSEEK_SIZE) return size;
  std::int64_t to = offset;
  // AVSEEK_FORCE may be combined with the origin, so it is masked off before the comparison.
  if ((whence & ~AVSEEK_FORCE) == SEEK_CUR) to = static_cast<std::int64_t>(in->pos) + offset;
  if ((whence & ~AVSEEK_FORCE) == SEEK_END) to = size + offset;
  // Unlike mem_seek in the libsndfile path, a target outside the data is an error and leaves pos
  // where it was.
  if (to < 0 || to > size) return -1;
  in->pos = static_cast<std::size_t>(to);
  return to;
}

struct IoFree {
  void operator()(AVIOContext* io) const {
    // The buffer is freed through the context because libavformat may have replaced the one it was
    // given, and avio_context_free does not free it.
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct FormatFree {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};

// One decoded frame appended as interleaved floats; false for a sample
// format the AAC decoders do not give.
bool append_frame(const AVFrame& f, std::size_t channels, std::vector<float>& out) {
  const auto n = static_cast<std::size_t>(f.nb_samples);
  const std::size_t base = out.size();
  out.resize(base + n * channels);
  float* dst = out.data() + base;
  switch (static_cast<AVSampleFormat>(f.format)) {
    case AV_SAMPLE_FMT_FLTP:
      for (std::size_t c = 0; c < channels; ++c) {
        const auto* src = reinterpret_cast<const float*>(f.extended_data[c]);
        for (std::size_t i = 0; i < n; ++i) dst[i * channels + c] = src[i];
      }
      return true;
    case AV_SAMPLE_FMT_FLT:
      std::memcpy(dst, f.extended_data[0], n * channels * sizeof(float));
      return true;
    case AV_SAMPLE_FMT_S16P:
      for (std::size_t c = 0; c < channels; ++c) {
        const auto* src = reinterpret_cast<const std::int16_t*>(f.extended_data[c]);
        // Dividing by 32768 maps -32768 to -1.0 and 16384 to 0.5.
        for (std::size_t i = 0; i < n; ++i) dst[i * channels + c] = static_cast<float>(src[i]) / 32768.0f;
      }
      return true;
    case AV_SAMPLE_FMT_S16: {
      const auto* src = reinterpret_cast<const std::int16_t*>(f.extended_data[0]);
      for (std::size_t i = 0; i < n * channels; ++i) dst[i] = static_cast<float>(src[i]) / 32768.0f;
      return true;
    }
    default:
      // Takes back the growth above, so a refused frame leaves out as it was.
      out.resize(base);
      return false;
  }
}

}  // namespace

// An MP4 file normally opens with a box made of four bytes of length and then its type, here ftyp.
// The size test keeps memcmp inside the span.
bool looks_like_mp4(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 12 && std::memcmp(bytes.data() + 4, "ftyp", 4) == 0;
}

core::Result<Decoded> decode_mp4_aac(std::span<const std::uint8_t> bytes, std::uint64_t max_samples) {
  // The libraries' own messages on a damaged file would be unbounded: errors
  // come back here as one message each.
  static std::once_flag quiet;
  // The log level belongs to the whole process, so this quiets other users of FFmpeg in it as
  // well.
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

  MemoryInput input{bytes, 0};
  constexpr int kBuffer = 16384;
  // Has to come from av_malloc, since libavformat may free or replace the buffer itself.
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
  if (!buffer) return core::Error{"audio m4a: memoria esaurita"};
  std::unique_ptr<AVIOContext, IoFree> io(avio_alloc_context(buffer, kBuffer, 0, &input, read_packet, nullptr, seek));
  if (!io) {
    // No context took the buffer over, so it still has to be freed here.
    av_free(buffer);
    return core::Error{"audio m4a: memoria esaurita"};
  }
  // Stays a bare pointer until it is opened: avformat_open_input frees the context itself on
  // failure, and an owner at this point would free it a second time.
  AVFormatContext* raw_format = avformat_alloc_context();
  if (!raw_format) return core::Error{"audio m4a: memoria esaurita"};
  raw_format->pb = io.get();
  // Tells avformat_close_input to leave pb alone, since io owns it.
  raw_format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Only the MP4 demuxer: the bytes are never probed as any other format.
  const AVInputFormat* mp4 = av_find_input_format("mp4");
  if (int rc = avformat_open_input(&raw_format, nullptr, mp4, nullptr); rc < 0) {
    return core::Error::format("audio m4a non decodificabile: {}", ffmpeg::error_text(rc));
  }
  // Declared after io, so the format is closed while its input still exists.
  std::unique_ptr<AVFormatContext, FormatFree> format(raw_format);
  if (int rc = avformat_find_stream_info(format.get(), nullptr); rc < 0) {
    return core::Error::format("audio m4a non decodificabile: {}", ffmpeg::error_text(rc));
  }
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream < 0 || !codec) return core::Error{"audio m4a senza traccia audio"};
  const AVCodecParameters* par = format->streams[stream]->codecpar;
  if (par->codec_id != AV_CODEC_ID_AAC) {
    return core::Error::format("audio m4a: codifica {} non supportata (solo AAC)", avcodec_get_name(par->codec_id));
  }
  ffmpeg::CodecContext ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), par) < 0) return core::Error{"audio m4a: memoria esaurita"};
  if (int rc = avcodec_open2(ctx.get(), codec, nullptr); rc < 0) {
    return core::Error::format("audio m4a non decodificabile: {}", ffmpeg::error_text(rc));
  }
  Decoded out;
  out.channels = ctx->ch_layout.nb_channels;
  out.sample_rate = ctx->sample_rate;
  if (out.channels < 1 || out.channels > 8) return core::Error::format("numero di canali non valido: {}", out.channels);
  if (out.sample_rate < 1 || out.sample_rate > 384000) {
    return core::Error::format("frequenza di campionamento non valida: {}", out.sample_rate);
  }
  const auto channels = static_cast<std::size_t>(out.channels);
  ffmpeg::Packet packet(av_packet_alloc());
  ffmpeg::Frame frame(av_frame_alloc());
  if (!packet || !frame) return core::Error{"audio m4a: memoria esaurita"};

  // Takes every frame the decoder has ready; an error ends the decoding.
  auto drain = [&]() -> core::Status {
    for (;;) {
      const int rc = avcodec_receive_frame(ctx.get(), frame.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return core::ok();
      if (rc < 0) return core::Error::format("audio m4a non decodificabile: {}", ffmpeg::error_text(rc));
      // append_frame reads as many channels as were fixed above, so a frame with fewer would be
      // read out of bounds.
      const bool same = frame->ch_layout.nb_channels == out.channels && frame->sample_rate == out.sample_rate;
      if (!same) return core::Error{"audio m4a: canali o frequenza cambiano a metà"};
      // The bound is max_samples / 2 frames for any channel count, as in the libsndfile path. It
      // is tested before append_frame enlarges the vector.
      if ((out.raw.size() + static_cast<std::size_t>(frame->nb_samples) * channels) > max_samples * channels / 2) {
        return core::Error::format("audio troppo lungo (oltre {} campioni)", max_samples);
      }
      const bool ok = append_frame(*frame, channels, out.raw);
      av_frame_unref(frame.get());
      if (!ok) return core::Error{"audio m4a: formato dei campioni non supportato"};
    }
  };
  // A negative result ends the loop whether it means the end of the file or a read error; the
  // samples decoded so far are kept.
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == stream) {
      const int rc = avcodec_send_packet(ctx.get(), packet.get());
      av_packet_unref(packet.get());
      if (rc < 0 && rc != AVERROR(EAGAIN)) {
        return core::Error::format("audio m4a non decodificabile: {}", ffmpeg::error_text(rc));
      }
      // Emptying the decoder after each packet leaves it ready to take the next one.
      if (auto st = drain(); !st) return st.error();
    } else {
      av_packet_unref(packet.get());
    }
  }
  // A null packet starts the flush: drain then receives the frames still held back, until
  // AVERROR_EOF.
  avcodec_send_packet(ctx.get(), nullptr);
  if (auto st = drain(); !st) return st.error();
  return out;
}

}  // namespace quarn::engine::audio::detail
