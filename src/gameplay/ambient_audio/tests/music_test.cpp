/*
 * Checks the music in two parts. choose_mood and playlist_for are tested as plain functions of the
 * director, the state, the catalogue and the daylight. The other tests run tick_music_director and
 * apply_music_fades in an app: the first starts tracks and marks those that have to go, the second
 * moves each track's progress and sets its volume. MusicState links the two with the current track
 * and the set of broken files. Sounds load on worker threads, so the tests wait for a track's sink
 * before they look at its volume.
 */
#include "gameplay/ambient_audio/music.hpp"

#include <gtest/gtest.h>

#include "audio_test_app.hpp"
#include "wait_until.hpp"

namespace quarn::plugins::ambient_audio {
namespace {

// A mood that is switched off gets an empty list and not a missing entry, as in a filled
// catalogue.
SoundCatalog playlists(bool day, bool night, bool war) {
  SoundCatalog c;
  c.music[MusicMood::Day] = day ? std::vector<std::string>{"music/d.wav"} : std::vector<std::string>{};
  c.music[MusicMood::Night] = night ? std::vector<std::string>{"music/n.wav"} : std::vector<std::string>{};
  c.music[MusicMood::War] = war ? std::vector<std::string>{"music/w.wav"} : std::vector<std::string>{};
  return c;
}

TEST(MusicDirector, MoodByDaylightForcedMoodAndFallbacks) {
  const MusicDirector automatic;
  const MusicState fresh;
  const SoundCatalog all = playlists(true, true, true);
  // The automatic mood changes at a daylight of 0.45, and the threshold itself already counts as
  // day.
  EXPECT_EQ(choose_mood(automatic, fresh, all, 0.4499f), MusicMood::Night);
  EXPECT_EQ(choose_mood(automatic, fresh, all, 0.45f), MusicMood::Day);
  EXPECT_EQ(choose_mood(automatic, fresh, playlists(true, false, true), 0.1f), MusicMood::Day) << "no night tracks";
  MusicState playing;
  // The choice only asks whether there is a current track, so a default entity stands in for one
  // here.
  playing.current = engine::Entity{};
  playing.mood = MusicMood::Day;
  EXPECT_EQ(choose_mood(automatic, playing, all, 0.0f), MusicMood::Day) << "a playing track is kept at nightfall";
  MusicDirector war;
  war.forced_mood = 2;
  EXPECT_EQ(choose_mood(war, playing, all, 1.0f), MusicMood::War);
  EXPECT_EQ(choose_mood(war, playing, playlists(true, true, false), 1.0f), MusicMood::Day) << "empty War falls back";
  MusicDirector bogus;
  bogus.forced_mood = 7;
  // An index outside the moods gives Day even in full darkness with night tracks at hand, so it is
  // not treated as automatic.
  EXPECT_EQ(choose_mood(bogus, fresh, all, 0.0f), MusicMood::Day);
  // A null result means that no mood has a track, and callers have to check for it before using
  // the list.
  EXPECT_EQ(playlist_for(playlists(false, false, false), MusicMood::Night), nullptr);
}

// The two music systems in an app, with sine tracks in the test folder.
struct MusicApp : testing::AudioTestApp {
  // The files are written before the app starts. The step set after start replaces the default
  // one, so each test picks how much game time a frame takes.
  explicit MusicApp(double step, bool war_tracks = true) {
    testing::write_wav(root() / "music/d.wav", testing::sine(220, 1.0, 0.5f));
    testing::write_wav(root() / "music/w.wav", testing::sine(880, 1.0, 0.5f));
    testing::touch(root() / "music/broken.ogg");
    app.insert_resource(AudioMixSettings{});
    app.init_resource<MusicDirector>().init_resource<MusicState>();
    app.init_resource<WorldContext>();
    StereoProbes probes;
    // The music's volume is multiplied by the far factor, so at 1 the volumes in the tests depend
    // on the bus and the fade alone.
    probes.far = 1.0f;
    app.insert_resource(probes);
    app.insert_resource(playlists(true, false, war_tracks));
    start();
    app.insert_resource(engine::TimeUpdateStrategy::manual(step));
    // The order matters: a track that the director marks for fading out is already quieter at the
    // end of the same frame, as the switch test expects.
    app.add_systems(engine::Update, engine::chain(tick_music_director, apply_music_fades));
    world().resource_mut<WorldContext>().daylight = 1.0f;
  }
  MusicState& state() { return world().resource_mut<MusicState>(); }
  std::vector<MusicTrack> tracks() {
    std::vector<MusicTrack> out;
    for (auto [e, t] : world().query<engine::Entity, MusicTrack>()) out.push_back(t);
    return out;
  }
  // Gives -1 while the track has no sink, which cannot be mistaken for a silent track at 0.
  float volume(engine::Entity e) {
    const auto* s = world().get<engine::audio::AudioSink>(e);
    return s ? s->volume() : -1.0f;
  }
  // Frames until the track's sound has loaded (on a worker thread, in wall-clock time).
  bool until_sink(engine::Entity e) {
    return quarn::testing::wait_until([&] {
      if (world().get<engine::audio::AudioSink>(e)) return true;
      app.update();
      return false;
    });
  }
};

TEST(MusicDirector, FadeInStartsWhenTheSoundDoes) {
  MusicApp t(0.5);
  t.app.update();
  ASSERT_TRUE(t.state().current);
  const engine::Entity e = *t.state().current;
  ASSERT_TRUE(t.until_sink(e));
  // However long the decoding took, the track rises from silence.
  EXPECT_LE(t.world().get<MusicTrack>(e)->progress, 0.125f + 1e-6f);
  EXPECT_LE(t.volume(e), 0.5f * 0.125f + 1e-6f);
  // Ten more steps of 0.125 come to more than 1, so the fade is complete and the volume stays at
  // its full 0.5.
  for (int i = 0; i < 10; ++i) t.app.update();
  EXPECT_FLOAT_EQ(t.volume(e), 0.5f) << "music bus 1 × 0.5 × far 1";
}

TEST(MusicDirector, ZeroFadeTimeActsAs005Seconds) {
  MusicApp t(0.01);
  t.world().resource_mut<MusicDirector>().fade_seconds = 0.0f;
  t.app.update();
  const engine::Entity e = *t.state().current;
  ASSERT_TRUE(t.until_sink(e));
  const float before = t.world().get<MusicTrack>(e)->progress;
  t.app.update();
  // A step of 0.01 s over the least fade time of 0.05 s gives 0.2 per frame. A fade time of zero
  // would otherwise divide by zero.
  EXPECT_NEAR(t.world().get<MusicTrack>(e)->progress - before, 0.2f, 1e-5f);
}

TEST(MusicDirector, ATrackThatIsGoneOrFailedIsReplaced) {
  MusicApp t(0.1);
  t.app.update();
  const engine::Entity first = *t.state().current;
  // Removes the entity without telling the director, so the state still names a track that no
  // longer exists.
  t.world().despawn(first);
  t.app.update();
  ASSERT_TRUE(t.state().current) << "the next frame starts a track";
  EXPECT_NE(*t.state().current, first);

  // A playlist whose only working track follows a broken one.
  t.world().resource_mut<SoundCatalog>().music[MusicMood::Day] = {"music/broken.ogg"};
  // The playing track has to go first, because a new playlist alone does not end a track of the
  // same mood.
  t.world().despawn(*t.state().current);
  t.app.update();
  const engine::Entity broken = *t.state().current;
  (void)quarn::testing::wait_until([&] {
    if (!t.world().get<MusicTrack>(broken)) return true;
    t.app.update();
    return false;
  });
  EXPECT_FALSE(t.world().get<MusicTrack>(broken)) << "a failed track does not stay current";
  EXPECT_TRUE(t.state().broken.contains("music/broken.ogg"));
  EXPECT_FALSE(t.state().current) << "nothing else to play, and the broken file is not loaded again";
  // The broken path is still in the list, but its mark in the state leaves only d.wav to draw
  // from.
  t.world().resource_mut<SoundCatalog>().music[MusicMood::Day] = {"music/broken.ogg", "music/d.wav"};
  t.app.update();
  ASSERT_TRUE(t.state().current);
  EXPECT_EQ(t.world().get<MusicTrack>(*t.state().current)->path, "music/d.wav");
}

TEST(MusicDirector, StopFadesFromWhereTracksStandAndDespawnsSilentOnes) {
  MusicApp t(0.5);
  t.app.update();
  const engine::Entity e = *t.state().current;
  ASSERT_TRUE(t.until_sink(e));
  while (t.world().get<MusicTrack>(e)->progress < 0.5f) t.app.update();
  // Half of the full volume 0.5. Rising follows 0.5 × p and falling 0.5 × (1 - p), which agree at
  // p = 0.5, so the turn makes no jump.
  EXPECT_NEAR(t.volume(e), 0.25f, 1e-6f);
  // A switch (War forced) fades the half-risen track out from 0.25, not from 0.5.
  t.world().resource_mut<MusicDirector>().forced_mood = 2;
  t.app.update();
  EXPECT_TRUE(t.world().get<MusicTrack>(e)->fading_out);
  // One step after the turn the progress is 0.5 + 0.125 = 0.625, which gives a volume of 0.1875.
  EXPECT_NEAR(t.volume(e), 0.5f * (1.0f - 0.625f), 1e-6f);
  // Music off: every track fades; a track that never got a sink goes at progress 1.
  t.world().resource_mut<AudioMixSettings>().music_volume = 0.0f;
  // Twelve frames are 6 s, longer than a whole fade of eight steps, so even a track that had only
  // just started is gone.
  for (int i = 0; i < 12; ++i) t.app.update();
  EXPECT_TRUE(t.tracks().empty());
  // The state must let go of the track as well, or it would keep naming an entity that has been
  // removed.
  EXPECT_FALSE(t.state().current);
}

}  // namespace
}  // namespace quarn::plugins::ambient_audio
