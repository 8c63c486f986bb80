#pragma once
// A world over the synthetic planet: the atlas, rivers and building models of
// `quarn-worldgen` in a temporary folder, navigation data over them (rivers
// and the test's own veins published, no fine bitmap: walkability and trees
// come from the direct rules) and an empty world. No disk cache is touched.

#include <cmath>
#include <memory>
#include <optional>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "../../core/tests/env_guard.hpp"
#include "../../core/tests/test_dir.hpp"
#include "quarn/core/atlas.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/core/veins.hpp"
#include "quarn/server/nav/nav_build.hpp"
#include "quarn/server/veins.hpp"
#include "quarn/server/world_geometry.hpp"
#include "quarn/server/world_state.hpp"
#include "quarn/worldgen/planet.hpp"

namespace quarn::server::testing {

inline constexpr std::uint64_t kPlanetSeed = 2;

struct PlanetWorld {
  core::TestDir dir;
  core::EnvGuard env;
  worldgen::Landmarks lm = worldgen::planet_landmarks();
  std::shared_ptr<nav::NavContext> nav;
  WorldHandle world;

  // `veins`: positions of test veins (ids 1, 2, ...), in the world and the navigation data.
  explicit PlanetWorld(const std::vector<Vec3d>& veins = {}, ServerConfig config = {}) {
    env.set("QUARN_NO_CACHE", "1");
    worldgen::PlanetOptions planet;
    planet.seed = kPlanetSeed;
    planet.detail_radius = 0.2;
    planet.threads = 2;
    if (!worldgen::write_planet(dir.path() / "assets", planet).ok()) throw std::runtime_error("planet not written");
    const auto atlas = dir.path() / "assets" / "atlas";
    nav = nav::make_nav_context(atlas);
    nav::river_proximity_thread(atlas / "rivers.riv", atlas, nav);
    std::vector<core::Vein> list;
    for (std::size_t i = 0; i < veins.size(); ++i) {
      core::Vein v;
      v.id = i + 1;
      v.position = unit(veins[i]);
      v.amount = 100;
      list.push_back(v);
    }
    build_vein_points(*nav, list);
    world = std::make_shared<SharedWorld>(config);
    WorldGuard w(*world);
    for (const auto& v : list) w->veins.emplace(v.id, v);
  }

  // The point `units` planet units from `from` toward `bearing_deg` (0 north, 90 east).
  static Vec3d toward(const Vec3d& from, double bearing_deg, double units) {
    const Vec3d p = unit(from);
    const Vec3d north = unit(Vec3d{0, 1, 0} - p * p.y);
    const double b = bearing_deg * std::numbers::pi / 180.0;
    const Vec3d dir = std::cos(b) * north + std::sin(b) * core::cross3(north, p);
    const double a = units / kPlanet;
    return unit(std::cos(a) * p + std::sin(a) * dir);
  }
  Vec3d near_spawn(double bearing_deg, double units) const { return toward(lm.spawn, bearing_deg, units); }

  const core::Atlas& atlas() const { return *nav->atlas; }
};

}  // namespace quarn::server::testing

namespace quarn::server::testing {

// The first point of rings (every `step` units out to `reach`, 64 bearings
// each) around `centre` that passes `pred`.
template <typename Pred>
std::optional<Vec3d> find_spot(const Vec3d& centre, double reach, double step, Pred pred) {
  for (double r = step; r <= reach; r += step) {
    for (int k = 0; k < 64; ++k) {
      const Vec3d p = PlanetWorld::toward(centre, k * 360.0 / 64.0, r);
      if (pred(p)) return p;
    }
  }
  return std::nullopt;
}

// The direction of a river's first point.
inline Vec3d river_start(std::size_t river) {
  const auto [lat, lon] = worldgen::planet_rivers(kPlanetSeed).at(river).points.front();
  return {std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)};
}

}  // namespace quarn::server::testing
