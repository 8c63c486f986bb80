// The plugin's arrangement: the probes and the mixer read the game clock as
// the clock systems left it in the same frame.

#include <gtest/gtest.h>

#include "audio_test_app.hpp"
#include "gameplay/ambient_audio/probes.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "world/clock/clock_plugin.hpp"
#include "world/clock/clock_types.hpp"

namespace quarn::plugins::ambient_audio {
namespace {

TEST(AmbientAudioPlugin, TheProbesReadTheClockOfTheSameFrame) {
  testing::AudioTestApp a;
  a.start_plugin();
  a.app.init_resource<clock::GameClock>();
  camera::OrbitCam cam;
  cam.lat = 0.0;
  cam.lon = 0.0;
  a.app.insert_resource(cam);
  // Midnight over the listener, set by a clock system added after the plugin:
  // only the plugin's ordering lets the probes see it in this frame.
  constexpr double kMidnight = 86'400.0 * 100;
  a.app.add_systems(engine::Update,
                    engine::systems([](engine::ResMut<clock::GameClock> c) { c->time = kMidnight; })
                        .in_set<clock::ClockSystems>());
  ASSERT_NE(daylight_at(clock::GameClock{}.time, 0.0, 0.0), daylight_at(kMidnight, 0.0, 0.0)) << "a time the test tells apart";
  a.frame();  // the probes sample on their first frame
  EXPECT_FLOAT_EQ(a.world().resource<WorldContext>().daylight, daylight_at(kMidnight, 0.0, 0.0));
}

}  // namespace
}  // namespace quarn::plugins::ambient_audio
