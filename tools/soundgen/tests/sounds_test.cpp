/*
 * Checks the generated clips for length, level and smooth loops, then tests close_loop on a small
 * made-up signal and sends two clips through files and back. The tests share one set of clips,
 * built on first use. Because the encoders are lossy, the round trips compare length and RMS
 * level, not single samples.
 */
#include "quarn/soundgen/sounds.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "test_dir.hpp"

namespace quarn::soundgen {
namespace {

// RMS level over the half-open range [from, to), which must not be empty since its length is the
// divisor.
double rms(const std::vector<float>& s, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

// Generated on the first call and kept for the whole run, as rendering is the slow part. The const
// reference keeps one test from changing another's input.
const std::vector<Sound>& all() {
  static const std::vector<Sound> sounds = generate_sounds();
  return sounds;
}

TEST(Soundgen, LengthsAndLevelsOfEveryGroup) {
  std::map<std::string, int> per_folder;
  for (const Sound& s : all()) {
    const double seconds = static_cast<double>(s.samples.size()) / kRate;
    // Cuts at the last slash: "sounds/ui/chat.mp3" counts under "sounds/ui".
    const auto folder = s.path.substr(0, s.path.rfind('/'));
    ++per_folder[folder];
    float peak = 0.0f;
    for (float v : s.samples) {
      ASSERT_TRUE(std::isfinite(v)) << s.path;
      peak = std::max(peak, std::fabs(v));
    }
    // Above the peaks the generators set, such as 0.85 for the chops and 0.6 for music.
    EXPECT_LE(peak, 0.9f) << s.path;
    EXPECT_GT(rms(s.samples, 0, s.samples.size()), 0.01) << s.path << " is nearly silent";
    if (s.path.starts_with("music/")) {
      // The limits equal eight bars of 3 s and of 4 s, so a piece with shorter or longer chords
      // fails here.
      EXPECT_GE(seconds, 24.0) << s.path;
      EXPECT_LE(seconds, 32.0) << s.path;
    } else if (s.path.starts_with("sounds/human/") || s.path.starts_with("sounds/ui/") || s.path.starts_with("jobs/")) {
      EXPECT_GE(seconds, 0.2) << s.path;
      EXPECT_LE(seconds, 1.5) << s.path;
    } else {
      EXPECT_GE(seconds, 10.0) << s.path;
      EXPECT_LE(seconds, 20.0) << s.path;
    }
  }
  // The second 3 stands for sounds/human, jobs and sounds/ui. A clip in a new folder changes the
  // count.
  EXPECT_EQ(per_folder.size(), 10u + 3u + 3u) << "ten layer folders, three playlists, voices, jobs and the chat";
  for (const char* f : {"music/soundtrack_day", "music/soundtrack_night", "music/soundtrack_war"}) {
    EXPECT_EQ(per_folder[f], 2) << f;
  }
}

TEST(Soundgen, LoopsHaveNoSeam) {
  // Across the wrap the signal moves no more than it does anywhere else.
  for (const Sound& s : all()) {
    if (!s.loop) continue;
    const auto& x = s.samples;
    double largest = 0.0;
    // The clip's own largest step is the yardstick, so a noisy layer may jump further at the wrap
    // than a smooth tone.
    for (std::size_t i = 1; i < x.size(); ++i) largest = std::max(largest, double(std::fabs(x[i] - x[i - 1])));
    EXPECT_LE(std::fabs(x.front() - x.back()), largest + 1e-6) << s.path;
    // And the level does not jump: the last and first 0.25 s are alike.
    const std::size_t q = kRate / 4;
    const double head = rms(x, 0, q), tail = rms(x, x.size() - q, x.size());
    // Relative, with 0.02 to spare for quiet clips. At a head of 0.2 the limit is 0.14: a tail of
    // 0.1 passes, one of 0.05 fails.
    EXPECT_LT(std::fabs(head - tail), 0.6 * std::max(head, tail) + 0.02) << s.path;
  }
}

TEST(Soundgen, CloseLoopCrossFadesTheTailIntoTheHead) {
  std::vector<float> body(100, 1.0f);
  for (std::size_t i = 90; i < 100; ++i) body[i] = -1.0f;
  // The ten tail samples of -1 fade into a head of 1. The first blend point is x = 0.05, with
  // gains of about 0.08 and 0.997, so loop[0] is about -0.92 and loop[9] mirrors it at 0.92.
  const auto loop = close_loop(body, 10);
  ASSERT_EQ(loop.size(), 90u);
  EXPECT_NEAR(loop[0], -1.0f, 0.2f) << "the head starts as the tail ended";
  EXPECT_NEAR(loop[9], 1.0f, 0.2f);
  // Exact, because samples past the fade are not touched.
  EXPECT_EQ(loop[50], 1.0f);
  EXPECT_EQ(close_loop(std::vector<float>(15, 1.0f), 10).size(), 15u) << "too short to close: unchanged";
}

TEST(Soundgen, OggRoundTrip) {
  core::TestDir dir;
  const Sound& s = *std::find_if(all().begin(), all().end(), [](const Sound& x) { return x.path.starts_with("music/"); });
  ASSERT_TRUE(write_ogg(dir.path() / "a.ogg", s.samples));
  auto back = read_mono(dir.path() / "a.ogg");
  ASSERT_TRUE(back) << back.error().what();
  // Vorbis in Ogg records the exact length, and a file at kRate is not resampled.
  ASSERT_EQ(back->size(), s.samples.size());
  const double a = rms(s.samples, 0, s.samples.size()), b = rms(*back, 0, back->size());
  EXPECT_NEAR(b / a, 1.0, 0.1) << "lossy, but the level survives";
  // write_ogg does not create folders; write_sounds does that before calling it.
  EXPECT_FALSE(write_ogg(dir.path() / "missing" / "a.ogg", s.samples));
}

TEST(Soundgen, TheChatChimeIsAnMp3ThatReadsBack) {
  core::TestDir dir;
  const auto chime = std::find_if(all().begin(), all().end(), [](const Sound& x) { return x.path == "sounds/ui/chat.mp3"; });
  ASSERT_NE(chime, all().end());
  ASSERT_TRUE(write_mp3(dir.path() / "chat.mp3", chime->samples));
  auto back = read_mono(dir.path() / "chat.mp3");
  ASSERT_TRUE(back) << back.error().what();
  // The encoder pads a little at both ends; the chime's level survives.
  EXPECT_NEAR(static_cast<double>(back->size()), static_cast<double>(chime->samples.size()), kRate * 0.1);
  // Padding lowers the average: 0.1 s of silence on this 0.45 s clip would bring the ratio to
  // about 0.90, still within the limit below.
  const double a = rms(chime->samples, 0, chime->samples.size()), b = rms(*back, 0, back->size());
  EXPECT_NEAR(b / a, 1.0, 0.15);
}

}  // namespace
}  // namespace quarn::soundgen
