// The sky's features drawn on the synthetic planet, offscreen on lavapipe:
// the fog of war and the colour grading (display tests; the god rays are
// tested with their pass, in atmosphere_fx_test.cpp).
// QUARN_TEST_SCREENSHOT_DIR keeps the frames as PNG files.
#include "planet_app.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "gameplay/fog/fog_plugin.hpp"
#include "kit/ui/skins.hpp"
#include "shared/console_types.hpp"
#include "shared/session.hpp"
#include "test_dir.hpp"
#include "world/grading/grading_plugin.hpp"
#include "world/sky/atmosphere_fx.hpp"
#include "world/sky/sky_plugin.hpp"
#include "world/weather/weather_plugin.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/ui/ui_plugin.hpp"

namespace quarn::plugins::sky {
namespace {

struct Centre {
  float luminance = 0.0f;
  float chroma = 0.0f;
  glm::vec3 rgb{0.0f};
};

Centre centre_of(const engine::render::Pixels& px) {
  Centre c;
  int n = 0;
  for (std::uint32_t y = px.height / 2 - 8; y < px.height / 2 + 8; ++y) {
    for (std::uint32_t x = px.width / 2 - 8; x < px.width / 2 + 8; ++x) {
      const std::uint8_t* p = px.at(x, y);
      c.luminance += 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
      c.chroma += float(std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}));
      c.rgb += glm::vec3(p[0], p[1], p[2]);
      ++n;
    }
  }
  c.luminance /= float(n);
  c.chroma /= float(n);
  c.rgb /= float(n);
  return c;
}

// Runs a test body in another working directory, restoring the old one.
class InDir {
 public:
  explicit InDir(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDir() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// A table of size n mapping every colour to f(r, g, b).
template <typename F>
void write_cube(const std::filesystem::path& path, int n, F f) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path);
  out << "TITLE \"test\"\nLUT_3D_SIZE " << n << "\n";
  for (int b = 0; b < n; ++b) {
    for (int g = 0; g < n; ++g) {
      for (int r = 0; r < n; ++r) {
        const glm::vec3 c = f(glm::vec3(r, g, b) / float(n - 1));
        out << c.r << " " << c.g << " " << c.b << "\n";
      }
    }
  }
}

class DisplaySkyFrames : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(atlas().empty()) << "the synthetic planet was not written"; }
  static const std::filesystem::path& atlas() { return testing::synthetic_atlas(); }

  static engine::render::Pixels pixels(engine::App& app) {
    auto& ctx = app.world().resource_mut<engine::render::RenderContext>();
    auto p = ctx.renderer->read_pixels();
    EXPECT_TRUE(p.ok());
    return p.ok() ? *p : engine::render::Pixels{};
  }
  static void save(engine::App& app, const std::string& name) {
    const char* keep = std::getenv("QUARN_TEST_SCREENSHOT_DIR");
    if (!keep) return;
    auto& ctx = app.world().resource_mut<engine::render::RenderContext>();
    static_cast<void>(ctx.renderer->save_png(std::filesystem::path(keep) / name));
  }
  static std::uint64_t validation_errors(engine::App& app) {
    return app.world().resource<engine::render::RenderContext>().renderer->validation_errors();
  }
  static void frames(engine::App& app, int n) {
    for (int i = 0; i < n; ++i) app.update();
  }
};

TEST_F(DisplaySkyFrames, FogOfWarVeilsOutsideTheDiscs) {
  ::setenv("QUARN_FOG_TEST", "1500", 1);
  auto frame_at = [&](const char* start, bool joined) {
    testing::PlanetApp p(atlas(), start, true, 128);
    p.app.add_plugins(fog::FogPlugin{});
    game::Session session;
    if (joined) session.me = protocol::PlayerId{1};
    p.app.insert_resource(std::move(session));
    EXPECT_TRUE(p.settle());
    frames(p.app, 2);
    EXPECT_EQ(validation_errors(p.app), 0u);
    save(p.app, fmt::format("fog_{}_{}_{}.png", start, joined ? "joined" : "alone", std::getenv("QUARN_FOG_TEST")));
    return centre_of(pixels(p.app));
  };
  const Centre open = frame_at("42.5,11.8,20000", false);
  const Centre veiled = frame_at("42.5,11.8,20000", true);
  const Centre north_open = frame_at("85,11.8,20000", false);
  const Centre north = frame_at("85,11.8,20000", true);
  // A disc reaching from the pole past 42.5° N clears the land there.
  ::setenv("QUARN_FOG_TEST", "12000", 1);
  const Centre cleared = frame_at("42.5,11.8,20000", true);
  ::unsetenv("QUARN_FOG_TEST");
  EXPECT_LE(veiled.chroma, 0.5f * open.chroma) << "outside the test disc the planet is veiled";
  EXPECT_NEAR(north.chroma, north_open.chroma, 0.15f * north_open.chroma + 1.0f) << "inside it is clear";
  EXPECT_NEAR(cleared.chroma, open.chroma, 0.15f * open.chroma + 1.0f) << "inside a large disc the land is clear";
}

TEST_F(DisplaySkyFrames, ColourGradingTables) {
  core::TestDir luts;
  InDir in(luts.path());
  // The centre graded, then with "/lut" off, in one app with the frame clock
  // held: the two frames differ by the grading alone.
  auto graded_then_raw = [&](const char* name) {
    testing::PlanetApp p(atlas(), "42.5,11.8,150", true, 128);
    p.app.add_plugins(weather::WeatherPlugin{}, grading::LutGradingPlugin{});
    EXPECT_TRUE(p.settle());
    p.app.insert_resource(engine::TimeUpdateStrategy::manual(0.0));
    frames(p.app, 3);
    save(p.app, fmt::format("lut_{}.png", name));
    const Centre graded = centre_of(pixels(p.app));
    engine::write_message(p.app.world(), grading::LutToggle{});
    frames(p.app, 3);
    save(p.app, fmt::format("lut_{}_off.png", name));
    EXPECT_EQ(validation_errors(p.app), 0u);
    return std::pair(graded, centre_of(pixels(p.app)));
  };
  write_cube(luts.path() / "assets/luts/village.cube", 2, [](glm::vec3) { return glm::vec3(1, 0, 0); });
  write_cube(luts.path() / "assets/luts/space.cube", 2, [](glm::vec3) { return glm::vec3(1, 0, 0); });
  const auto [red, raw] = graded_then_raw("red");
  EXPECT_GE(red.rgb.r, 250.0f);
  EXPECT_LE(red.rgb.g, 5.0f);
  EXPECT_LE(red.rgb.b, 5.0f);
  EXPECT_GT(raw.rgb.g, 20.0f) << "\"/lut\" shows the raw image";

  // An identity table changes the image by at most a step of the 8-bit table.
  auto identity = [](glm::vec3 c) { return c; };
  write_cube(luts.path() / "assets/luts/village.cube", 17, identity);
  write_cube(luts.path() / "assets/luts/space.cube", 17, identity);
  const auto [same, off] = graded_then_raw("identity");
  EXPECT_NEAR(same.rgb.r, off.rgb.r, 1.0f);
  EXPECT_NEAR(same.rgb.g, off.rgb.g, 1.0f);
  EXPECT_NEAR(same.rgb.b, off.rgb.b, 1.0f);
}

// The mean colour of the top rows (the sky, with the camera looking along the ground).
glm::vec3 sky_rows(const engine::render::Pixels& px) {
  glm::vec3 sum(0.0f);
  int n = 0;
  for (std::uint32_t y = 2; y < px.height / 8; ++y) {
    for (std::uint32_t x = 0; x < px.width; ++x) {
      const std::uint8_t* p = px.at(x, y);
      sum += glm::vec3(p[0], p[1], p[2]);
      ++n;
    }
  }
  return sum / float(n);
}

struct SkyFrame {
  testing::PlanetApp p;
  SkyFrame(const std::filesystem::path& atlas, double time)
      : p(atlas, "42.5,11.8,150", true, 128) {
    p.app.world().resource_mut<camera::OrbitCam>().tilt = 0.6;
    p.app.world().resource_mut<clock::GameClock>().time = time;
    p.app.add_plugins(weather::WeatherPlugin{}, SkyPlugin{});
  }
};

TEST_F(DisplaySkyFrames, SkyByDayAndNight) {
  SkyFrame day(atlas(), testing::PlanetApp::kAfternoon);
  ASSERT_TRUE(day.p.settle());
  frames(day.p.app, 3);
  save(day.p.app, "sky_day.png");
  EXPECT_EQ(validation_errors(day.p.app), 0u);
  const auto day_px = pixels(day.p.app);
  const glm::vec3 d = sky_rows(day_px);
  EXPECT_GT(d.b, d.r) << "a blue day sky";

  SkyFrame night(atlas(), testing::PlanetApp::kMidnight);
  ASSERT_TRUE(night.p.settle());
  frames(night.p.app, 3);
  save(night.p.app, "sky_night.png");
  const glm::vec3 n = sky_rows(pixels(night.p.app));
  EXPECT_GE(d.r + d.g + d.b, 4.0f * (n.r + n.g + n.b)) << "the day sky is brighter";

  // A storm cell over the camera: the rain rig shows and the image changes.
  const SkyHandles& h = day.p.app.world().resource<SkyHandles>();
  (void)h;
  day.p.app.world().resource_mut<weather::Weather>().look = weather::LOOK_STORM;
  const core::Vec3d focus = day.p.app.world().resource<camera::OrbitCam>().pose().target;
  weather::WeatherSync storm;
  storm.cells.push_back({glm::vec3(focus), 4.0f});
  engine::write_message(day.p.app.world(), storm);
  frames(day.p.app, 3);
  save(day.p.app, "sky_storm.png");
  auto rig = day.p.app.world().query<engine::Visibility, engine::With<RainRig>>().single();
  ASSERT_TRUE(rig);
  EXPECT_EQ(*rig, engine::Visibility::Visible);
  EXPECT_NE(pixels(day.p.app).rgba, day_px.rgba);
  EXPECT_EQ(validation_errors(day.p.app), 0u);
}

// From the orbit view the limb is a glow along the planet's outline that fades
// into the disc on the day side: the frame with it against the same frame with
// it hidden (the sky command), along rays from the disc's centre outwards. The
// glow is there in every direction; where the day side's glow reaches into the
// disc it dies out there without a step (where it is left out it was already
// below what a step of the picture shows); the middle of the disc is untouched.
TEST_F(DisplaySkyFrames, LimbGlowsAlongTheOutlineAndFadesIntoTheDisc) {
  testing::PlanetApp p(atlas(), "42.5,11.8,30000", true, 512);
  p.app.add_plugins(weather::WeatherPlugin{}, SkyPlugin{});
  ASSERT_TRUE(p.settle());
  p.app.insert_resource(engine::TimeUpdateStrategy::manual(0.0));
  frames(p.app, 3);
  save(p.app, "limb_orbit.png");
  const engine::render::Pixels with = pixels(p.app);
  engine::write_message(p.app.world(), SkyCommand{2});
  frames(p.app, 3);
  save(p.app, "limb_orbit_hidden.png");
  const engine::render::Pixels without = pixels(p.app);
  EXPECT_EQ(validation_errors(p.app), 0u);
  ASSERT_EQ(with.rgba.size(), without.rgba.size());

  auto glow = [&](std::uint32_t x, std::uint32_t y) { return int(with.at(x, y)[2]) - int(without.at(x, y)[2]); };
  const float cx = 0.5f * float(with.width), cy = 0.5f * float(with.height);
  int day_side = 0;
  for (int k = 0; k < 24; ++k) {
    const float a = float(k) * 6.2831853f / 24.0f;
    std::vector<int> along;  // from the centre to the frame's edge
    for (float r = 0.0f; r < 0.5f * float(with.width) - 1.0f; r += 1.0f) {
      along.push_back(glow(std::uint32_t(cx + r * std::cos(a)), std::uint32_t(cy + r * std::sin(a))));
    }
    const auto peak = std::max_element(along.begin(), along.end());
    EXPECT_GE(*peak, 40) << "the glow along the outline, direction " << k;
    if (peak - along.begin() < 8 || *(peak - 6) < 2) continue;  // night inside the outline
    ++day_side;
    // Inwards from the outline, the last pixel the glow still brightens.
    auto last = peak;
    while (last != along.begin() && *(last - 1) > 0) --last;
    EXPECT_LE(*last, 2) << "the glow ends in a step, direction " << k << ", " << (peak - last) << " pixels in";
    EXPECT_GE(peak - last, 6) << "the glow reaches into the disc, direction " << k;
  }
  EXPECT_GE(day_side, 8) << "directions whose glow reaches into the disc";
  int centre = 0;
  for (std::uint32_t y = with.height / 2 - 16; y < with.height / 2 + 16; ++y) {
    for (std::uint32_t x = with.width / 2 - 16; x < with.width / 2 + 16; ++x) centre = std::max(centre, std::abs(glow(x, y)));
  }
  EXPECT_LE(centre, 1) << "the middle of the disc";
}

TEST_F(DisplaySkyFrames, HiddenLayersShowTheClearColour) {
  ::setenv("QUARN_HIDE", "dome,clouds,limb", 1);
  SkyFrame hidden(atlas(), testing::PlanetApp::kAfternoon);
  ASSERT_TRUE(hidden.p.settle());
  frames(hidden.p.app, 3);
  ::unsetenv("QUARN_HIDE");
  save(hidden.p.app, "sky_hidden.png");
  const glm::vec3 top = sky_rows(pixels(hidden.p.app));
  EXPECT_LT(top.r + top.g + top.b, 30.0f) << "the camera's clear colour where the sky was";
}

// The clock panel in the top-right corner: date, UTC time and the dial.
TEST_F(DisplaySkyFrames, ClockPanel) {
  testing::PlanetApp p(atlas(), "42.5,11.8,20000", true, 512);
  p.app.add_plugins(engine::ui::UiPlugin{});
  p.app.insert_resource(hud::build_skins(p.app.world()));
  EXPECT_TRUE(p.settle());
  frames(p.app, 2);
  save(p.app, "clock_panel.png");
  EXPECT_EQ(validation_errors(p.app), 0u);
  const auto px = pixels(p.app);
  // The paper panel is light, where the planet's corner of space is dark.
  const std::uint8_t* panel = px.at(px.width - 40, 20);
  EXPECT_GT(panel[0] + panel[1] + panel[2], 300) << "the panel is drawn";
}

}  // namespace
}  // namespace quarn::plugins::sky
