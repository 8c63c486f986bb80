/*
 * Follows a voice request through its two stages: queue_voices turns it into queued clips, each
 * with a delay and a level, and take_due_voices hands them out as time passes. The last test runs
 * both stages as chained systems and counts the clips that are really playing. The stages share
 * VoiceSfxState, which holds the queue.
 */
#include "gameplay/ambient_audio/sfx.hpp"

#include <gtest/gtest.h>

#include "audio_test_app.hpp"
#include "gameplay/ambient_audio/layers.hpp"

namespace quarn::plugins::ambient_audio {
namespace {

// Three short tones of 300, 400 and 500 Hz serve both voice kinds. Their handles differ, so a test
// can tell which clip was picked.
struct VoiceFixture : ::testing::Test {
  testing::AudioTestApp t;
  std::vector<SoundHandle> clips;
  SoundCatalog catalog;
  void SetUp() override {
    t.start();
    for (int i = 0; i < 3; ++i) clips.push_back(t.add(testing::sine(300 + 100 * i, 0.2, 0.5f)));
    catalog.voices[VoiceKind::Select] = clips;
    catalog.voices[VoiceKind::Moving] = clips;
  }
  int index_of(const SoundHandle& h) {
    for (std::size_t i = 0; i < clips.size(); ++i) {
      if (clips[i] == h) return static_cast<int>(i);
    }
    return -1;
  }
};

TEST_F(VoiceFixture, SelectOfThreeSpreadsDistinctClips) {
  VoiceSfxState s;
  queue_voices(s, catalog, {VoiceKind::Select, 3});
  ASSERT_EQ(s.queue.size(), 3u);
  // A fresh state gives the same picks each time, so exact values can be checked. Changing the
  // order or number of random draws in queue_voices would change these numbers. The first voice
  // has no delay and full level.
  const int want_clip[] = {0, 2, 1};
  const float want_delay[] = {0.0f, 0.0034f, 0.0736f};
  const float want_level[] = {1.0f, 0.9093f, 0.8411f};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(index_of(s.queue[i].sound), want_clip[i]) << i;
    EXPECT_NEAR(s.queue[i].delay, want_delay[i], 1e-4f) << i;
    EXPECT_NEAR(s.queue[i].level, want_level[i], 1e-4f) << i;
  }
}

TEST_F(VoiceFixture, CountsClampToOneToFive) {
  // Zero still gives one voice. The largest 64-bit count guards the order of clamping: narrowed to
  // a signed int first, it would become -1 and end up as 1 instead of 5.
  const std::pair<std::uint64_t, std::size_t> cases[] = {{0, 1}, {1, 1}, {5, 5}, {40, 5}, {~0ull, 5}};
  for (auto [count, queued] : cases) {
    VoiceSfxState s;
    queue_voices(s, catalog, {VoiceKind::Moving, count});
    EXPECT_EQ(s.queue.size(), queued) << count;
    EXPECT_EQ(s.queue.front().delay, 0.0f);
  }
  VoiceSfxState s;
  catalog.voices.erase(VoiceKind::Moving);
  queue_voices(s, catalog, {VoiceKind::Moving, 3});
  EXPECT_TRUE(s.queue.empty()) << "no clips: dropped without a trace";
  // With a single clip, distinct picks are impossible, so all five voices repeat it instead of
  // being dropped.
  catalog.voices[VoiceKind::Select] = {clips[1]};
  queue_voices(s, catalog, {VoiceKind::Select, 5});
  ASSERT_EQ(s.queue.size(), 5u);
  for (const auto& v : s.queue) EXPECT_EQ(v.sound, clips[1]);
}

TEST_F(VoiceFixture, DueVoicesLeaveInQueueOrder) {
  VoiceSfxState s;
  // After 1/60 s, about 0.0167 s, only the first voice is due, as 0.02 is still ahead. One second
  // later both others are due and leave in queue order, so the 0.1 s voice comes before the 0.02 s
  // one.
  s.queue = {{clips[0], 0.0f, 1.0f}, {clips[1], 0.1f, 0.8f}, {clips[2], 0.02f, 0.9f}};
  auto due = take_due_voices(s, 1.0f / 60);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].sound, clips[0]);
  due = take_due_voices(s, 1.0f);
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].sound, clips[1]);
  EXPECT_EQ(due[1].sound, clips[2]);
  EXPECT_TRUE(s.queue.empty());
}

TEST_F(VoiceFixture, DispatchPlaysAtTheEffectBusAndCapsVoicesAtTwelve) {
  t.app.insert_resource(catalog);
  AudioMixSettings mix;
  mix.sfx_volume = 0.5f;
  t.app.insert_resource(mix);
  t.app.init_resource<VoiceSfxState>();
  t.app.add_message<PlayVoiceSfx>();
  // Queueing has to run before dispatch, or a voice without delay would start one frame late.
  t.app.add_systems(engine::Update, engine::chain(queue_voice_sfx, dispatch_voice_sfx));
  auto& w = t.world();
  w.resource_mut<engine::Messages<PlayVoiceSfx>>().write({VoiceKind::Select, 1});
  w.resource_mut<engine::Messages<PlayVoiceSfx>>().write({VoiceKind::Moving, 1});
  t.app.update();
  EXPECT_EQ(t.count<VoiceClip>(), 2u) << "two first voices start in the frame their requests are read";
  for (auto [e, s] : w.query<engine::Entity, engine::audio::PlaybackSettings>()) {
    EXPECT_FLOAT_EQ(s.volume, 0.5f);
    EXPECT_EQ(s.mode, engine::audio::PlaybackMode::Despawn);
    EXPECT_FALSE(s.spatial);
  }
  // Fast clicking: four requests of five voices each in one frame.
  for (int i = 0; i < 4; ++i) w.resource_mut<engine::Messages<PlayVoiceSfx>>().write({VoiceKind::Moving, 5});
  t.app.update();
  for (int i = 0; i < 12; ++i) t.app.update();
  EXPECT_EQ(t.count<VoiceClip>(), kMaxVoices) << "the clips last 0.2 s: all still play";
  EXPECT_TRUE(w.resource<VoiceSfxState>().queue.empty());
}

}  // namespace
}  // namespace quarn::plugins::ambient_audio
