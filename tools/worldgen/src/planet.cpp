/*
 * Computes a synthetic planet and writes it as tiles, rivers and building models. planet_ground()
 * derives height and biome from the seed and a direction alone, so tiles can be sampled in any
 * order and on any thread with the same result. The landmarks are all placed relative to the spawn
 * point, and terrain, rivers and tile refinement share them. write_planet() first lists every
 * tile, then lets threads take tiles from that list through a shared counter, and writes rivers
 * and composites only after all threads have joined without an error.
 */
#include "quarn/worldgen/planet.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>

#include "quarn/core/cube.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/core/hash.hpp"
#include "quarn/core/noise.hpp"
#include "quarn/core/saturate.hpp"
#include "quarn/core/tile_format.hpp"

namespace quarn::worldgen {
namespace {

using core::angle_between;
using core::Vec3d;

constexpr double kDeg = std::numbers::pi / 180.0;

// Rises from 0 at e0 to 1 at e1 with zero slope at both ends, and stays flat outside. e0 and e1
// must differ, since their difference is the divisor.
double smoothstep(double e0, double e1, double x) {
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// The point `angle` radians from p toward `bearing` (0 north, pi/2 east).
Vec3d offset(const Vec3d& p, double bearing, double angle) {
  // The polar axis without its component along p, which leaves the tangent pointing north. This
  // needs a unit p, and at a pole nothing is left, so bearings have no meaning there.
  const Vec3d north = core::normalize_or_zero(Vec3d{0, 1, 0} - p * p.y);
  const Vec3d f = std::cos(bearing) * north + std::sin(bearing) * core::cross3(north, p);
  return core::normalize_or_zero(std::cos(angle) * p + std::sin(angle) * f);
}

// Pseudo-random value of one lattice corner. The hashes are nested, not summed, so that swapped
// coordinates such as (1, 2, 3) and (3, 2, 1) give unrelated values.
double lattice(std::uint64_t seed, std::int64_t x, std::int64_t y, std::int64_t z) {
  using core::splitmix_next;
  const std::uint64_t h = splitmix_next(splitmix_next(splitmix_next(seed ^ static_cast<std::uint64_t>(x)) ^
                                                      static_cast<std::uint64_t>(y)) ^
                                        static_cast<std::uint64_t>(z));
  return core::splitmix_frac(h) * 2.0 - 1.0;
}

// Smooth 3D value noise in [-1, 1]: continuous over the whole sphere, so no
// seams at face edges.
double noise3(std::uint64_t seed, const Vec3d& p) {
  // floor, not a bare cast, which rounds toward zero: -0.3 must fall in cell -1 with fraction 0.7,
  // or the cells on either side of zero would not join up.
  const double fx = std::floor(p.x), fy = std::floor(p.y), fz = std::floor(p.z);
  const auto ix = static_cast<std::int64_t>(fx), iy = static_cast<std::int64_t>(fy), iz = static_cast<std::int64_t>(fz);
  const double sx = smoothstep(0, 1, p.x - fx), sy = smoothstep(0, 1, p.y - fy), sz = smoothstep(0, 1, p.z - fz);
  auto lerp = [](double a, double b, double t) { return a + (b - a) * t; };
  double c[2][2];
  // Blends the cell's eight corners along x into four values, which the return line blends along y
  // and then z.
  for (int dz = 0; dz < 2; ++dz)
    for (int dy = 0; dy < 2; ++dy)
      c[dz][dy] = lerp(lattice(seed, ix, iy + dy, iz + dz), lattice(seed, ix + 1, iy + dy, iz + dz), sx);
  return lerp(lerp(c[0][0], c[0][1], sy), lerp(c[1][0], c[1][1], sy), sz);
}

// Sums octaves of halving strength and doubling frequency, each with its own seed. Dividing by the
// summed strengths (1.875 for four octaves) keeps the result in the range of noise3.
double fbm(std::uint64_t seed, const Vec3d& p, double freq, int octaves) {
  double sum = 0.0, amp = 1.0, norm = 0.0;
  for (int o = 0; o < octaves; ++o) {
    sum += amp * noise3(seed + static_cast<std::uint64_t>(o), p * freq);
    norm += amp;
    amp *= 0.5;
    freq *= 2.0;
  }
  return sum / norm;
}

struct Cliff {
  Vec3d anchor, normal;
};
Cliff cliff_line() {
  const Landmarks lm = planet_landmarks();
  // A short chord from the anchor stands in for the tangent of the cliff's line. Its cross product
  // with the anchor gives the normal of a plane through the planet's centre, so a dot product with
  // that normal tells how far a point lies from the line, and on which side.
  const Vec3d along = core::normalize_or_zero(offset(lm.cliff, 140 * kDeg, 0.01) - lm.cliff);
  Vec3d normal = core::normalize_or_zero(core::cross3(lm.cliff, along));
  if (core::dot3(normal, lm.spawn) > 0) normal = -normal;  // the spawn stays on the low side
  return {lm.cliff, normal};
}

std::pair<float, float> to_lat_lon(const Vec3d& d) {
  // Latitude and longitude in radians, the inverse of the formula that places the spawn. The clamp
  // matters because rounding can push y just past 1, where asin gives NaN.
  return {static_cast<float>(std::asin(std::clamp(d.y, -1.0, 1.0))), static_cast<float>(std::atan2(d.x, d.z))};
}

core::River walk_river(std::uint64_t seed, Vec3d start, double bearing, int steps, double step, float width) {
  core::River r;
  r.width = width;
  Vec3d p = start;
  for (int k = 0; k < steps; ++k) {
    r.points.push_back(to_lat_lon(p));
    // Added to the fixed bearing at each step and not accumulated, so the river winds but keeps
    // its general direction.
    const double meander = 0.35 * core::value_noise(seed, 7, k, 0.0, 9.0);
    p = offset(p, bearing + meander, step);
  }
  return r;
}

}  // namespace

Landmarks planet_landmarks() {
  const double lat = kSpawnLatDeg * kDeg, lon = kSpawnLonDeg * kDeg;
  const Vec3d spawn{std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)};
  return {spawn, offset(spawn, 60 * kDeg, 0.04), offset(spawn, 150 * kDeg, 0.03), offset(spawn, 230 * kDeg, 0.06), 0.008};
}

// The order of steps matters: continent and ocean are blended, mountain and cliff added on top,
// the lake cut last, and the biome chosen from the finished height. The two statics are
// initialised once, even with several threads calling, and are only read afterwards.
Ground planet_ground(std::uint64_t seed, const Vec3d& d) {
  static const Landmarks lm = planet_landmarks();
  static const Cliff cliff = cliff_line();
  const Vec3d p = core::normalize_or_zero(d);
  const double from_spawn = angle_between(p, lm.spawn);

  // Fully land within 0.28 radians of the spawn, fully `far` terrain beyond 0.5. Land stays
  // between 60 and 200 m before the landmarks are added, while `far` centres on -1400 m and is
  // therefore mostly sea.
  const double continent = 1.0 - smoothstep(0.28, 0.5, from_spawn);
  const double land = 130.0 + 70.0 * fbm(seed, p, 40.0, 4);
  const double far = -1400.0 + 2600.0 * fbm(seed ^ 0xA5, p, 3.0, 4);
  double h = continent * land + (1.0 - continent) * far;

  const double to_peak = angle_between(p, lm.mountain);
  // A bell-shaped peak: 2300 m at the centre, about 846 m at 0.02 radians, and only some 42 m at
  // the spawn, 0.04 away.
  h += 2300.0 * std::exp(-(to_peak / 0.02) * (to_peak / 0.02));
  // An escarpment about 3 km high across two level-6 samples, some 600 m long.
  const double cliff_mask = 1.0 - smoothstep(0.02, 0.03, angle_between(p, cliff.anchor));
  h += cliff_mask * 3200.0 * smoothstep(-0.0003, 0.0003, core::dot3(p, cliff.normal));

  const double to_lake = angle_between(p, lm.lake);
  const bool lake = to_lake < lm.lake_radius;
  // Lowers higher ground to a flat 95 m but does not raise ground already below that.
  if (lake) h = std::min(h, 95.0);

  Ground g;
  // Clamped before the cast, because converting a double outside the range of int16_t is undefined
  // behaviour.
  g.height = static_cast<std::int16_t>(std::clamp(std::round(h), -32768.0, 32767.0));
  const double forest = fbm(seed ^ 0x5F, p, 60.0, 2);
  // The first match wins, so water comes before the height bands, and the wetland ring, from 0.008
  // to 0.0128 radians around the lake's centre, comes before forest. The distance test in the
  // forest branch keeps the spawn itself open.
  if (lake || g.height <= 0) {
    g.biome_class = core::kWaterClass;
  } else if (g.height > 1800) {
    g.biome_class = 11;  // snow
  } else if (g.height > 900) {
    g.biome_class = 10;  // bare rock
  } else if (g.height < 8) {
    g.biome_class = 4;  // beach
  } else if (to_lake < lm.lake_radius * 1.6) {
    g.biome_class = 6;  // wetland
    g.tree_density = 4;
  } else if (forest > 0.15 && from_spawn > 0.01) {
    g.biome_class = 2;  // forest
    // Forest noise just above 0.15 gives a density of 69, and the clamp caps it at 120.
    g.tree_density = static_cast<std::uint8_t>(60 + 60 * std::clamp(forest, 0.0, 1.0));
  } else {
    g.biome_class = 1;  // grassland
    g.tree_density = 8;
  }
  return g;
}

std::vector<core::River> planet_rivers(std::uint64_t seed) {
  const Landmarks lm = planet_landmarks();
  std::vector<core::River> rivers;
  // Wide: a 72 m river east of the spawn, widening downstream.
  core::River wide = walk_river(seed, offset(lm.spawn, 100 * kDeg, 0.03), 180 * kDeg, 100, 0.0006, 900);
  wide.order = 7;
  // One width per point, from 700 at the first to 997 at the hundredth.
  for (std::size_t k = 0; k < wide.points.size(); ++k) wide.widths.push_back(700.0f + 3.0f * static_cast<float>(k));
  rivers.push_back(std::move(wide));
  // Crosses from face 4 onto face 2, north of the spawn.
  core::River edge = walk_river(seed + 1, offset(lm.spawn, 300 * kDeg, 0.012), 0.0, 60, 0.0006, 150);
  edge.order = 4;
  rivers.push_back(std::move(edge));
  // With renderer profile and marks.
  core::River marked = walk_river(seed + 2, offset(lm.spawn, 200 * kDeg, 0.03), 270 * kDeg, 50, 0.0006, 120);
  marked.order = 3;
  marked.flag = true;
  for (std::size_t k = 0; k < marked.points.size(); ++k) marked.profile.push_back(10.0f * static_cast<float>(k));
  marked.marks = {50.0f, 150.0f, 300.0f};
  rivers.push_back(std::move(marked));
  // A brook too narrow to rasterise.
  rivers.push_back(walk_river(seed + 3, offset(lm.spawn, 20 * kDeg, 0.02), 45 * kDeg, 20, 0.0005, 3));
  return rivers;
}

namespace {

// The level-3 tiles refined down to max_level: those whose centre lies within
// the detail radius of the spawn point, and the one holding it.
std::vector<core::TileKey> refined_level3(const PlanetOptions& options) {
  const Landmarks lm = planet_landmarks();
  const core::FaceUv at = core::dir_to_face_uv(lm.spawn);
  std::vector<core::TileKey> out;
  for (std::uint8_t face = 0; face < 6; ++face) {
    for (std::uint32_t y = 0; y < 8; ++y) {
      for (std::uint32_t x = 0; x < 8; ++x) {
        const core::TileKey k{x, y, face, 3};
        // The min keeps a coordinate of exactly 1 in the last tile, where 1 * 8 would give index
        // 8. This test makes sure the spawn's tile is refined even with a detail radius of 0.
        const bool holds_spawn = face == at.face && x == std::min(7u, static_cast<std::uint32_t>(at.u * 8)) &&
                                 y == std::min(7u, static_cast<std::uint32_t>(at.v * 8));
        if (holds_spawn || angle_between(*core::tile_center_dir(k), lm.spawn) < options.detail_radius) out.push_back(k);
      }
    }
  }
  return out;
}

}  // namespace

// Has to follow the same level and refinement rules as the key list in write_planet, since the
// disk limit is checked against this count. With one refined tile and max_level 6 it gives 510 for
// levels 0 to 3 plus 4 + 16 + 64, so 594.
std::size_t planet_tile_count(const PlanetOptions& options) {
  std::size_t base = 0;
  for (unsigned level = 0; level <= std::min(3u, unsigned{options.max_level}); ++level) base += 6u << (2 * level);
  // Each refined level-3 tile has 4^(l-3) descendants at every finer level l.
  std::size_t per_tile = 0;
  for (unsigned level = 4; level <= options.max_level; ++level) per_tile += std::size_t{1} << (2 * (level - 3));
  return base + (options.max_level > 3 ? refined_level3(options).size() * per_tile : 0);
}

core::Result<PlanetSummary> write_planet(const std::filesystem::path& out_dir, const PlanetOptions& options) {
  const std::filesystem::path atlas = out_dir / "atlas";

  std::vector<core::TileKey> keys;
  for (std::uint8_t level = 0; level <= std::min<std::uint8_t>(3, options.max_level); ++level)
    for (std::uint8_t face = 0; face < 6; ++face)
      for (std::uint32_t y = 0; y < (1u << level); ++y)
        for (std::uint32_t x = 0; x < (1u << level); ++x) keys.push_back({x, y, face, level});
  // Refine whole level-3 tiles so that every refined tile has all four children.
  std::vector<core::TileKey> frontier = refined_level3(options);
  // Each pass replaces the frontier with its children, four per tile, and adds them to the list.
  // With max_level 3 the loop does not run.
  for (std::uint8_t level = 4; level <= options.max_level; ++level) {
    std::vector<core::TileKey> next;
    for (const core::TileKey& k : frontier)
      for (const core::TileKey& c : core::tile_children(k)) next.push_back(c);
    keys.insert(keys.end(), next.begin(), next.end());
    frontier = std::move(next);
  }

  std::atomic<std::size_t> cursor{0};
  std::atomic<bool> failed{false};
  std::mutex first_error_mutex;
  std::optional<core::Error> first_error;
  // Keeps only the first error; later ones are dropped. Setting `failed` stops the other threads
  // from taking new tiles, though a tile already begun is still finished.
  auto fail = [&](core::Error e) {
    std::lock_guard lock(first_error_mutex);
    if (!first_error) first_error = std::move(e);
    failed = true;
  };
  std::mutex progress_mutex;
  std::size_t written = 0;
  auto tile_done = [&] {
    if (!options.progress) return;
    std::lock_guard lock(progress_mutex);
    ++written;
    // Compares whole percentages before and after this tile: with 510 tiles the first call comes
    // at the 6th and the next at the 11th. The lock is held during the call, so a slow callback
    // holds up the other threads.
    if (written * 100 / keys.size() != (written - 1) * 100 / keys.size()) options.progress(written, keys.size());
  };
  auto work = [&] {
    // The atomic increment hands each index to exactly one thread, and `keys` no longer changes,
    // so it is read without a lock.
    for (std::size_t n = cursor++; n < keys.size() && !failed; n = cursor++) {
      const core::TileKey& key = keys[n];
      core::HeightTile ht;
      core::BiomeTile bt;
      ht.samples.reserve(core::kTileSamples);
      const double s = core::tile_size(key.level);
      for (std::uint32_t j = 0; j < core::kTileEdgeSamples; ++j) {
        for (std::uint32_t i = 0; i < core::kTileEdgeSamples; ++i) {
          // Index 64 in tile x gives the same u as index 0 in tile x + 1, so neighbouring tiles
          // agree on the height along their shared edge.
          const double u = (key.x + i / 64.0) * s, v = (key.y + j / 64.0) * s;
          const Ground g = planet_ground(options.seed, *core::face_uv_to_dir(key.face, u, v));
          ht.samples.push_back(g.height);
          bt.classes.push_back(g.biome_class);
          bt.tree_density.push_back(g.tree_density);
        }
      }
      const auto [lo, hi] = std::minmax_element(ht.samples.begin(), ht.samples.end());
      ht.low = *lo;
      ht.high = *hi;
      auto hb = core::encode_height_tile(ht, 3);
      if (!hb) return fail(std::move(hb).error());
      auto bb = core::encode_biome_tile(bt, 3);
      if (!bb) return fail(std::move(bb).error());
      if (auto st = core::write_file(core::atlas_tile_path(atlas, core::AtlasLayer::Height, key), *hb); !st)
        return fail(std::move(st).error());
      if (auto st = core::write_file(core::atlas_tile_path(atlas, core::AtlasLayer::Biome, key), *bb); !st)
        return fail(std::move(st).error());
      tile_done();
    }
  };
  // hardware_concurrency may return 0 when the count is unknown, which the clamp turns into 1. A
  // number given in the options is used as it is, without the cap of 8.
  unsigned n_threads = options.threads ? options.threads : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < n_threads; ++t) threads.emplace_back(work);
  // Must come before first_error is read without its lock, and before the locals that the threads
  // use by reference go out of scope.
  for (auto& t : threads) t.join();
  if (first_error)
    return std::move(*first_error).context(fmt::format("scrittura delle mattonelle in {} fallita", atlas.string()));

  PlanetSummary summary{keys.size(), keys.size(), 0, 0};
  const auto rivers = planet_rivers(options.seed);
  auto riv = core::encode_rivers(rivers);
  if (!riv) return std::move(riv).error();
  if (auto st = core::write_file(atlas / "rivers.riv", *riv); !st)
    return std::move(st).error().context(fmt::format("scrittura di {} fallita", (atlas / "rivers.riv").string()));
  summary.rivers = rivers.size();
  for (std::string_view stem : building_stems()) {
    if (auto st = core::composite_to_json(out_dir / "composites" / fmt::format("{}.json", stem), building_composite(stem)); !st)
      return std::move(st).error();
    ++summary.composites;
  }
  return summary;
}

}  // namespace quarn::worldgen
