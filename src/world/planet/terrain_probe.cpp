/*
 * Builds a text report for one point by running the same river look-ups and grid build at several
 * tile levels. The point is parsed and turned into a direction, then into face coordinates, from
 * which the tile is found anew at each level. Without a river index the report ends after the
 * position and a notice. From level 8 on, a chunk grid is built as well and its values at the
 * point are added.
 */
#include "world/planet/terrain_probe.hpp"

#include <fmt/format.h>

#include <cmath>

#include "world/rivers/river_queries.hpp"
#include "quarn/core/env.hpp"
#include "quarn/core/terrain_heights.hpp"

namespace quarn::plugins::planet {

std::vector<std::string> terrain_probe_lines(std::string_view point, const PlanetSources& sources) {
  std::vector<std::string> lines;
  const std::size_t comma = point.find(',');
  // Exactly one comma is accepted; none or a second one gives an empty result.
  if (comma == std::string_view::npos || point.find(',', comma + 1) != std::string_view::npos) return lines;
  const auto lat = core::parse_number<double>(point.substr(0, comma));
  const auto lon = core::parse_number<double>(point.substr(comma + 1));
  if (!lat || !lon) return lines;
  constexpr double kDegree = M_PI / 180.0;
  const double phi = *lat * kDegree, lambda = *lon * kDegree;
  // y points to the north pole and longitude 0 lies on +z, the same axes probe_world_context uses
  // to recover latitude and longitude.
  const core::Vec3d d{std::cos(phi) * std::sin(lambda), std::sin(phi), std::cos(phi) * std::cos(lambda)};
  const core::FaceUv f = core::dir_to_face_uv(d);
  lines.push_back(fmt::format("[probe] {},{} → face {} u {:.6f} v {:.6f}\n", *lat, *lon, f.face, f.u, f.v));
  const auto index = sources.rivers ? sources.rivers->get() : nullptr;
  if (!index) {
    lines.push_back("[probe] niente indice fiumi\n");
    return lines;
  }
  const ChunkInputs inputs = sources.chunk_inputs();
  for (std::uint8_t level = 5; level <= 10; ++level) {
    const double n = std::ldexp(1.0, level);
    auto tile_coord = [n](double t) {
      const double c = std::floor(std::max(t * n, 0.0));
      // t = 1 would give tile n, one past the last, so it is held at n - 1.
      return static_cast<std::uint32_t>(std::min(c, n - 1));
    };
    const core::TileKey tile{tile_coord(f.u), tile_coord(f.v), f.face, level};
    const std::vector<std::uint32_t> ids = rivers::rivers_near_tile(*index, tile, 4.0);
    std::string nearest = "None";
    double best = 50.0;
    for (std::uint32_t id : ids) {
      const rivers::RiverPath& r = index->rivers[id];
      const rivers::SegmentHit hit = rivers::nearest_segment(r.points, d * core::PLANET_RADIUS, best);
      if (!hit.found) continue;
      // The best distance so far is the next search's reach, so the last hit is the nearest. This
      // relies on nearest_segment finding nothing beyond the reach it is given.
      best = hit.distance;
      nearest = fmt::format("Some(\"dist {:.1f} game, ord {}, largh {:.2f} m\")", hit.distance, r.order, r.width);
    }
    // ids.size() counts the listed rivers even when none lies within the starting reach of 50, so
    // a count can stand beside "None".
    lines.push_back(
        fmt::format("[probe] L{} ({},{}): reaches {}  più vicino: {}\n", level, tile.x, tile.y, ids.size(), nearest));
    if (level < 8) continue;
    // Holds raw pointers into inputs and index, which must outlive the grid build.
    const TerrainSources ts{inputs.sources.get(), inputs.load, index.get()};
    const std::optional<ChunkTerrain> grid = build_chunk_terrain(tile, 40.0f, ts);
    if (!grid) continue;
    auto vertex = [&](double t, std::uint32_t origin) {
      // Nearest grid vertex. At level 8 with t = 0.503 the tile is 128, and 0.003 * 256 * 64 =
      // 49.15 rounds to 49.
      return static_cast<std::size_t>(std::clamp(std::round((t - origin / n) * n * 64.0), 0.0, 64.0));
    };
    const std::size_t i = vertex(f.u, tile.x), j = vertex(f.v, tile.y), k = j * 65 + i;
    const auto hs = core::sample_tile_height(grid->heights, tile, d);
    const auto cs = core::sample_tile_height(grid->carve, tile, d);
    const double cut = cs ? *cs * 0.014 * 0.55 : 0.0;
    // Water stands above the sampled height by the cut, but by at least 0.15: a carve of 30 m
    // gives 0.231, one of 10 m gives 0.077 and so 0.15. A missing height prints as nan.
    const double water = (hs ? *hs * 0.014 : std::nan("")) + (cs && cut > 0.15 ? cut : 0.15);
    const double ground = std::max(grid->heights[k], 2.5f) * 0.014;
    lines.push_back(fmt::format(
        "[probe]   campione ({},{}): h {:.1f} m, classe {}, bed {:.2f}, carve {:.1f} m, shore {:.2f}, wlevel {} "
        "→ acqua a {:.3f} game vs terreno {:.3f} game\n",
        i, j, grid->heights[k], grid->classes[k], grid->river_mask[k], grid->carve[k], grid->shore[k],
        grid->water_levels[k], water, ground));
  }
  return lines;
}

}  // namespace quarn::plugins::planet
