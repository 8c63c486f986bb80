#include "quarn/server/nav/tree_placement.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <shared_mutex>

#include "face_threads.hpp"
#include "quarn/core/atlas.hpp"
#include "quarn/core/disk_cache.hpp"
#include "quarn/core/hash.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/rivers.hpp"
#include "quarn/core/tree_index.hpp"
#include "quarn/server/nav/grid_geometry.hpp"
#include "quarn/server/nav/walkability.hpp"

namespace quarn::server::nav {
namespace {

constexpr double kMinDensity = 0.02;
constexpr float kMaxChance = 0.95f;
constexpr float kDensityToChance = 0.6f;
constexpr double kMaxSlope = 0.55;
constexpr double kRiverTreeMargin = 0.5;
constexpr double kVeinTreeRadius = 0.6;

std::uint64_t tree_salt(std::uint64_t seed) { return core::splitmix_next(seed ^ 0x77ee); }

// The per-cell draw in [0, 1).
double tree_draw(std::uint64_t id, std::uint64_t salt) {
  const std::uint64_t h1 = core::splitmix_next(id ^ salt);
  return core::splitmix_frac(core::splitmix_next(h1 | 1));
}

// Chance of a tree from a biome sample; none where no tree may grow.
std::optional<float> tree_chance(const core::BiomeSample& b) {
  if (b.tree_density <= kMinDensity || b.biome_class == core::kWaterClass || b.biome_class == core::kNoDataClass)
    return std::nullopt;
  return std::min(kMaxChance, b.tree_density * kDensityToChance);
}

bool dry(const core::Atlas& atlas, const Vec3d& d) {
  const auto h = core::sample_height(atlas, d);
  return h && *h >= 1.0f;
}

// The tests every tree cell passes after its draw, but the vein test.
bool ground_accepts_tree(const core::Atlas& atlas, const NavContext& nav, const Vec3d& c) {
  if (!dry(atlas, c) || core::atlas_slope(atlas, c) > kMaxSlope) return false;
  const core::RiverIndex* rivers = nav.rivers.get();
  return rivers == nullptr || !core::river_hit_at(*rivers, c, kRiverTreeMargin, core::kRiverScale, 0.0);
}

// Fine cells whose centre fails the vein test of the tree rule, found from
// the veins' side: the same distance test as any_point_within_radius, run
// once per vein and nearby cell instead of once per candidate tree. A bitmap
// of 16 x 16 blocks holding such cells spares most look-ups.
struct VeinCells {
  static constexpr std::uint32_t kBlockN = kFineN / 16;
  CellSet cells;
  std::array<std::vector<std::uint64_t>, kFaces> blocks;
  VeinCells() {
    for (auto& b : blocks) b.assign(std::size_t{kBlockN} * kBlockN / 64, 0);
  }
  void insert(const GridCell& g) {
    cells.insert(pack_cell(g));
    set_bit(blocks[g.face], kBlockN, g.i / 16, g.j / 16);
  }
  bool contains(const GridCell& g) const {
    return test_bit(blocks[g.face], kBlockN, g.i / 16, g.j / 16) && cells.contains(pack_cell(g));
  }
};

VeinCells cells_near_veins(const NavContext& nav) {
  VeinCells cells;
  const PointGrid* veins = nav.vein_points.get();
  if (veins == nullptr) return cells;
  const double total = kVeinTreeRadius + 2.0;
  auto consider = [&](const GridCell& g, const Vec3d& vein) {
    const Vec3d c = core::normalize_or_zero(cell_centre(g, kFineN));
    if (angle_between(vein, c) * kPlanetUnits < total) cells.insert(g);
  };
  constexpr int kReach = 4;  // cells are at least 0.85 units wide; 2.6 units fit in 4
  for (const Vec3d& vein : veins->points) {
    const GridCell v = cell_of_point(vein, kFineN);
    if (v.i >= kReach && v.j >= kReach && v.i + kReach < kFineN && v.j + kReach < kFineN) {
      for (std::uint32_t j = v.j - kReach; j <= v.j + kReach; ++j)
        for (std::uint32_t i = v.i - kReach; i <= v.i + kReach; ++i) consider({i, j, v.face}, vein);
      continue;
    }
    // Near a face edge: sample the disc (0.3 units apart) so that cells of
    // the neighbouring faces are found too.
    const core::TangentFrame f = core::tangent_frame(vein);
    for (int a = -10; a <= 10; ++a)
      for (int b = -10; b <= 10; ++b)
        consider(cell_of_point(vein + (0.3 * a * f.t1 + 0.3 * b * f.t2) / kPlanetUnits, kFineN), vein);
  }
  return cells;
}

void grow_face(const std::filesystem::path& atlas_dir, const NavContext& nav, std::uint64_t seed, std::uint8_t face,
               std::span<std::uint64_t> words, const VeinCells& vein_cells) {
  const core::Atlas atlas(atlas_dir);
  const std::uint64_t salt = tree_salt(seed);
  for (std::uint32_t by = 0; by < kFineN / 4; ++by) {
    for (std::uint32_t bx = 0; bx < kFineN / 4; ++bx) {
      const Vec3d probe = *core::face_uv_to_dir(face, (4 * bx + 0.5) / kFineN, (4 * by + 0.5) / kFineN);
      const auto chance = tree_chance(core::sample_biome(atlas, probe));
      if (!chance || !dry(atlas, probe)) continue;
      for (std::uint32_t b = 0; b < 4; ++b) {
        for (std::uint32_t a = 0; a < 4; ++a) {
          const GridCell cell{4 * bx + a, 4 * by + b, face};
          const std::uint64_t id = pack_cell(cell);
          if (tree_draw(id, salt) > *chance) continue;
          if (vein_cells.contains(cell) || !ground_accepts_tree(atlas, nav, cell_centre(cell, kFineN))) continue;
          set_bit(words, kFineN, cell.i, cell.j);
        }
      }
    }
  }
}

}  // namespace

bool tree_index_ready(const NavContext& nav) { return nav.tree_index.ready(); }

void grow_tree_face(const std::filesystem::path& atlas_dir, const NavContext& nav, std::uint64_t seed,
                    std::uint8_t face, std::span<std::uint64_t> words) {
  grow_face(atlas_dir, nav, seed, face, words, cells_near_veins(nav));
}

void build_tree_index(NavContext& nav, std::uint64_t seed) {
  if (tree_index_ready(nav)) return;
  auto log = core::log("quarn_server");
  const std::uint64_t b = core::atlas_cache_fingerprint(nav.atlas_dir);
  if (auto cached = core::cache_load("tree_index", seed, b)) {
    if (auto index = core::tree_index_from_bytes(*cached)) {
      cached.reset();
      log->info("nav: indice alberi da cache ({} alberi)", core::tree_index_count(*index));
      nav.tree_index.install(std::make_shared<const core::TreeIndex>(std::move(*index)));
      return;
    }
  }
  const auto started = std::chrono::steady_clock::now();
  auto index = std::make_shared<core::TreeIndex>();
  const VeinCells vein_cells = cells_near_veins(nav);
  for_each_face<bool>("nav-trees", [&](std::uint8_t f) {
    grow_face(nav.atlas_dir, nav, seed, f, index->face_words(f), vein_cells);
    return true;
  });
  const std::uint64_t count = core::tree_index_count(*index);
  const float secs = std::chrono::duration<float>(std::chrono::steady_clock::now() - started).count();
  log->info("nav: indice alberi costruito ({} alberi, {:.1f}s)", count, secs);
  if (b != 0 && core::cache_enabled()) core::cache_store("tree_index", seed, b, core::tree_index_to_bytes(*index));
  nav.tree_index.install(std::move(index));
}

std::vector<std::pair<std::uint64_t, core::Vec3d>> trees_near(const NavContext& nav, const core::Vec3d& centre,
                                                              const std::unordered_set<core::CellId>& removed,
                                                              std::uint64_t seed, double radius) {
  std::vector<std::pair<std::uint64_t, core::Vec3d>> out;
  {
    std::shared_lock lock(nav.tree_index.lock());
    if (const auto& index = nav.tree_index.get_unlocked()) {
      for (const auto& hit : core::trees_within_radius(*index, centre, removed, radius))
        out.emplace_back(hit.cell, hit.dir);
      return out;
    }
  }
  const Vec3d p = core::normalize_or_zero(centre);
  const double cells = std::ceil(radius / kFineCellUnits);
  const long q = cells > 0.0 ? static_cast<long>(std::min(cells, 1e6)) : 0;
  const core::TangentFrame f = core::tangent_frame(p);
  const std::uint64_t salt = tree_salt(seed);
  CellSet seen;
  std::vector<std::pair<double, std::pair<std::uint64_t, Vec3d>>> hits;
  for (long a = -q; a <= q; ++a) {
    for (long b = -q; b <= q; ++b) {
      const Vec3d s = core::normalize_or_zero(p + (static_cast<double>(b) * f.t1 + static_cast<double>(a) * f.t2) *
                                                      (kHalfPi / kFineN));
      const GridCell cell = cell_of_point(s, kFineN);
      const std::uint64_t id = pack_cell(cell);
      if (!seen.insert(id).second || removed.contains(id)) continue;
      const Vec3d c = cell_centre(cell, kFineN);
      const auto chance = tree_chance(core::sample_biome(*nav.atlas, c));
      if (!chance || !dry(*nav.atlas, c)) continue;
      if (tree_draw(id, salt) > *chance || !ground_accepts_tree(*nav.atlas, nav, c) ||
          any_point_within_radius(nav, c, kVeinTreeRadius))
        continue;
      const double dist = angle_between(p, c) * kPlanetUnits;
      if (dist <= radius) hits.push_back({dist, {id, c}});
    }
  }
  std::stable_sort(hits.begin(), hits.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  for (auto& h : hits) out.push_back(h.second);
  return out;
}

}  // namespace quarn::server::nav
