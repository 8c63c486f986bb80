/*
 * Checks the path from the world's state to looping emitters. layer_target turns weather and probe
 * readings into a target, desired_gain applies the layer's mix and the bus, step_layer_gains moves
 * the left and right gains towards the result, and tick_ambient_mixer creates or removes one
 * emitter per layer. The first tests call these functions directly. The later ones run the system
 * in a MixerApp, where AmbientMixer carries the gains, the chosen variants and the broken ones
 * from frame to frame.
 */
#include "gameplay/ambient_audio/mixer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio_test_app.hpp"
#include "wait_until.hpp"

namespace quarn::plugins::ambient_audio {
namespace {

WorldContext rain_of(float r) {
  WorldContext c;
  c.rain = r;
  return c;
}

TEST(AmbientMixer, RainLayersHandOver) {
  const ProbeReading none;
  const AudioMixSettings mix;
  struct Case {
    float rain, light_target, heavy_target, light_desired, heavy_desired;
  };
  // Heavy rain takes over as light rain fades. At 0.65 both desired gains equal their targets, so
  // the mix does not scale them. Only a target of 1 is cut, to 0.8 for light rain and 0.9 for
  // heavy rain.
  for (const Case& c : {Case{1.0f, 0.0f, 1.0f, 0.0f, 0.9f}, Case{0.65f, 0.7407f, 0.5f, 0.7407f, 0.5f},
                        Case{0.5f, 1.0f, 0.0430f, 0.8f, 0.0430f}}) {
    const WorldContext ctx = rain_of(c.rain);
    const float light = layer_target(AmbientLayer::LightRain, ctx, none);
    const float heavy = layer_target(AmbientLayer::HeavyRain, ctx, none);
    EXPECT_NEAR(light, c.light_target, 1e-4f) << c.rain;
    EXPECT_NEAR(heavy, c.heavy_target, 1e-4f) << c.rain;
    EXPECT_NEAR(desired_gain(light, mix.mix_of(AmbientLayer::LightRain), 1.0f), c.light_desired, 1e-4f) << c.rain;
    EXPECT_NEAR(desired_gain(heavy, mix.mix_of(AmbientLayer::HeavyRain), 1.0f), c.heavy_desired, 1e-4f) << c.rain;
    EXPECT_EQ(layer_target(AmbientLayer::Birds, ctx, none), 0.0f);
    EXPECT_EQ(layer_target(AmbientLayer::Cicadas, ctx, none), 0.0f);
  }
}

TEST(AmbientMixer, BirdsOverAForestOnASummerDay) {
  WorldContext ctx;
  ctx.daylight = 1.0f;
  ctx.summer = 1.0f;
  ProbeReading forest;
  forest.canopy = 1.0f;
  const float t = layer_target(AmbientLayer::Birds, ctx, forest);
  EXPECT_FLOAT_EQ(t, 0.75f);
  EXPECT_FLOAT_EQ(desired_gain(t, AudioMixSettings{}.mix_of(AmbientLayer::Birds), 1.0f), 0.6f);
  AudioMixSettings bare;
  // Without the entries the target of 0.75 passes unchanged, where the default mix for Birds
  // brought it down to 0.6.
  bare.layer_mix.clear();
  EXPECT_FLOAT_EQ(desired_gain(t, bare.mix_of(AmbientLayer::Birds), 1.0f), 0.75f) << "a missing entry is (1, 1)";
}

TEST(AmbientMixer, LevelsGainsAndNaN) {
  // A sound in one ear only: the level lies between the mean of the two gains, 0.01, and the
  // louder one, 0.02.
  EXPECT_NEAR(layer_level({0.02f, 0.0f}), 0.0165f, 1e-7f);
  // Two NaN gains count as silence. A NaN level would make each comparison with the audible
  // threshold false.
  EXPECT_EQ(layer_level({NAN, NAN}), 0.0f);
  EXPECT_EQ(desired_gain(NAN, {1.0f, 1.0f}, 1.0f), 0.0f);

  // A frame of 0.5 s jumps straight to the desired gains; NaN inputs never reach a gain.
  AmbientMixer m;
  StereoProbes p;
  p.near = 1.0f;
  WorldContext ctx = rain_of(1.0f);
  step_layer_gains(m, AudioMixSettings{}, p, ctx, 0.5f);
  EXPECT_FLOAT_EQ(m.gains[AmbientLayer::HeavyRain].first, 0.9f);
  EXPECT_FLOAT_EQ(m.gains[AmbientLayer::HeavyRain].second, 0.9f);
  // The gains are now at 0.9 and carry over into the next step. A NaN that got into one would stay
  // there, so bad inputs have to be stopped before the smoothing.
  ctx.rain = NAN;
  ctx.wind = NAN;
  p.right.coast = NAN;
  p.near = NAN;
  step_layer_gains(m, AudioMixSettings{}, p, ctx, 1.0f / 60);
  for (AmbientLayer l : kAllLayers) {
    EXPECT_TRUE(std::isfinite(m.gains[l].first)) << layer_name(l);
    EXPECT_TRUE(std::isfinite(m.gains[l].second)) << layer_name(l);
  }
}

TEST(AmbientMixer, DrawsRepeatFromTheFixedState) {
  AmbientMixer m;
  std::vector<SoundHandle> list;
  testing::AudioTestApp t;
  t.start();
  for (int i = 0; i < 3; ++i) list.push_back(t.add({0.0f}));
  const auto first = draw_variant(m, list);
  // The state after exactly one draw from the default state. It pins the generator and its start
  // value, on which the choice of variants depends.
  EXPECT_EQ(m.rng, 0x028BCF15F4DE09FBull);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, list[0]);
  // Broken variants are remembered by asset index and not by their place in the list, so a mark
  // holds wherever the same sound is listed.
  m.broken.insert(list[0].id().index);
  m.broken.insert(list[1].id().index);
  m.broken.insert(list[2].id().index);
  EXPECT_FALSE(draw_variant(m, list)) << "every variant broken: the layer stays silent";
}

// The mixer alone in an app, with SeaShore's sounds from the test folder.
struct MixerApp : testing::AudioTestApp {
  explicit MixerApp(double step) {
    app.insert_resource(AudioMixSettings{});
    app.init_resource<StereoProbes>().init_resource<WorldContext>().init_resource<AmbientMixer>();
    app.init_resource<SoundCatalog>();
    (void)step;
  }
  // Call after writing the sound files. The engine has to start first, because loading needs its
  // AssetServer, and the step set here then replaces the 1/60 s that start sets.
  void begin(double step, std::vector<std::string> sea_files) {
    start();
    app.insert_resource(engine::TimeUpdateStrategy::manual(step));
    auto& c = world().resource_mut<SoundCatalog>();
    for (auto& f : sea_files) {
      c.layers[AmbientLayer::SeaShore].push_back(
          world().resource_mut<engine::AssetServer>().load<engine::audio::AudioSource>(f));
    }
    app.add_systems(engine::Update, engine::systems(tick_ambient_mixer));
  }
  AmbientMixer& mixer() { return world().resource_mut<AmbientMixer>(); }
  // The asset index of each emitter's sound, so a test can see which variant plays and not only
  // that something does.
  std::vector<engine::AssetIndex> emitter_sounds() {
    std::vector<engine::AssetIndex> out;
    for (auto [e, em, player] : world().query<engine::Entity, AmbientEmitter, engine::audio::AudioPlayer>()) {
      out.push_back(player.source.id().index);
    }
    return out;
  }
};

TEST(AmbientMixer, EmitterFromLevel0012) {
  MixerApp t(0.0);
  testing::write_wav(t.root() / "sea/a.wav", testing::sine(200, 0.5, 0.5f));
  t.begin(0.0, {"sea/a.wav"});  // no frame time: the gains stay where the test puts them
  // Finds the smallest float from 0.012 upwards whose level counts as audible. The level is
  // computed in single precision and may come out just under the threshold for 0.012 itself.
  float g = 0.012f;
  while (layer_level({g, g}) < kLayerAudible) g = std::nextafter(g, 1.0f);
  t.mixer().gains[AmbientLayer::SeaShore] = {0.0119f, 0.0119f};
  t.app.update();
  EXPECT_EQ(t.count<AmbientEmitter>(), 0u);
  t.mixer().gains[AmbientLayer::SeaShore] = {g, g};
  t.app.update();
  EXPECT_EQ(t.count<AmbientEmitter>(), 1u);
  EXPECT_TRUE(t.mixer().chosen.contains(AmbientLayer::SeaShore));
  t.app.update();
  EXPECT_EQ(t.count<AmbientEmitter>(), 1u) << "one emitter per layer";
  t.mixer().gains[AmbientLayer::SeaShore] = {0.0119f, 0.0119f};
  t.app.update();
  t.app.update();
  EXPECT_EQ(t.count<AmbientEmitter>(), 0u);
  // The choice is forgotten together with the emitter, so the layer draws a variant again when it
  // next becomes audible.
  EXPECT_FALSE(t.mixer().chosen.contains(AmbientLayer::SeaShore));
}

TEST(AmbientMixer, BrokenVariantIsDroppedAndAnotherDrawn) {
  MixerApp t(1.0 / 60);
  testing::write_wav(t.root() / "sea/a_good.wav", testing::sine(200, 0.5, 0.5f));
  // An empty file has the right extension and is loaded, but cannot be decoded.
  testing::touch(t.root() / "sea/b_bad.ogg");  // not a sound
  t.begin(1.0 / 60, {"sea/a_good.wav", "sea/b_bad.ogg"});
  const auto good = t.world().resource<SoundCatalog>().layers.at(AmbientLayer::SeaShore)[0].id().index;
  const auto bad = t.world().resource<SoundCatalog>().layers.at(AmbientLayer::SeaShore)[1].id().index;
  auto& p = t.world().resource_mut<StereoProbes>();
  p.near = 1.0f;
  // Full coast on both sides with the camera near gives SeaShore a target high enough to reach its
  // ceiling.
  p.right.coast = p.left.coast = 1.0f;
  t.app.update();
  EXPECT_EQ(t.emitter_sounds(), std::vector<engine::AssetIndex>{bad}) << "the first draw (odd state) picks index 1";
  // Loading runs on worker threads in real time, so the number of frames until the failure shows
  // is not fixed. The test runs frames until the good variant has taken over.
  EXPECT_TRUE(quarn::testing::wait_until([&] {
    t.app.update();
    return t.emitter_sounds() == std::vector<engine::AssetIndex>{good};
  })) << "hung: the broken variant was never replaced";
  EXPECT_TRUE(t.mixer().broken.contains(bad));
  // Sounding on: the good variant gets its sink and the layer's level.
  for (int i = 0; i < 100; ++i) t.app.update();
  // The 100 frames above are about 1.7 s of game time, enough for the gain to settle within 0.01
  // of the ceiling.
  for (auto [e, sink] : t.world().query<engine::Entity, engine::audio::AudioSink>()) {
    EXPECT_NEAR(sink.volume(), 0.75f, 0.01f) << "SeaShore's ceiling";
  }
}

TEST(AmbientMixer, HighCameraSilencesEveryLayer) {
  MixerApp t(0.1);
  testing::write_wav(t.root() / "sea/a.wav", testing::sine(200, 0.5, 0.5f));
  t.begin(0.1, {"sea/a.wav"});
  auto& p = t.world().resource_mut<StereoProbes>();
  p.near = 1.0f;
  p.right.coast = p.left.coast = 1.0f;
  for (int i = 0; i < 10; ++i) t.app.update();
  EXPECT_EQ(t.count<AmbientEmitter>(), 1u);
  // The coast readings stay at 1, so the near factor alone has to bring the layer down to silence.
  t.world().resource_mut<StereoProbes>().near = 0.0f;
  int frames = 0;
  // The limit of 100 frames, or 10 s of game time, ends the loop if the emitter never goes, and
  // the check below then fails.
  while (t.count<AmbientEmitter>() > 0 && frames < 100) {
    t.app.update();
    ++frames;
  }
  EXPECT_EQ(t.count<AmbientEmitter>(), 0u);
  EXPECT_FALSE(t.mixer().chosen.contains(AmbientLayer::SeaShore));
  EXPECT_GT(frames, 5) << "the gains decay over several frames";
}

}  // namespace
}  // namespace quarn::plugins::ambient_audio
