// FFmpeg's error codes read as text, for the messages of the decoder and the
// sound tool.

#include "quarn/engine/audio/ffmpeg.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

namespace quarn::engine::audio::ffmpeg {
namespace {

TEST(Ffmpeg, ErrorCodesReadAsText) {
  EXPECT_EQ(error_text(AVERROR_EOF), "End of file");
  EXPECT_EQ(error_text(AVERROR_INVALIDDATA), "Invalid data found when processing input");
  EXPECT_FALSE(error_text(-123456).empty()) << "a code FFmpeg does not know still says something";
}

}  // namespace
}  // namespace quarn::engine::audio::ffmpeg
