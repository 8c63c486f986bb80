#pragma once
// Small worlds for the planet's tests: rivers from directions, tile layers
// from functions, and a loader over a map of them.

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "world/planet/source_tile.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/core/rivers.hpp"

namespace quarn::plugins::testing {

inline std::pair<float, float> lat_lon_of(const core::Vec3d& d) {
  const core::Vec3d n = core::normalize_or_zero(d);
  return {static_cast<float>(std::asin(n.y)), static_cast<float>(std::atan2(n.x, n.z))};
}

// The face point (face, u, v) as a unit direction.
inline core::Vec3d at(std::uint8_t face, double u, double v) { return *core::face_uv_to_dir(face, u, v); }

inline core::River river_through(const std::vector<core::Vec3d>& points, float width, std::vector<float> widths = {}) {
  core::River r;
  r.width = width;
  for (const core::Vec3d& p : points) r.points.push_back(lat_lon_of(p));
  r.widths = std::move(widths);
  return r;
}

// A straight river on one face from (u0, v0) to (u1, v1), one point every `step` in u/v.
inline core::River straight_river(std::uint8_t face, double u0, double v0, double u1, double v1, int points,
                                  float width) {
  std::vector<core::Vec3d> pts;
  for (int k = 0; k < points; ++k) {
    const double t = points > 1 ? static_cast<double>(k) / (points - 1) : 0.0;
    pts.push_back(at(face, u0 + (u1 - u0) * t, v0 + (v1 - v0) * t));
  }
  return river_through(pts, width);
}

using SampleFn = std::function<float(int i, int j)>;  // i along u, j along v, 0..64
using ClassFn = std::function<std::uint8_t(int i, int j)>;

inline planet::TileLayers make_layers(const SampleFn& height, const ClassFn& klass, std::uint8_t value = 50,
                                      std::int16_t low = 0, std::int16_t high = 0) {
  planet::TileLayers t;
  t.height.low = low;
  t.height.high = high;
  for (int j = 0; j < 65; ++j) {
    for (int i = 0; i < 65; ++i) {
      t.height.samples.push_back(static_cast<std::int16_t>(std::lround(height(i, j))));
      t.biome.classes.push_back(klass(i, j));
      t.biome.tree_density.push_back(value);
    }
  }
  return t;
}

inline planet::TileLayers flat_layers(float height, std::uint8_t klass) {
  return make_layers([height](int, int) { return height; }, [klass](int, int) { return klass; });
}

// A loader over tiles kept in memory; counts the loads of each key.
struct MemoryAtlas {
  std::map<std::tuple<int, int, int, int>, planet::TileLayers> tiles;
  mutable std::map<std::tuple<int, int, int, int>, int> loads;

  static std::tuple<int, int, int, int> key_of(const core::TileKey& k) {
    return {static_cast<int>(k.face), static_cast<int>(k.level), static_cast<int>(k.x), static_cast<int>(k.y)};
  }
  void put(const core::TileKey& k, planet::TileLayers t) { tiles[key_of(k)] = std::move(t); }
  planet::LayerLoader loader() const {
    return [this](const core::TileKey& k) -> std::optional<planet::TileLayers> {
      ++loads[key_of(k)];
      auto it = tiles.find(key_of(k));
      if (it == tiles.end()) return std::nullopt;
      return it->second;
    };
  }
};

}  // namespace quarn::plugins::testing
