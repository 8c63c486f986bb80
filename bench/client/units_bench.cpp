// Unit rigs per frame: placing and animating 10,000 rigs (half of them
// travelling along 50-point routes) against the floor of 10,000 bare
// position_on_path calls; and one cull over 100,000 known units against
// 100,000 position_on_path calls. Run with build/bench/client/client_bench
// --benchmark_filter='Unit|Cull|PositionOnPath'.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "gameplay/units/unit_anim.hpp"
#include "gameplay/units/unit_motion.hpp"
#include "gameplay/units/unit_route.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/scene/animation.hpp"

namespace {

using namespace quarn;
using namespace quarn::plugins::units;

// All route departures are set relative to this time, and both cull benchmarks evaluate their
// paths exactly at it, so results do not depend on the real clock.
constexpr double kNow = 1000.0;

// A 50-point route starting near `seed`'s spot, 1 planet unit per leg.
protocol::Route route_for(int seed, bool travelling) {
  // The seed picks the spot: 1234 gives longitude step 34 and latitude step 12. Seeds repeat after
  // 10,000, so in the 100,000-unit benchmarks ten routes start from each spot.
  protocol::Route r;
  // 100 x 100 spots about 1.3 units apart: every rig near the camera.
  const double lon = 1e-4 * (seed % 100), lat = 1e-4 * ((seed / 100) % 100);
  for (int k = 0; k < 50; ++k) {
    // An arc of k units subtends k / radius radians. Only the longitude grows, so the route runs
    // along one parallel; latitudes stay below 0.01 rad, so the shortening by cos(lat) is
    // negligible.
    const double a = lon + k / core::PLANET_RADIUS;
    r.points.push_back({std::cos(lat) * std::sin(a), std::sin(lat), std::cos(lat) * std::cos(a)});
  }
  // A travelling route left 20 before kNow and at speed 1 is 20 units along its 49 legs. The other
  // departs so far ahead that no benchmark's clock reaches it.
  r.depart = travelling ? kNow - 20.0 : kNow + 1e9;
  r.speed = 1.0;
  return r;
}

// A headless app with n rigs, even ids travelling and odd ids waiting. Everything is built in the
// constructor, so only later updates are timed.
struct Rigs {
  engine::App app;
  explicit Rigs(int n) {
    app.add_plugins(engine::MinimalPlugins{});
    app.insert_resource(plugins::clock::GameClock{kNow, 1.0, false});
    app.init_resource<core::TerrainHeights>();
    engine::init_asset<engine::scene::AnimationGraph>(app);
    game::units::UnitAssets assets;
    // These numbers are animation node indices. They must stay within the 1 to 11 that the player
    // loop below starts, so a new clip needs both places changed.
    assets.idle = 1;
    assets.walking = 2;
    assets.running = 3;
    assets.fight_punching = 4;
    assets.mining = 5;
    assets.digging = 6;
    assets.gathering = 7;
    assets.carrying = 8;
    assets.idle_masked = 9;
    assets.walking_masked = 10;
    assets.running_masked = 11;
    app.insert_resource(std::move(assets));
    engine::World& w = app.world();
    w.spawn(engine::render::Camera3d{}, engine::GlobalTransform::from(engine::Transform::from_xyz(0, 0, 12762)));
    for (int i = 0; i < n; ++i) {
      protocol::UnitRecord rec;
      rec.id = static_cast<std::uint64_t>(i);
      rec.route = route_for(i, i % 2 == 0);
      auto prepared = std::make_shared<const UnitRoute>(prepare_route(rec.route));
      engine::scene::AnimationPlayer player;
      for (engine::scene::AnimationNodeIndex node = 1; node <= 11; ++node) player.start(node).repeat();
      const engine::Entity e = w.spawn(Unit{rec, prepared, std::nullopt, false}, engine::Transform{},
                                       engine::Visibility::Inherited, AnimState{}, std::move(player));
      // RigPlayer names the entity that holds the player, here the rig itself, so it can only be
      // added once spawn has returned the id.
      w.insert(e, RigPlayer{e});
    }
    app.add_systems(engine::Update, engine::chain(update_unit_transforms, drive_animations));
    // One untimed update lets first-run work finish before a benchmark starts measuring.
    app.update();
  }
};

void BM_UnitFrame10k(benchmark::State& state) {
  Rigs rigs(10000);
  for (auto _ : state) {
    // The clock is moved by hand, by the same 0.01 step as in BM_PositionOnPath10k, so both loops
    // evaluate the routes at matching times.
    rigs.app.world().resource_mut<plugins::clock::GameClock>().time += 0.01;
    rigs.app.update();
  }
}
BENCHMARK(BM_UnitFrame10k)->Unit(benchmark::kMillisecond);

void BM_PositionOnPath10k(benchmark::State& state) {
  std::vector<protocol::Route> routes;
  for (int i = 0; i < 10000; ++i) routes.push_back(route_for(i, i % 2 == 0));
  double t = kNow;
  for (auto _ : state) {
    t += 0.01;
    for (const auto& r : routes) benchmark::DoNotOptimize(protocol::position_on_path(r, t, core::PLANET_RADIUS));
  }
}
BENCHMARK(BM_PositionOnPath10k)->Unit(benchmark::kMillisecond);

void BM_CullUnits100k(benchmark::State& state) {
  UnitRegistry r;
  for (int i = 0; i < 100000; ++i) {
    protocol::UnitRecord rec;
    rec.id = static_cast<std::uint64_t>(i);
    rec.route = route_for(i, i % 2 == 0);
    // Ids are the loop index, so no emplace meets a duplicate and the registry really holds
    // 100,000 units.
    r.units.emplace(rec.id, UnitEntry{rec, std::make_shared<const UnitRoute>(prepare_route(rec.route))});
  }
  // The camera is far from every unit: nothing is queued, every unit is measured.
  const glm::vec3 camera(0.0f, -12800.0f, 0.0f);  // the far side
  for (auto _ : state) {
    benchmark::DoNotOptimize(cull_units(r, camera, 1.0f, kNow, [](engine::Entity) { return false; }));
  }
}
BENCHMARK(BM_CullUnits100k)->Unit(benchmark::kMillisecond);

void BM_PositionOnPath100k(benchmark::State& state) {
  std::vector<protocol::Route> routes;
  for (int i = 0; i < 100000; ++i) routes.push_back(route_for(i, i % 2 == 0));
  for (auto _ : state) {
    for (const auto& r : routes) benchmark::DoNotOptimize(protocol::position_on_path(r, kNow, core::PLANET_RADIUS));
  }
}
BENCHMARK(BM_PositionOnPath100k)->Unit(benchmark::kMillisecond);

}  // namespace
