// The subsystem heard end to end: the engine's audio rendered offline at 1/60 s
// frames, written to WAV and measured with sox, as a listener would check it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <regex>

#include "audio_test_app.hpp"
#include "gameplay/ambient_audio/jobs.hpp"
#include "gameplay/ambient_audio/mixer.hpp"
#include "gameplay/ambient_audio/music.hpp"
#include "gameplay/ambient_audio/probes.hpp"
#include "wait_until.hpp"
#include "quarn/core/cube.hpp"

namespace quarn::plugins::ambient_audio {
namespace {

using testing::kRate;

bool have_sox() { return std::system("sox --version >/dev/null 2>&1") == 0; }

// "RMS amplitude" of one channel (1 left, 2 right) of a WAV file, from `from` for `seconds`, after `effect`.
double sox_rms(const std::filesystem::path& wav, int channel, double from, double seconds, const std::string& effect = "") {
  const std::string cmd = "sox '" + wav.string() + "' -n remix " + std::to_string(channel) + " trim " +
                          std::to_string(from) + " " + std::to_string(seconds) + " " + effect + " stat 2>&1";
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1.0;
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  std::smatch m;
  static const std::regex kRms(R"(RMS\s+amplitude:\s+([0-9.eE+-]+))");
  if (!std::regex_search(out, m, kRms)) {
    ADD_FAILURE() << cmd << "\n" << out;
    return -1.0;
  }
  return std::stod(m[1]);
}

// Runs the test with the asset folder's parent as the working directory (the
// catalogue reads "assets/…" there, as the game does).
struct InDir {
  std::filesystem::path old = std::filesystem::current_path();
  explicit InDir(const std::filesystem::path& d) { std::filesystem::current_path(d); }
  ~InDir() { std::filesystem::current_path(old); }
};

// The probes' inputs fixed by the test: the first sample is taken as done
// and the next one never comes (no weather feature is part of this app).
void hold_world(engine::App& app, WorldContext ctx, float near, float far) {
  ProbeTimer timer;
  timer.started = true;
  timer.timer = engine::Timer(1e9, engine::Timer::Mode::Repeating);
  app.insert_resource(timer);
  app.insert_resource(ctx);
  StereoProbes p;
  p.near = near;
  p.far = far;
  app.insert_resource(p);
}

// Frames until every file the app asked for has loaded (the loads run on
// worker threads in wall-clock time, while the test's frames do not wait).
// Every file asked for so far has loaded (or failed): the catalogue asks on
// the first frame, so one frame runs before the wait.
void settle(testing::AudioTestApp& t) {
  t.app.update();
  EXPECT_TRUE(quarn::testing::wait_until([&] {
    if (t.world().resource<engine::AssetServer>().pending_loads() == 0) return true;
    t.app.update();
    return false;
  })) << "hung: the sounds never loaded";
  t.app.update();
}

TEST(AmbientRender, HeavyRainPlaysAtItsCeiling) {
  if (!have_sox()) GTEST_SKIP() << "sox is not installed";
  testing::AudioTestApp t;
  const auto clip = testing::sine(441.0, 1.0, 0.5f);
  testing::write_wav(t.root() / "sounds/weather/heavy_rain/rain.wav", clip);
  InDir in(t.dir.path());
  WorldContext ctx;
  ctx.rain = 1.0f;
  ctx.thunder = thunder_of(0.7f);
  hold_world(t.app, ctx, near_factor(300.0, AudioMixSettings{}), 1.0f);
  t.start_plugin();
  settle(t);
  const auto out = t.run(5.0);
  const auto wav = t.dir.path() / "rain.wav";
  testing::write_wav(wav, out, 2);
  EXPECT_EQ(t.count<AmbientEmitter>(), 1u) << "only HeavyRain";
  const double clip_rms = 0.5 / std::sqrt(2.0);
  for (int ch : {1, 2}) EXPECT_NEAR(sox_rms(wav, ch, 3.0, 2.0) / (0.9 * clip_rms), 1.0, 0.03) << ch;
}

TEST(AmbientRender, ForcedWarCrossFadesLinearly) {
  if (!have_sox()) GTEST_SKIP() << "sox is not installed";
  testing::AudioTestApp t;
  testing::write_wav(t.root() / "music/soundtrack_day/day.wav", testing::sine(220.0, 1.0, 0.5f));
  testing::write_wav(t.root() / "music/soundtrack_war/war.wav", testing::sine(880.0, 1.0, 0.5f));
  InDir in(t.dir.path());
  WorldContext ctx;
  ctx.daylight = 1.0f;
  hold_world(t.app, ctx, 0.0f, 1.0f);
  t.start_plugin();
  settle(t);
  t.run(5.0);  // the day track fully in
  // The war track's file is read ahead, so that its fade starts with the switch.
  const auto war_track = t.world().resource_mut<engine::AssetServer>().load<engine::audio::AudioSource>(
      "music/soundtrack_war/war.wav");
  settle(t);
  t.world().resource_mut<MusicDirector>().forced_mood = static_cast<std::uint8_t>(MusicMood::War);
  const auto out = t.run(5.0);
  const auto wav = t.dir.path() / "fade.wav";
  testing::write_wav(wav, out, 2);
  const double full = 0.5 * 0.5 / std::sqrt(2.0);  // music volume 0.5 × a sine of amplitude 0.5
  // The RMS of a linear ramp from a to b over a window.
  auto ramp = [](double a, double b) { return std::sqrt((a * a + a * b + b * b) / 3.0); };
  for (int w = 1; w < 8; ++w) {
    const double t0 = w * 0.5, t1 = t0 + 0.5;
    const double day = sox_rms(wav, 1, t0, 0.5, "bandpass 220 30h");
    const double war = sox_rms(wav, 1, t0, 0.5, "bandpass 880 60h");
    EXPECT_NEAR(day, full * ramp(1.0 - t0 / 4.0, std::max(0.0, 1.0 - t1 / 4.0)), 0.05 * full) << "day at " << t0;
    EXPECT_NEAR(war, full * ramp(t0 / 4.0, std::min(1.0, t1 / 4.0)), 0.05 * full) << "war at " << t0;
  }
}

TEST(AmbientRender, ChoppingToTheRightIsHeardOnTheRight) {
  if (!have_sox()) GTEST_SKIP() << "sox is not installed";
  testing::AudioTestApp t;
  testing::write_wav(t.root() / "jobs/chop_wood_1.wav", testing::sine(180.0, 0.3, 0.8f));
  InDir in(t.dir.path());
  hold_world(t.app, WorldContext{}, 0.0f, 0.0f);
  t.start_plugin();
  settle(t);
  // The camera on the ground's normal at (0, 0, 1), its right along +x; the unit 40 to the right.
  t.world().spawn(engine::render::Camera3d{}, engine::Transform::from_xyz(0, 0, core::PLANET_RADIUS));
  protocol::UnitRecord unit;
  unit.id = 1;
  unit.activity = protocol::UnitActivity::Chopping;
  unit.route.points = {core::Vec3d(40.0, 0.0, core::PLANET_RADIUS) / core::PLANET_RADIUS};
  units::UnitRegistry registry;
  registry.units[unit.id] = {unit, std::make_shared<const units::UnitRoute>(units::prepare_route(unit.route))};
  t.app.insert_resource(std::move(registry));
  const auto out = t.run(2.0);
  const auto wav = t.dir.path() / "pan.wav";
  testing::write_wav(wav, out, 2);
  const double left = sox_rms(wav, 1, 0.0, 2.0), right = sox_rms(wav, 2, 0.0, 2.0);
  EXPECT_GT(right, 0.01);
  EXPECT_LT(left, right / 4.0);
}

TEST(AmbientAudioPlugin, KeepsResourcesInsertedBeforeIt) {
  testing::AudioTestApp t;
  AudioMixSettings mix;
  mix.master_volume = 0.25f;
  t.app.insert_resource(mix);
  InDir in(t.dir.path());
  t.start_plugin();
  t.app.update();
  EXPECT_EQ(t.world().resource<AudioMixSettings>().master_volume, 0.25f);
  EXPECT_EQ(t.world().resource<SoundCatalog>().layers.size(), kLayerCount) << "the catalogue ran at start-up";
  EXPECT_EQ(t.world().resource<MusicState>().rng, 1297437121u) << "no music to draw from";
  EXPECT_EQ(effect_bus(AudioMixSettings{}, nullptr), 1.0f);
  EXPECT_EQ(music_bus(AudioMixSettings{}, nullptr), 0.5f);
  net::Settings player;
  player.sfx_volume = 0.0f;
  player.music_volume = NAN;
  EXPECT_EQ(effect_bus(AudioMixSettings{}, &player), 0.0f) << "the player's 0 % silences the effects";
  EXPECT_EQ(music_bus(AudioMixSettings{}, &player), 0.0f);
}

}  // namespace
}  // namespace quarn::plugins::ambient_audio
