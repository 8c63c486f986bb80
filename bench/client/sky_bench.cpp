// A 640 x 360 lavapipe frame over the synthetic planet at midnight with the
// sky, the weather and the god-rays pass in place, at god-rays level 4
// against level 0. With the sun behind the planet the pass has nothing to
// draw and is skipped, so the two should cost the same. Run with
// VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
// build/bench/client/client_bench --benchmark_filter=Midnight.
#include <benchmark/benchmark.h>

#include "../bench_planet.hpp"
#include "settings/settings.hpp"
#include "world/sky/atmosphere_fx.hpp"
#include "world/sky/sky_plugin.hpp"
#include "world/weather/weather_plugin.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/window.hpp"

namespace {

using namespace quarn;

void BM_MidnightFrameGodRays(benchmark::State& state) {
  plugins::testing::PlanetApp p(bench::synthetic_atlas_dir(), "42.5,11.8,150", true, 640);
  for (auto win : p.app.world().query<engine::Mut<engine::Window>>()) {
    win->resolution.physical_width = 640;
    win->resolution.physical_height = 360;
  }
  net::Settings settings;
  net::apply_preset(settings.graphics, net::GraphicsPreset::Medium);
  settings.graphics.god_rays = static_cast<std::uint8_t>(state.range(0));
  p.app.insert_resource(std::move(settings));
  p.app.world().resource_mut<plugins::camera::OrbitCam>().tilt = 0.6;
  p.app.world().resource_mut<plugins::clock::GameClock>().time = plugins::testing::PlanetApp::kMidnight;
  p.app.add_plugins(plugins::weather::WeatherPlugin{}, plugins::sky::SkyPlugin{}, plugins::sky::PostFxPlugin{});
  if (!p.settle(std::chrono::seconds(120))) {
    state.SkipWithError("the view did not load");
    return;
  }
  for (int i = 0; i < 10; ++i) p.app.update();
  for (auto _ : state) p.app.update();
  float intensity = -1.0f;
  for (const plugins::sky::AtmosphereFx& fx : p.app.world().query<plugins::sky::AtmosphereFx>()) {
    intensity = fx.sun_screen.z;
  }
  state.counters["ray_intensity"] = intensity;
}
BENCHMARK(BM_MidnightFrameGodRays)->Arg(0)->Arg(4)->Iterations(60)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
