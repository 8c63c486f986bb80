/*
 * Builds what is drawn for one planet tile: ground, water, river ribbons and trees. The terrain
 * grid is sampled once; its heights are then shaped, and the resulting positions serve both the
 * ground mesh and the trees, while water and ribbons read the unshaped grid. Vertices run row by
 * row over 65 by 65 points, and the index lists made here rely on that order, so mesh and index
 * code must change together.
 */
#include "world/planet/chunk_layers.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "world/river_ribbon/river_ribbon.hpp"
#include "world/rivers/river_queries.hpp"
#include "quarn/engine/task_pool.hpp"

namespace quarn::plugins::planet {
namespace {

float smooth(float x) {
  const float t = std::clamp(x, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

using Float4 = std::array<float, 4>;

core::Vec3f f32(const core::Vec3d& v) { return core::Vec3f(v); }

// Water flag and level (metres) of a grid vertex.
std::optional<float> water_level_at(const ChunkTerrain& t, std::size_t n) {
  const float h = t.heights[n];
  const std::uint8_t cls = t.classes[n];
  // Inland water takes the levelled height, never below 0; where the ground is below 0 it lies at
  // 0.
  if (cls == kInlandWater) return h < 0.0f ? 0.0f : std::max(t.levelled_heights[n], 0.0f);
  if (cls == kNoBiome && h < 0.0f) return 0.0f;
  const float w = t.water_levels[n];
  if (!std::isfinite(w)) return std::nullopt;
  // A finite level counts some way past the shore, beyond -0.5 where shaped_height begins to lower
  // the bank.
  if (t.shore[n] > -0.75f) return w;
  return std::nullopt;
}

}  // namespace

// Returns nothing for a tile without a wet vertex. If each cell has a wet corner the whole grid
// comes back with no indices; otherwise only wet cells are kept, with indices of their own.
std::optional<core::ChunkGeometry> water_surface(const ChunkTerrain& t, double k) {
  std::vector<std::optional<float>> level(kGridVertices);
  bool any = false;
  for (std::size_t n = 0; n < kGridVertices; ++n) {
    level[n] = water_level_at(t, n);
    any = any || level[n].has_value();
  }
  if (!any) return std::nullopt;
  core::ChunkGeometry g;
  std::unordered_map<std::size_t, std::uint32_t> slot;
  // Adds a vertex on first use and remembers its slot, so neighbouring cells share it.
  auto vertex_of = [&](std::size_t n) -> std::uint32_t {
    if (auto it = slot.find(n); it != slot.end()) return it->second;
    float lv = 0.0f;
    if (level[n]) {
      lv = *level[n];
    } else {
      // A dry corner of a wet cell takes the mean level of its wet neighbours: 4 and 6 give 5.
      // Calls come from wet cells, so at least one neighbour has a level.
      const std::size_t i = n % kGridEdge, j = n / kGridEdge;
      float sum = 0.0f;
      int count = 0;
      for (int dj = -1; dj <= 1; ++dj) {
        for (int di = -1; di <= 1; ++di) {
          if (di == 0 && dj == 0) continue;
          const auto ii = static_cast<std::int64_t>(i) + di, jj = static_cast<std::int64_t>(j) + dj;
          if (ii < 0 || jj < 0 || ii > 64 || jj > 64) continue;
          const auto& l = level[static_cast<std::size_t>(jj) * kGridEdge + static_cast<std::size_t>(ii)];
          if (l) {
            sum += *l;
            ++count;
          }
        }
      }
      lv = count > 0 ? sum / static_cast<float>(count) : 0.0f;
    }
    const core::Vec3d& d = t.directions[n];
    const float h = t.heights[n], c = t.shore[n];
    float depth = 0.0f;
    if (h < 0.0f) {
      const float a = smooth((c - 0.25f) / 0.65f);
      // The below-zero blend of shaped_height with its sign turned: h = -10 at c = 1 gives a depth
      // of 10.
      depth = -(h * a - (1.0f - a) * bed_depth(c));
    } else if (c > 0.0f) {
      depth = bed_depth(c);
    }
    const auto index = static_cast<std::uint32_t>(g.positions.size());
    g.positions.push_back(f32(d * (core::PLANET_RADIUS + lv * k)));
    g.normals.push_back(f32(d));
    g.uv0.push_back({depth, c});
    slot.emplace(n, index);
    return index;
  };
  auto wet_cell = [&](std::size_t p) {
    return level[p] || level[p + 1] || level[p + kGridEdge] || level[p + kGridEdge + 1];
  };
  bool open = true;
  for (std::size_t j = 0; j < 64 && open; ++j) {
    for (std::size_t i = 0; i < 64 && open; ++i) open = wet_cell(j * kGridEdge + i);
  }
  if (open) {  // every vertex, in grid order: drawn with water_indices()
    g.positions.reserve(kGridVertices);
    g.normals.reserve(kGridVertices);
    g.uv0.reserve(kGridVertices);
    // slot is still empty, so ascending calls give grid vertex n index n, as water_indices
    // expects.
    for (std::size_t n = 0; n < kGridVertices; ++n) vertex_of(n);
    return g;
  }
  for (std::size_t j = 0; j < 64; ++j) {
    for (std::size_t i = 0; i < 64; ++i) {
      const std::size_t p = j * kGridEdge + i;
      const std::size_t c00 = p, c10 = p + 1, c11 = p + kGridEdge + 1, c01 = p + kGridEdge;
      if (!wet_cell(p)) continue;
      const std::uint32_t v00 = vertex_of(c00), v10 = vertex_of(c10), v11 = vertex_of(c11), v01 = vertex_of(c01);
      g.indices.insert(g.indices.end(), {v00, v10, v11, v00, v11, v01});
    }
  }
  return g;
}

core::ChunkGeometry terrain_surface(const ChunkTerrain& t, const std::vector<core::Vec3d>& pos, int level,
                                    double drop) {
  core::ChunkGeometry g;
  g.positions.reserve(kTerrainVertices);
  g.normals.reserve(kTerrainVertices);
  g.colors.reserve(kTerrainVertices);
  g.uv0.reserve(kTerrainVertices);
  // Clamping at the far edge turns the central difference into a one-sided one there.
  auto P = [&](std::size_t i, std::size_t j) {
    return pos[std::min<std::size_t>(j, 64) * kGridEdge + std::min<std::size_t>(i, 64)];
  };
  for (std::size_t j = 0; j < kGridEdge; ++j) {
    for (std::size_t i = 0; i < kGridEdge; ++i) {
      const std::size_t n = j * kGridEdge + i;
      const core::Vec3d du = P(i + 1, j) - P(i > 0 ? i - 1 : 0, j);
      const core::Vec3d dv = P(i, j + 1) - P(i, j > 0 ? j - 1 : 0);
      core::Vec3d normal = core::normalize_or_zero(core::cross3(du, dv));
      // A zero normal from a degenerate patch, or one pointing into the planet, is replaced by the
      // outward direction.
      if (core::dot3(normal, normal) < 0.5 || core::dot3(normal, t.directions[n]) < 0.0) normal = t.directions[n];
      g.positions.push_back(f32(pos[n]));
      g.normals.push_back(f32(normal));
      g.colors.push_back({t.colors[n][0], t.colors[n][1], t.colors[n][2], 1.0f});
      g.uv0.push_back({t.grass[n], t.bare[n]});
    }
  }
  for (std::size_t j = 0; j < 64; ++j) {
    for (std::size_t i = 0; i < 64; ++i) {
      const std::size_t p = j * kGridEdge + i;
      bool flagged = level <= 6;
      if (!flagged) {
        float hi = 0.0f, lo = 1.0f;
        for (std::size_t c : {p, p + 1, p + kGridEdge, p + kGridEdge + 1}) {
          hi = std::max(hi, t.river_mask[c]);
          lo = std::min(lo, t.river_mask[c]);
        }
        // Marks cells the river mask's edge crosses: corners 0, 0, 1, 1 qualify, while four zeros
        // or four ones do not.
        flagged = hi > 0.02f && lo < 0.98f;
      }
      // The flag sits in the alpha of the cell's first corner, which starts both of its triangles
      // in water_indices.
      if (flagged) g.colors[p][3] = 0.0f;
    }
  }
  // Skirt: the border walked once around, each vertex with a copy pulled inward.
  std::vector<std::size_t> border;
  // Four sides of 64; each leaves its end corner to the next side, so no corner appears twice.
  border.reserve(256);
  for (std::size_t i = 0; i < 64; ++i) border.push_back(i);
  for (std::size_t j = 0; j < 64; ++j) border.push_back(j * kGridEdge + 64);
  for (std::size_t i = 0; i < 64; ++i) border.push_back(64 * kGridEdge + (64 - i));
  for (std::size_t j = 0; j < 64; ++j) border.push_back((64 - j) * kGridEdge);
  for (std::size_t n : border) {
    // Copies, since the pushes below grow the vectors these values come from.
    const core::Vec3f normal = g.normals[n];
    const Float4 color{g.colors[n][0], g.colors[n][1], g.colors[n][2], 0.5f};
    const auto uv0 = g.uv0[n];
    // Surface vertex first, lowered copy second: terrain_indices counts on this pairing.
    g.positions.push_back(f32(pos[n]));
    g.positions.push_back(f32(pos[n] - t.directions[n] * drop));
    for (int k = 0; k < 2; ++k) {
      g.normals.push_back(normal);
      g.colors.push_back(color);
      g.uv0.push_back(uv0);
    }
  }
  return g;
}

// Step 4 gives 16 by 16 cells and skips 260 vertices per row. A step of 0, or one that does not
// divide 64, gives an empty list.
std::vector<std::uint32_t> water_indices(std::uint32_t step) {
  std::vector<std::uint32_t> out;
  if (step == 0 || 64 % step != 0) return out;
  const std::uint32_t cells = 64 / step, row = step * static_cast<std::uint32_t>(kGridEdge);
  out.reserve(std::size_t{6} * (cells * cells + 256 / step));  // room for the terrain's skirt
  for (std::uint32_t j = 0; j < cells; ++j) {
    for (std::uint32_t i = 0; i < cells; ++i) {
      const std::uint32_t q = j * row + i * step;
      out.insert(out.end(), {q, q + step, q + row + step, q, q + row + step, q + row});
    }
  }
  return out;
}

std::vector<std::uint32_t> terrain_indices(std::uint32_t step) {
  std::vector<std::uint32_t> out = water_indices(step);
  if (out.empty()) return out;
  // The skirt's pairs follow the border from vertex 0 around; every step-th is a corner of a cell.
  for (std::uint32_t n = 0; n < 256; n += step) {
    // Pairs start after the 65 * 65 = 4225 grid vertices. The modulo closes the ring: at step 4, n
    // = 252 joins back to pair 0.
    const std::uint32_t a = 4225 + 2 * n, b = 4225 + 2 * ((n + step) % 256);
    out.insert(out.end(), {a, a + 1, b + 1, a, b + 1, b});
  }
  return out;
}

// Runs from 2.5 at the shore to 17.5 at 0.85 and beyond.
float bed_depth(float shore) { return 15.0f * smooth(std::clamp(shore, 0.0f, 0.85f) / 0.85f) + 2.5f; }

float shaped_height(float h, std::uint8_t cls, float c, float w) {
  if (cls == kNoBiome && h < 0.0f) return h;
  if (h < 0.0f) {
    const float a = smooth((c - 0.25f) / 0.65f);
    return h * a - (1.0f - a) * bed_depth(c);
  }
  const bool wet = std::isfinite(w);
  // The bed lies under the water level: w = 100 at c = 0 gives 97.5.
  if (c >= 0.0f && wet) return w - bed_depth(c);
  if (c > -0.5f && wet) {
    // The bank eases down to just above the water: h = 120, w = 100, c = -0.25 gives t = 0.5 and
    // 110.5. The minimum keeps the blend from raising the ground.
    const float t = smooth((c + 0.5f) * 2.0f);
    const float a = std::max(h, 2.5f), b = std::max(w + 1.0f, 2.5f);
    return std::min(a, (1.0f - t) * a + t * b);
  }
  return std::max(h, 2.5f);
}

// Returns nothing if the grid cannot be built or the token is cancelled at one of the checks
// between stages.
std::optional<ChunkBuild> build_chunk_layers(const BuildParams& params, const ChunkInputs& in,
                                             const engine::CancelToken* cancel) {
  const core::TileKey& tile = params.tile;
  const int level = tile.level & 31;
  auto cancelled = [&] { return cancel && cancel->cancelled(); };
  // Held until the end, because the terrain sources and trees borrow raw pointers to it.
  std::shared_ptr<const rivers::ClientRiverIndex> river_index;
  if (level >= 4 && in.rivers) river_index = in.rivers->get();

  const TerrainSources sources{in.sources.get(), in.load, river_index.get()};
  std::optional<ChunkTerrain> grid = build_chunk_terrain(tile, params.river_scale, sources);
  if (!grid || cancelled()) return std::nullopt;
  const ChunkTerrain& t = *grid;
  // An exaggeration of 500 leaves heights at true scale; ground, water and skirt must share this
  // factor.
  const double k = params.exaggeration / 500.0;
  const double side = core::tile_span(tile.level) * core::PLANET_RADIUS;

  ChunkBuild build;
  build.heights.resize(kGridVertices);
  std::vector<core::Vec3d> positions(kGridVertices);
  for (std::size_t n = 0; n < kGridVertices; ++n) {
    const float s = shaped_height(t.heights[n], t.classes[n], t.shore[n], t.water_levels[n]);
    build.heights[n] = static_cast<float>(s * k);
    positions[n] = t.directions[n] * (core::PLANET_RADIUS + s * k);
  }
  build.water = water_surface(t, k);
  // The skirt reaches down by half the tile's side plus 400 scaled metres, so it grows with both
  // tile size and exaggeration.
  build.terrain = terrain_surface(t, positions, level, 400.0 * k + side / 2.0);
  if (cancelled()) return std::nullopt;

  if (river_index) {
    const std::vector<std::uint32_t> ids = rivers::rivers_near_tile(*river_index, tile, 2.0);
    if (!ids.empty()) {
      const river_ribbon::RibbonInput ri{tile, t.heights, t.shore, t.carve, params.exaggeration, params.river_scale};
      build.ribbons = river_ribbon::build_river_ribbons(*river_index, ids, ri);
    }
  }
  if (cancelled()) return std::nullopt;

  const TreeInputs trees{
      in.atlas.get(), in.world_seed, in.catalog, in.felled, river_index.get(), in.veins, in.first_layer_logged.get()};
  const TreeParams tp{params.camera, params.tree_budget, params.tree_scale, params.season_cosine, params.foliage_range};
  // With no tree layer the build still succeeds and keeps its default trees.
  if (auto layer = place_chunk_trees(tile, positions, t.directions, tp, trees)) {
    build.trees = std::move(layer->trees);
    build.winter = layer->winter;
  }
  return build;
}

}  // namespace quarn::plugins::planet
