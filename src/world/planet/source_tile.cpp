/*
 * Conditions raw atlas tiles into the heights, classes and water levels that chunk builds use. A
 * tile is copied with a border from its neighbours into a working grid, so filters near its edge
 * see real surroundings. The grid then passes through river marking, height limits, smoothing,
 * lake levelling and shore shaping, in an order where each stage relies on the one before. Finally
 * the border is cut off. source_tile puts a mutex-guarded cache in front of this work, and callers
 * share the finished tiles as read-only pointers.
 */
#include "world/planet/source_tile.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "world/rivers/river_queries.hpp"

namespace quarn::plugins::planet {
namespace {

// 8 + 65 + 8 = 81. Grids are row-major, so the tile's sample (0, 0) lies at 8 * 81 + 8 = 656.
constexpr int kW = 81;  // working grid edge: the tile and 8 samples around it
constexpr int kBorder = 8;
constexpr std::size_t kWorkSamples = kW * kW;

// Expects t within 0 to 1, as nothing clamps it here; 0.5 gives 0.5 and both ends are flat.
float smoothstep01(float t) { return t * t * (3.0f - 2.0f * t); }

struct WorkGrid {
  std::vector<float> h = std::vector<float>(kWorkSamples);
  std::vector<std::uint8_t> cls = std::vector<std::uint8_t>(kWorkSamples);
  std::vector<std::uint8_t> val = std::vector<std::uint8_t>(kWorkSamples);
};

// Working row or column r -> (offset of the neighbour tile, its row or column).
std::pair<int, int> source_of(int r) {
  // Neighbouring tiles share their edge samples, so the border skips the duplicate: row 7 reads
  // row 63 of the tile before, rows 8 to 72 read own rows 0 to 64, and row 73 reads row 1 of the
  // tile after.
  if (r < kBorder) return {-1, 56 + r};
  if (r < kW - kBorder) return {0, r - kBorder};
  return {1, r - 72};
}

void fill_work_grid(WorkGrid& g, const core::TileKey& key, const TileLayers& own, const LayerLoader& load) {
  // Neighbours by (dx + 1) + 3 (dy + 1); each loaded at most once.
  std::array<std::optional<std::optional<TileLayers>>, 9> neighbours;
  const std::int64_t n = std::int64_t{1} << (key.level & 31);
  auto neighbour = [&](int dx, int dy) -> const TileLayers* {
    if (dx == 0 && dy == 0) return &own;
    const std::int64_t nx = static_cast<std::int64_t>(key.x) + dx;
    const std::int64_t ny = static_cast<std::int64_t>(key.y) + dy;
    // Neighbours are not followed onto another cube face; the caller then falls back to the tile's
    // own edge.
    if (nx < 0 || ny < 0 || nx >= n || ny >= n) return nullptr;
    auto& slot = neighbours[(dx + 1) + 3 * (dy + 1)];
    // The outer optional means not tried yet, the inner one a load that failed. A failure is
    // remembered too, so a missing neighbour is not loaded again for each of its samples.
    if (!slot) slot = load({static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny), key.face, key.level});
    return *slot ? &**slot : nullptr;
  };
  for (int r = 0; r < kW; ++r) {
    const auto [dy, row] = source_of(r);
    for (int c = 0; c < kW; ++c) {
      const auto [dx, col] = source_of(c);
      const TileLayers* t = neighbour(dx, dy);
      std::size_t si;
      if (t) {
        si = static_cast<std::size_t>(row) * 65 + static_cast<std::size_t>(col);
      } else {
        // Repeats the nearest sample of the tile itself: working row 3 clamps from -5 to row 0.
        t = &own;
        si = static_cast<std::size_t>(std::clamp(r - kBorder, 0, 64)) * 65 +
             static_cast<std::size_t>(std::clamp(c - kBorder, 0, 64));
      }
      const std::size_t wi = static_cast<std::size_t>(r) * kW + static_cast<std::size_t>(c);
      g.h[wi] = static_cast<float>(t->height.samples[si]);
      g.cls[wi] = t->biome.classes[si];
      g.val[wi] = t->biome.tree_density[si];
    }
  }
}

// Inland water that only traces a river (a narrow line near a river) becomes class 8.
void apply_river_rule(WorkGrid& g, const core::TileKey& key, const rivers::ClientRiverIndex& index) {
  const std::vector<std::uint32_t> selected = rivers::rivers_near_tile(index, key, 10.0);
  if (selected.empty()) return;
  const double scale = std::ldexp(1.0, -static_cast<int>(key.level & 31));
  constexpr double kMetresPerUnit = 500.0;
  const double spacing_m = core::kHalfPi * scale * core::PLANET_RADIUS * kMetresPerUnit / 64.0;
  // Search distance in planet units: two and a half samples, but at least 2000 / 500 = 4 units, so
  // fine tiles with close samples still find their river.
  const double reach = std::max(2.5 * spacing_m, 2000.0) / kMetresPerUnit;
  // Counting on a copy keeps samples already turned into kRiverTrace from thinning the water seen
  // by later ones.
  const std::vector<std::uint8_t> cls = g.cls;
  for (int r = 0; r < kW; ++r) {
    for (int c = 0; c < kW; ++c) {
      const std::size_t wi = static_cast<std::size_t>(r) * kW + static_cast<std::size_t>(c);
      if (cls[wi] != kInlandWater || !(g.h[wi] >= 0.0f)) continue;
      int water = 0, total = 0;
      for (int y = std::max(r - 2, 0); y <= std::min(r + 2, kW - 1); ++y) {
        for (int x = std::max(c - 2, 0); x <= std::min(c + 2, kW - 1); ++x) {
          ++total;
          water += cls[static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)] == kInlandWater;
        }
      }
      // Wide water stays a lake. In a full 5x5 window, 13 of 25 (0.52) counts as narrow and 14 of
      // 25 (0.56) does not; at a grid corner the window shrinks to 9 samples, and total shrinks
      // with it.
      if (static_cast<double>(water) / total > 0.55) continue;
      // Removes the border offset: column 8 is the tile's left edge and column 72 its right edge,
      // key.x + 1.
      const double u = (key.x + (c - kBorder) / 64.0) * scale;
      const double v = (key.y + (r - kBorder) / 64.0) * scale;
      const core::Vec3d p = *core::face_uv_to_dir(key.face, u, v) * core::PLANET_RADIUS;
      for (std::uint32_t id : selected) {
        if (rivers::nearest_segment(index.rivers[id].points, p, reach).found) {
          g.cls[wi] = kRiverTrace;
          break;
        }
      }
    }
  }
}

template <typename F>
void for_3x3(int r, int c, F f) {
  for (int y = std::max(r - 1, 0); y <= std::min(r + 1, kW - 1); ++y)
    for (int x = std::max(c - 1, 0); x <= std::min(c + 1, kW - 1); ++x)
      f(static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x));
}

// Averages each sample below zero with its neighbours below zero, so land heights do not leak into
// the sea floor. Each pass spreads values by one sample, so the cut-off windows at the grid's rim
// affect at most 4 of the 8 border samples.
void smooth_sea_floor(WorkGrid& g) {
  for (int pass = 0; pass < 4; ++pass) {
    // Reads come from the previous pass, which makes the result independent of the scan order.
    const std::vector<float> h = g.h;
    for (int r = 0; r < kW; ++r) {
      for (int c = 0; c < kW; ++c) {
        const std::size_t wi = static_cast<std::size_t>(r) * kW + static_cast<std::size_t>(c);
        if (!(h[wi] < 0.0f)) continue;
        float sum = 0.0f;
        int n = 0;
        for_3x3(r, c, [&](std::size_t i) {
          if (h[i] < 0.0f) {
            sum += h[i];
            ++n;
          }
        });
        // The sample counts itself, so n is at least 1. The cap at -0.5 keeps it below zero, and
        // the set of sea samples stays the same in all passes.
        g.h[wi] = std::min(sum / static_cast<float>(n), -0.5f);
      }
    }
  }
}

void smooth_land(WorkGrid& g) {
  for (int pass = 0; pass < 3; ++pass) {
    const std::vector<float> h = g.h;
    // Inland water and samples below zero neither change nor contribute, so shorelines do not
    // move.
    auto land = [&](std::size_t i) { return g.cls[i] != kInlandWater && h[i] >= 0.0f; };
    for (int r = 0; r < kW; ++r) {
      for (int c = 0; c < kW; ++c) {
        const std::size_t wi = static_cast<std::size_t>(r) * kW + static_cast<std::size_t>(c);
        if (!land(wi)) continue;
        float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest(), sum = 0.0f;
        int n = 0;
        for_3x3(r, c, [&](std::size_t i) {
          if (!land(i)) return;
          lo = std::min(lo, h[i]);
          hi = std::max(hi, h[i]);
          sum += h[i];
          ++n;
        });
        // Smoothing fades with local relief: a range up to 8 takes the full mean (w = 1), 26.5
        // takes half, and from 45 on the sample is left as it is, which preserves steep ground.
        const float t = std::clamp((hi - lo - 8.0f) / 37.0f, 0.0f, 1.0f);
        const float w = 1.0f - smoothstep01(t);
        if (!(w > 0.0f)) continue;
        float height = h[wi] * (1.0f - w) + w * (sum / static_cast<float>(n));
        // Land with a biome stays at 1 or higher, the same floor that build_source_tile sets
        // beforehand.
        if (g.cls[wi] != kNoBiome) height = std::max(height, 1.0f);
        g.h[wi] = height;
      }
    }
  }
}

// Inland water above sea level takes the lowest level of its connected region.
std::vector<float> level_lakes(const WorkGrid& g) {
  // Levels go into a copy, so g.h keeps the unlevelled surface and the lake test does not shift
  // during the sweeps.
  std::vector<float> l = g.h;
  auto lake = [&](std::size_t i) { return g.cls[i] == kInlandWater && g.h[i] >= 0.0f; };
  // The forward sweep carries low levels right and down, the backward sweep left and up. Shapes
  // that double back need more than one round.
  for (int round = 0; round < 3; ++round) {
    for (int r = 0; r < kW; ++r) {
      for (int c = 0; c < kW; ++c) {
        const std::size_t i = static_cast<std::size_t>(r) * kW + static_cast<std::size_t>(c);
        if (!lake(i)) continue;
        if (c > 0 && lake(i - 1)) l[i] = std::min(l[i], l[i - 1]);
        if (r > 0 && lake(i - kW)) l[i] = std::min(l[i], l[i - kW]);
      }
    }
    for (int r = kW - 1; r >= 0; --r) {
      for (int c = kW - 1; c >= 0; --c) {
        const std::size_t i = static_cast<std::size_t>(r) * kW + static_cast<std::size_t>(c);
        if (!lake(i)) continue;
        if (c < kW - 1 && lake(i + 1)) l[i] = std::min(l[i], l[i + 1]);
        if (r < kW - 1 && lake(i + kW)) l[i] = std::min(l[i], l[i + kW]);
      }
    }
  }
  return l;
}

struct NearestWater {
  std::vector<float> level;
  std::vector<std::uint8_t> steps;  // 255: unreached
};

// Spreads the level of nearby water outwards, counting steps between side-by-side samples;
// diagonals cost two. Samples that nothing reaches keep 255 steps and an infinite level.
NearestWater nearest_water(const WorkGrid& g, const std::vector<float>& levelled) {
  NearestWater w{std::vector<float>(kWorkSamples, std::numeric_limits<float>::infinity()),
                 std::vector<std::uint8_t>(kWorkSamples, 255)};
  for (std::size_t i = 0; i < kWorkSamples; ++i) {
    if (is_water_sample(g.cls[i], g.h[i])) {
      // Water below zero counts as level 0, which shape_shores later uses to tell it from raised
      // lakes.
      w.level[i] = std::max(levelled[i], 0.0f);
      w.steps[i] = 0;
    }
  }
  auto relax = [&](std::size_t i, std::size_t from) {
    // The strict comparison keeps the first level found on a tie. It also keeps the cast in range,
    // since 254 + 1 is not below 255.
    if (w.steps[from] != 255 && w.steps[from] + 1 < w.steps[i]) {
      w.steps[i] = static_cast<std::uint8_t>(w.steps[from] + 1);
      w.level[i] = w.level[from];
    }
  };
  for (int round = 0; round < 2; ++round) {
    for (int r = 0; r < kW; ++r) {
      for (int c = 0; c < kW; ++c) {
        const std::size_t i = static_cast<std::size_t>(r) * kW + static_cast<std::size_t>(c);
        if (c > 0) relax(i, i - 1);
        if (r > 0) relax(i, i - kW);
      }
    }
    for (int r = kW - 1; r >= 0; --r) {
      for (int c = kW - 1; c >= 0; --c) {
        const std::size_t i = static_cast<std::size_t>(r) * kW + static_cast<std::size_t>(c);
        if (c < kW - 1) relax(i, i + 1);
        if (r < kW - 1) relax(i, i + kW);
      }
    }
  }
  return w;
}

// Pulls ground near raised lakes down towards 1.5 above the water. Each sample depends only on
// itself and the finished water data, so it can be changed in place.
void shape_shores(WorkGrid& g, const NearestWater& w) {
  for (std::size_t i = 0; i < kWorkSamples; ++i) {
    if (is_water_sample(g.cls[i], g.h[i])) continue;
    const float level = w.level[i];
    // Rejects unreached samples before their infinite level enters the blend, and skips ground
    // that is already low enough.
    if (!(w.steps[i] < 7 && level > 0.0f && g.h[i] > level + 1.5f)) continue;
    // With level 10 and height 40, 3 steps give f = 0.5 and k = 0.45, so the height becomes 11.5 *
    // 0.45 + 40 * 0.55 = 27.175. At 6 steps k is 0 and nothing changes.
    const float f = 1.0f - static_cast<float>(w.steps[i]) / 6.0f;
    const float k = 0.9f * smoothstep01(f);
    g.h[i] = (level + 1.5f) * k + g.h[i] * (1.0f - k);
  }
}

}  // namespace

// Both layers are required; if either fails to decode, the tile counts as missing.
std::optional<TileLayers> load_tile_layers(const std::filesystem::path& atlas_dir, const core::TileKey& key) {
  auto height = core::decode_height_tile(core::atlas_tile_path(atlas_dir, core::AtlasLayer::Height, key));
  if (!height) return std::nullopt;
  auto biome = core::decode_biome_tile(core::atlas_tile_path(atlas_dir, core::AtlasLayer::Biome, key));
  if (!biome) return std::nullopt;
  return TileLayers{std::move(height).value(), std::move(biome).value()};
}

std::optional<SourceTile> build_source_tile(const core::TileKey& key, const LayerLoader& load,
                                            const rivers::ClientRiverIndex* rivers) {
  const std::optional<TileLayers> own = load(key);
  if (!own) return std::nullopt;
  WorkGrid g;
  fill_work_grid(g, key, *own, load);
  // Must come before the height limits: a sample marked kRiverTrace is no longer inland water, so
  // it is kept up as land instead of being sunk.
  if (key.level >= 5 && rivers) apply_river_rule(g, key, *rivers);
  for (std::size_t i = 0; i < kWorkSamples; ++i) {
    // Low ground with a biome rises to 1, so -20 becomes 1. Inland water from 0 up to just under 4
    // sinks to -0.5 and joins the sea floor; at 4 it stays a raised lake.
    if (g.cls[i] != kInlandWater && g.cls[i] != kNoBiome && g.h[i] < 1.0f) g.h[i] = 1.0f;
    if (g.cls[i] == kInlandWater && g.h[i] >= 0.0f && g.h[i] < 4.0f) g.h[i] = -0.5f;
  }
  smooth_sea_floor(g);
  smooth_land(g);
  // Taken after smoothing but before shore shaping, so levelled_heights has flat lakes and
  // unshaped shores, while heights has shaped shores and unlevelled lakes.
  const std::vector<float> levelled = level_lakes(g);
  const NearestWater water = nearest_water(g, levelled);
  shape_shores(g, water);

  SourceTile out;
  out.heights.reserve(core::kTileSamples);
  out.classes.reserve(core::kTileSamples);
  out.values.reserve(core::kTileSamples);
  out.levelled_heights.reserve(core::kTileSamples);
  out.water_levels.reserve(core::kTileSamples);
  // Keeps rows and columns 8 to 72, the 65 x 65 samples of the tile itself.
  for (int r = kBorder; r < kW - kBorder; ++r) {
    for (int c = kBorder; c < kW - kBorder; ++c) {
      const std::size_t i = static_cast<std::size_t>(r) * kW + static_cast<std::size_t>(c);
      out.heights.push_back(g.h[i]);
      out.classes.push_back(g.cls[i]);
      out.values.push_back(g.val[i]);
      out.levelled_heights.push_back(levelled[i]);
      // Stays infinite where no water was reached, so readers must expect that value.
      out.water_levels.push_back(water.level[i]);
    }
  }
  // 16-bit wrapping difference of the header values.
  out.relief = static_cast<float>(static_cast<std::int16_t>(static_cast<std::uint16_t>(own->height.high) -
                                                            static_cast<std::uint16_t>(own->height.low)));
  return out;
}

std::shared_ptr<const SourceTile> SourceTileCache::find(const core::TileKey& key) const {
  std::lock_guard lock(mutex_);
  auto it = tiles_.find(key);
  return it == tiles_.end() ? nullptr : it->second;
}

std::shared_ptr<const SourceTile> SourceTileCache::insert(const core::TileKey& key, SourceTile tile) {
  // Built before taking the lock, so other threads wait only for the map update.
  auto entry = std::make_shared<const SourceTile>(std::move(tile));
  std::lock_guard lock(mutex_);
  // Drops the whole map rather than single entries. Tiles already handed out stay alive through
  // their shared pointers. The test precedes the insertion, so the map can hold kMaxEntries + 1
  // tiles.
  if (tiles_.size() > kMaxEntries) tiles_.clear();
  tiles_[key] = entry;
  return entry;
}

std::size_t SourceTileCache::size() const {
  std::lock_guard lock(mutex_);
  return tiles_.size();
}

std::shared_ptr<const SourceTile> source_tile(SourceTileCache& cache, const core::TileKey& key, const LayerLoader& load,
                                              const rivers::ClientRiverIndex* rivers) {
  if (auto hit = cache.find(key)) return hit;
  // Runs without the cache's lock, so two workers may build the same tile at once; the later
  // insert replaces the entry and both keep a usable result.
  std::optional<SourceTile> built = build_source_tile(key, load, rivers);
  // A failed build is not cached, so the next request tries the load again.
  if (!built) return nullptr;
  return cache.insert(key, std::move(*built));
}

}  // namespace quarn::plugins::planet
