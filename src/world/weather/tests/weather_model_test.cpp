/*
 * Checks the weather model and its scene mapping through plain function calls, with no engine app.
 * Several cases build a Weather, put a cell at (0, 0, 1), the point that latitude 0 and longitude
 * 0 give, and run step_weather with a chosen frame time. A strength of 4 there outweighs the noise
 * and climate terms, so storminess sits at its 0.98 ceiling and can be compared exactly. The scene
 * cases feed fixed looks to scene_light and update_wind.
 */
#include "world/weather/weather_model.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "world/weather/weather_scene.hpp"

namespace quarn::plugins::weather {
namespace {

// A fixed game time keeps the noise field repeatable; expectations that depend on the noise hold
// for this time.
constexpr double kStart = 16'812'000.0;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Walks both looks as 21 consecutive floats, the size asserted in weather_types.hpp, so a new
// field must change this count too. The tolerance is relative above 1 and absolute below: with
// 1e-5, a sun of 12000 lux may differ by 0.12.
void expect_look_near(const WeatherLook& a, const WeatherLook& b, float tol) {
  const auto* x = reinterpret_cast<const float*>(&a);
  const auto* y = reinterpret_cast<const float*>(&b);
  for (int i = 0; i < 21; ++i) EXPECT_NEAR(x[i], y[i], tol * std::max(1.0f, std::abs(y[i]))) << i;
}

bool finite(const WeatherLook& l) {
  const auto* x = reinterpret_cast<const float*>(&l);
  for (int i = 0; i < 21; ++i) {
    if (!std::isfinite(x[i])) return false;
  }
  return true;
}

// The blend stages meet at 0.48 and 0.72, so each named look is reached there in full. 0.6 lies
// midway between them, where smoothstep gives 0.5, hence the half blend.
TEST(WeatherLook, TargetsAtTheEdges) {
  for (float s : {-5.0f, 0.0f, 0.1f, 0.18f}) EXPECT_EQ(weather_look(s), LOOK_CLEAR) << s;
  expect_look_near(weather_look(0.48f), LOOK_OVERCAST, 1e-5f);
  expect_look_near(weather_look(0.72f), LOOK_RAIN, 1e-5f);
  expect_look_near(weather_look(0.92f), LOOK_STORM, 1e-5f);
  expect_look_near(weather_look(2.0f), LOOK_STORM, 1e-6f);
  WeatherLook half = LOOK_OVERCAST;
  blend_weather_look(half, LOOK_RAIN, 0.5f);
  expect_look_near(weather_look(0.6f), half, 1e-5f);
}

// Zero and negative fractions must leave the look bit for bit unchanged, while a full blend may
// round, so it gets a tolerance.
TEST(WeatherLook, BlendFraction) {
  WeatherLook l = LOOK_CLEAR;
  blend_weather_look(l, LOOK_STORM, 0.0f);
  blend_weather_look(l, LOOK_STORM, -1.0f);
  EXPECT_EQ(l, LOOK_CLEAR);
  blend_weather_look(l, LOOK_STORM, 1.0f);
  expect_look_near(l, LOOK_STORM, 1e-6f);
}

// The easing fraction 0.8 · 2 = 1.6 is capped at 1, so a single long frame lands on the target
// instead of overshooting it.
TEST(WeatherTick, TwoSecondFrameEasesByOne) {
  Weather w;
  w.cells[0] = {{0, 0, 1}, 4.0f};
  step_weather(w, 2.0f, kStart, 0.0, 0.0, 100.0);
  EXPECT_EQ(w.storminess, 0.98f);
  expect_look_near(w.look, weather_look(0.98f), 1e-6f);
}

TEST(WeatherTick, CellsUnderTheCamera) {
  const glm::vec3 under(0, 0, 1);
  std::array<WeatherCell, 4> none{};
  std::array<WeatherCell, 4> tiny{};
  // Below the 0.001 threshold a cell is skipped, so the sum must equal the one with empty slots
  // exactly.
  tiny[0] = {under, 0.0005f};
  EXPECT_EQ(raw_storminess(kStart, under, tiny), raw_storminess(kStart, under, none));
  // A storm cell of 1.1 right under the camera saturates wherever the rest exceeds −0.12.
  for (double t = kStart; t < kStart + 40 * 86400.0; t += 86400.0) {
    Weather w;
    w.cells[0] = {under, 1.1f};
    step_weather(w, 0.016f, t, 0.0, 0.0, 100.0);
    if (raw_storminess(t, under, none) > -0.12f) {
      EXPECT_EQ(w.storminess, 0.98f) << t;
    }
  }
  Weather clear;
  // The noise term alone can approach 1.13, so −0.9 does not guarantee zero at every time; this
  // expectation is tied to kStart.
  clear.cells[0] = {under, -0.9f};
  step_weather(clear, 0.016f, kStart, 0.0, 0.0, 100.0);
  EXPECT_EQ(clear.storminess, 0.0f);
}

// A NaN strength is skipped as an empty slot. An infinite one passes that test, meets the NaN
// centre and turns the sum into NaN, which the clamp must map to 0 before it reaches the look.
TEST(WeatherTick, BadCellsLeaveTheLookFinite) {
  for (float strength : {kNaN, kInf, -kInf}) {
    Weather w;
    w.cells[0] = {{kNaN, 0, 1}, strength};
    w.cells[1] = {{0, 1, 0}, strength};
    for (int i = 0; i < 3; ++i) step_weather(w, 0.5f, kStart, 0.3, 0.2, 100.0);
    EXPECT_TRUE(std::isfinite(w.storminess)) << strength;
    EXPECT_TRUE(finite(w.look)) << strength;
  }
}

// At distance 400 the fade is exactly 0, so the target is the clear look although storminess keeps
// its full value.
TEST(WeatherTick, AltitudeFadesTheLookNotTheStorminess) {
  Weather w;
  w.cells[0] = {{0, 0, 1}, 4.0f};
  step_weather(w, 2.0f, kStart, 0.0, 0.0, 400.0);
  EXPECT_EQ(w.storminess, 0.98f);
  EXPECT_EQ(w.look, LOOK_CLEAR);
}

TEST(WeatherTick, LightningOnlyInStorms) {
  Weather calm;
  calm.cells[0] = {{0, 0, 1}, -0.9f};
  // Ten seconds exceed the initial wait of 4, yet the countdown must not move, because it runs
  // only while the strike strength is above zero.
  step_weather(calm, 10.0f, kStart, 0.0, 0.0, 100.0);
  EXPECT_EQ(calm.next_flash, 4.0f);
  EXPECT_EQ(calm.flash, 0.0f);
  Weather storm;
  storm.cells[0] = {{0, 0, 1}, 4.0f};
  step_weather(storm, 5.0f, kStart, 0.0, 0.0, 100.0);
  EXPECT_GT(storm.flash, 0.99f);  // storminess 0.98: full strike
  EXPECT_GE(storm.next_flash, 2.5f);
  EXPECT_LT(storm.next_flash, 8.5f);
  // The flash loses 3 per second, so 0.34 s removes 1.02 and ends a full strike; the new wait of
  // at least 2.5 s rules out another one.
  step_weather(storm, 0.34f, kStart + 1, 0.0, 0.0, 100.0);
  EXPECT_EQ(storm.flash, 0.0f);
}

TEST(WeatherSync, MarksAreCheckedWhereTheyEnter) {
  // The second, third and fourth marks are rejected and use no slot. The fifth and sixth are
  // clamped to ±4, and the last one is valid but finds all four slots taken.
  std::vector<protocol::WeatherMark> marks{{0, 0, 2, 1.1f}, {kNaN, 0, 1, 1.0f}, {0, 0, 0, 1.0f}, {1, 0, 0, kInf},
                                           {0, 3, 0, 90.0f}, {1, 1, 0, -9.0f}, {0, 0, -1, 0.5f}, {0, 1, 1, 0.2f}};
  auto cells = weather_cells_from_marks(marks);
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[0], (WeatherCell{{0, 0, 1}, 1.1f}));
  EXPECT_EQ(cells[1], (WeatherCell{{0, 1, 0}, 4.0f}));
  EXPECT_NEAR(glm::length(cells[2].center), 1.0f, 1e-6f);
  EXPECT_EQ(cells[2].strength, -4.0f);
  EXPECT_EQ(cells[3].center, glm::vec3(0, 0, -1));
}

TEST(WeatherNoise, RangeAndDeterminism) {
  for (int i = 0; i < 200; ++i) {
    const glm::vec3 p(i * 0.37f - 20.0f, i * 1.13f, -i * 0.71f);
    const float v = value_noise3(p);
    EXPECT_GE(v, 0.0f);
    EXPECT_LT(v, 1.0f);
    EXPECT_EQ(v, value_noise3(p));
  }
}

TEST(WeatherScene, ClearAndStormLooks) {
  SceneLight clear = scene_light(LOOK_CLEAR, 0.0f, 0.0);
  EXPECT_EQ(clear.sun_lux, 12000.0f);
  EXPECT_EQ(clear.sun_color, glm::vec3(1.0f, 0.96f, 0.88f));
  EXPECT_NEAR(clear.ambient_color.r, 0.57f, 1e-6f);
  EXPECT_NEAR(clear.ambient_color.g, 0.68f, 1e-6f);
  EXPECT_NEAR(clear.ambient_color.b, 0.8925f, 1e-6f);
  EXPECT_EQ(clear.ambient_brightness, 900.0f);
  EXPECT_EQ(clear.fog_start, 2600.0f);
  EXPECT_NEAR(clear.fog_end, 17250.0f, 0.01f);
  // At distance 600 the fog factor is 2: the start is 300 · 2 and the end 1.15 · 1900 · 2 = 4370.
  SceneLight storm = scene_light(LOOK_STORM, 0.0f, 600.0);
  EXPECT_NEAR(storm.fog_start, 600.0f, 1e-3f);
  EXPECT_NEAR(storm.fog_end, 4370.0f, 0.01f);
  SceneLight flash = scene_light(LOOK_CLEAR, 1.0f, 0.0);
  EXPECT_EQ(flash.sun_lux, 20000.0f);
  EXPECT_NEAR(flash.sun_color.b, 0.2f * 0.88f + 0.8f, 1e-6f);
  EXPECT_EQ(flash.ambient_brightness, 1300.0f);
  WeatherLook dim = LOOK_CLEAR;
  dim.ambient_brightness = 50.0f;
  EXPECT_EQ(scene_light(dim, 0.0f, 0.0).ambient_brightness, 120.0f);
}

TEST(WeatherScene, WindByLatitude) {
  weather::Wind wind;
  update_wind(wind, LOOK_CLEAR, 0.0, 0.0);
  EXPECT_NEAR(wind.direction.x, -1.0f, 1e-6f);
  EXPECT_NEAR(wind.direction.z, 0.0f, 1e-6f);
  EXPECT_NEAR(wind.strength, 0.18f, 1e-6f);
  const glm::vec3 before = wind.direction;
  update_wind(wind, LOOK_STORM, std::asin(0.5), 0.3);  // 30°: calm
  EXPECT_EQ(wind.direction, before);
  EXPECT_NEAR(wind.strength, 0.5f * 0.72f, 1e-3f);
  update_wind(wind, LOOK_CLEAR, 1.5707963267948966, 0.0);  // pole: no horizontal direction
  EXPECT_EQ(wind.direction, before);
}

}  // namespace
}  // namespace quarn::plugins::weather
