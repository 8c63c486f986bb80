// The synthetic planet the benchmarks read: written once per run, and the
// start view's focus on its continent (42.5 N, 11.8 E).
#pragma once

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "planet_app.hpp"
#include "test_dir.hpp"
#include "quarn/core/vec.hpp"

namespace quarn::bench {

inline const std::filesystem::path& synthetic_atlas_dir() {
  static core::TestDir dir;
  static const bool written = plugins::testing::write_synthetic_planet(dir.path(), 0.05);
  if (!written) std::abort();
  static const std::filesystem::path path = dir.path() / "atlas";
  return path;
}

inline const core::Vec3d kStartFocus = [] {
  const double lat = 42.5 * M_PI / 180, lon = 11.8 * M_PI / 180;
  return core::Vec3d{std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)};
}();

}  // namespace quarn::bench
