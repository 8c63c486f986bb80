/*
 * Turns a direction from the planet's centre into sound levels: it samples atlas tiles at the
 * point and at eight points on a ring around it, then measures how close the nearby rivers are.
 * probe_world_context drives the work and reads tiles through sample_probe_tile, which starts a
 * missing load and answers with zeros meanwhile. Started loads stay in the cache's pending map
 * until collect_probe_loads moves them over, so that call has to be repeated for readings to fill
 * in. The cache carries no lock, so sampling and collecting must not overlap.
 */
#include "world/planet/surroundings_probe.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "world/rivers/river_queries.hpp"
#include "quarn/core/camera_pose.hpp"
#include "quarn/core/saturate.hpp"
#include "quarn/core/tile_format.hpp"

namespace quarn::plugins::planet {
namespace {

// Same unit as PLANET_RADIUS; the quotient of the two is the ring's offset on the unit sphere.
constexpr double kRingRadius = 90.0;
constexpr double kRiverReach = 480.0;

// A face has 32 tiles along each axis at this level. t = 0.5 gives 16; t = 1.0 gives 32 and is
// pulled back to 31, so the far edge of a face belongs to its last tile.
std::uint32_t probe_tile_coord(double t) {
  return std::min(core::saturating_cast<std::uint32_t>(std::clamp(32.0 * t, 0.0, 4294967295.0)), 31u);
}

float canopy_base(std::uint8_t k) {
  switch (k) {
    case 1:
    case 2:
    case 3:
    case 4: return 0.65f;
    case 5: return 0.35f;
    case 6:
    case 7: return 0.18f;
    case 8: return 0.3f;
    default: return 0.0f;
  }
}

float meadow_tone(std::uint8_t k) {
  switch (k) {
    case 1:
    case 2: return 0.25f;
    case 3:
    case 4: return 0.45f;
    case 5: return 0.55f;
    case 6: return 1.0f;
    case 7: return 0.85f;
    default: return 0.0f;
  }
}

// The class sets a base and the tree density adds up to 0.55. Class 5 with value 40 gives 0.35 +
// 0.22 = 0.57; class 1 with value 100 would reach 1.2 and is capped at 1.
float canopy_of(const ProbeSample& s) {
  return std::min(canopy_base(s.klass) + 0.55f * std::min(static_cast<float>(s.value) / 100.0f, 1.0f), 1.0f);
}

}  // namespace

std::optional<ProbeTile> load_probe_tile(const std::filesystem::path& atlas_dir, const core::TileKey& key) {
  auto h = core::decode_height_tile(core::atlas_tile_path(atlas_dir, core::AtlasLayer::Height, key));
  if (!h) return std::nullopt;
  auto b = core::decode_biome_tile(core::atlas_tile_path(atlas_dir, core::AtlasLayer::Biome, key));
  if (!b) return std::nullopt;
  return ProbeTile{std::move(h->samples), std::move(b->classes), std::move(b->tree_density)};
}

void collect_probe_loads(ProbeTileCache& cache) {
  for (auto it = cache.pending.begin(); it != cache.pending.end();) {
    if (!it->second.is_finished()) {
      ++it;
      continue;
    }
    auto result = it->second.poll();
    std::shared_ptr<const ProbeTile> tile;
    // A failed load is stored as a null tile. The key then counts as loaded, which keeps
    // sample_probe_tile from starting the same load again.
    if (result && *result) tile = std::make_shared<const ProbeTile>(std::move(**result));
    cache.loaded[it->first] = {std::move(tile), cache.stamp};
    // erase invalidates the current iterator and returns the next one, so this path must not
    // increment.
    it = cache.pending.erase(it);
  }
}

ProbeSample sample_probe_tile(const core::Vec3d& d, ProbeTileCache& cache, const StartProbeLoad& start) {
  const core::FaceUv f = core::dir_to_face_uv(d);
  const std::uint32_t x = probe_tile_coord(f.u), y = probe_tile_coord(f.v);
  const core::TileKey key{x, y, f.face, kProbeLevel};
  if (auto it = cache.loaded.find(key); it != cache.loaded.end()) {
    it->second.stamp = cache.stamp;
    const ProbeTile* t = it->second.tile.get();
    // The index below runs up to 64 * 65 + 64 = 4224, so a failed tile or a layer of another size
    // has to leave here.
    if (!t || t->heights.size() != core::kTileSamples || t->classes.size() != core::kTileSamples ||
        t->values.size() != core::kTileSamples) {
      return {};
    }
    // Position inside the tile, rounded to the nearest of 65 samples. For u = 0.51 in tile 16 the
    // origin is 0.5, frac is 0.32, and 20.48 rounds to column 20.
    auto index = [](double t01, std::uint32_t origin) -> std::size_t {
      const double a = origin / 32.0;
      const double frac = std::max(0.0, (t01 - a) / ((a + 1.0 / 32.0) - a));
      if (frac > 1.0) return 64;
      return std::min<std::size_t>(static_cast<std::size_t>(std::round(64.0 * frac)), 64);
    };
    const std::size_t n = index(f.v, y) * 65 + index(f.u, x);
    return {static_cast<float>(t->heights[n]), t->classes[n], t->values[n]};
  }
  // A load that has finished but is not yet collected is still in this map, so it is not started
  // twice.
  if (cache.pending.contains(key)) return {};
  cache.pending.emplace(key, start(key));
  return {};
}

ProbeReading probe_world_context(const core::Vec3d& p, ProbeTileCache& cache, const StartProbeLoad& start,
                                 const rivers::ClientRiverIndex* rivers) {
  ProbeReading out;
  const ProbeSample c = sample_probe_tile(p, cache, start);
  const double lat = std::asin(std::clamp(p.y, -1.0, 1.0));
  const double lon = std::atan2(p.x, p.z);
  const core::HeadingFrame frame = core::heading_frame(lat, lon, 0.0);
  std::array<ProbeSample, 8> ring;
  for (int k = 0; k < 8; ++k) {
    const double theta = k * 2.0 * M_PI * 0.125;
    // Steps 45 degrees along the tangent plane for each k, then normalizes to return to the unit
    // sphere. p must itself have unit length for the ring to keep its radius.
    const core::Vec3d q = core::normalize_or_zero(p + (frame.forward * std::sin(theta) + frame.left * std::cos(theta)) *
                                                          (kRingRadius / core::PLANET_RADIUS));
    ring[static_cast<std::size_t>(k)] = sample_probe_tile(q, cache, start);
  }

  if (c.klass != 255) {
    const bool centre_wet = c.klass == 12 || c.height < 0.0f;
    int n = 0;
    float sum = 0.0f;
    for (const ProbeSample& r : ring) {
      const bool wet = r.height < 0.0f || r.klass == 12;
      // Coast comes from ring samples whose wet or dry state differs from the centre's; the
      // smaller height of each pair measures how flat the crossing is.
      if (wet == centre_wet) continue;
      ++n;
      sum += std::min(std::fabs(r.height), std::fabs(c.height));
    }
    if (n > 0) {
      // Low shores sound stronger. With 4 of 8 samples differing and a mean height of 30, m is
      // 0.25 and coast is (0.35 + 0.65 * 0.75) * 0.5, about 0.42.
      const float m = std::clamp(sum / static_cast<float>(n) / 120.0f, 0.0f, 1.0f);
      out.coast = std::clamp((0.35f + 0.65f * (1.0f - m)) * std::min(static_cast<float>(n) * 0.125f, 1.0f), 0.0f, 1.0f);
    }
  }

  if (rivers) {
    const core::FaceUv f = core::dir_to_face_uv(p);
    const core::TileKey bucket{probe_tile_coord(f.u), probe_tile_coord(f.v), f.face, kProbeLevel};
    float normal = 0.0f, big = 0.0f;
    for (std::uint32_t id : rivers::river_candidates_for_tile(*rivers, bucket)) {
      const rivers::RiverPath& r = rivers->rivers[id];
      const rivers::SegmentHit hit = rivers::nearest_segment(r.points, p * core::PLANET_RADIUS, kRiverReach);
      if (!hit.found) continue;
      // The divisor equals kRiverReach, so the level falls to 0 just where the search ends; change
      // both together. A river at distance 120 gives 0.75, squared 0.56.
      const float closeness = std::clamp(1.0f - static_cast<float>(hit.distance) / 480.0f, 0.0f, 1.0f);
      const float level = closeness * closeness;
      if (r.width >= 45.0f || r.order > 5) {
        big = std::max(big, level);
      } else {
        normal = std::max(normal, level);
      }
    }
    // A big river drowns out smaller ones: normal 0.8 beside big 1.0 leaves 0.12.
    out.river = std::clamp(normal * (1.0f - 0.85f * big), 0.0f, 1.0f);
    out.big_river = std::clamp(big, 0.0f, 1.0f);
  }

  out.canopy = canopy_of(c);
  out.meadow = meadow_tone(c.klass);
  for (const ProbeSample& r : ring) {
    // Surroundings count at 85 percent and by maximum, so a ring sample can raise the centre's
    // level but not lower it.
    out.canopy = std::max(out.canopy, 0.85f * canopy_of(r));
    out.meadow = std::max(out.meadow, 0.85f * meadow_tone(r.klass));
  }
  return out;
}

}  // namespace quarn::plugins::planet
