#pragma once
// What every user of FFmpeg's libavcodec here needs: its error codes as text,
// and owners that free its codec contexts, packets and frames. The engine's
// AAC decoder and the sound tool's AAC encoder both build on these.

#include <memory>
#include <string>

struct AVCodecContext;
struct AVPacket;
struct AVFrame;

namespace quarn::engine::audio::ffmpeg {

// FFmpeg's own words for an error code (a negative return value).
std::string error_text(int err);

struct CodecFree {
  void operator()(AVCodecContext* c) const;
};
struct PacketFree {
  void operator()(AVPacket* p) const;
};
struct FrameFree {
  void operator()(AVFrame* f) const;
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;

}  // namespace quarn::engine::audio::ffmpeg
