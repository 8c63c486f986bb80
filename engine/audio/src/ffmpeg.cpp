/*
 * Turns FFmpeg error codes into text and supplies deleters for its contexts, packets and frames;
 * each free call nulls the deleter's own parameter, not the owner's pointer.
 */
#include "quarn/engine/audio/ffmpeg.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace quarn::engine::audio::ffmpeg {

std::string error_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

void CodecFree::operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
void PacketFree::operator()(AVPacket* p) const { av_packet_free(&p); }
void FrameFree::operator()(AVFrame* f) const { av_frame_free(&f); }

}  // namespace quarn::engine::audio::ffmpeg
