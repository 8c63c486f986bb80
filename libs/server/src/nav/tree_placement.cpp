/*
 * Finds the trees near a point, from the tree index when one is installed and otherwise by working
 * out the placement rule cell by cell. build_tree_index installs that index, either read from the
 * disk cache or grown over all six faces. Growth and the cell-by-cell path both derive their salt
 * from the seed, so trees_near needs the seed the index was built with to give the same trees
 * either way.
 */
#include "quarn/server/nav/tree_placement.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <shared_mutex>

#include "tree_rule.hpp"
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

bool dry(const core::Atlas& atlas, const Vec3d& d) {
  const auto h = core::sample_height(atlas, d);
  // Missing height data counts as not dry, so no tree grows there.
  return h && *h >= 1.0f;
}

// The tests every tree cell passes after its draw, but the vein test.
bool ground_accepts_tree(const core::Atlas& atlas, const NavContext& nav, const Vec3d& c) {
  if (!dry(atlas, c) || core::atlas_slope(atlas, c) > kMaxTreeSlope) return false;
  const core::RiverIndex* rivers = nav.rivers.get();
  return rivers == nullptr || !core::river_hit_at(*rivers, c, kRiverTreeMargin, core::kRiverScale, 0.0);
}

}  // namespace

bool tree_index_ready(const NavContext& nav) { return nav.tree_index.ready(); }

void build_tree_index(NavContext& nav, std::uint64_t seed) {
  if (tree_index_ready(nav)) return;
  auto log = core::log("quarn_server");
  const std::uint64_t b = core::atlas_cache_fingerprint(nav.atlas_dir);
  auto index = std::make_shared<core::TreeIndex>();
  std::size_t loaded = 0;
  const bool read = core::cache_load_stream("tree_index", seed, b, core::kTreeIndexBytes, [&](auto piece) {
    // loaded also counts pieces that do not fit, so an oversized entry fails the size check below
    // instead of passing as complete.
    if (loaded + piece.size() <= core::kTreeIndexBytes) index->write_bytes(loaded, piece);
    loaded += piece.size();
  });
  if (read && loaded == core::kTreeIndexBytes) {
    log->info("nav: indice alberi da cache ({} alberi)", core::tree_index_count(*index));
    nav.tree_index.install(std::move(index));
    return;
  }
  if (read) core::cache_report_damaged("tree_index", fmt::format("{} byte invece di {}", loaded, core::kTreeIndexBytes));
  // Growing only sets bits, so bits left by a partial read would remain as false trees. This also
  // covers a read that failed after delivering some pieces.
  if (loaded != 0) index = std::make_shared<core::TreeIndex>();  // part of a damaged entry
  const auto started = std::chrono::steady_clock::now();
  constexpr std::uint8_t kAllFaces[] = {0, 1, 2, 3, 4, 5};
  grow_trees(nav, seed, kAllFaces, *index);
  const std::uint64_t count = core::tree_index_count(*index);
  const float secs = std::chrono::duration<float>(std::chrono::steady_clock::now() - started).count();
  log->info("nav: indice alberi costruito ({} alberi, {:.1f}s)", count, secs);
  // Has to come before install, which moves index away. Nothing is stored under a zero
  // fingerprint.
  if (b != 0 && core::cache_enabled()) core::cache_store("tree_index", seed, b, index->bytes());
  nav.tree_index.install(std::move(index));
}

std::vector<std::pair<std::uint64_t, core::Vec3d>> trees_near(const NavContext& nav, const core::Vec3d& centre,
                                                              const std::unordered_set<core::CellId>& removed,
                                                              std::uint64_t seed, double radius) {
  std::vector<std::pair<std::uint64_t, core::Vec3d>> out;
  {
    // Held until the hits are copied out of the index; the slow path below runs after it is
    // released.
    std::shared_lock lock(nav.tree_index.lock());
    if (const auto& index = nav.tree_index.get_unlocked()) {
      for (const auto& hit : core::trees_within_radius(*index, centre, removed, radius))
        out.emplace_back(hit.cell, hit.dir);
      return out;
    }
  }
  const Vec3d p = core::normalize_or_zero(centre);
  const double cells = std::ceil(radius / kFineCellUnits);
  // A zero, negative or NaN radius leaves q at 0, a single sample; the cap keeps the cast in
  // range.
  const long q = cells > 0.0 ? static_cast<long>(std::min(cells, 1e6)) : 0;
  const core::TangentFrame f = core::tangent_frame(p);
  const std::uint64_t salt = tree_salt(seed);
  CellSet seen;
  std::vector<std::pair<double, std::pair<std::uint64_t, Vec3d>>> hits;
  for (long a = -q; a <= q; ++a) {
    for (long b = -q; b <= q; ++b) {
      // A face spans a quarter turn, so samples lie about one mean cell width apart. Two can still
      // land in the same cell, which seen then drops.
      const Vec3d s = core::normalize_or_zero(p + (static_cast<double>(b) * f.t1 + static_cast<double>(a) * f.t2) *
                                                      (kHalfPi / kFineN));
      const GridCell cell = cell_of_point(s, kFineN);
      const std::uint64_t id = pack_cell(cell);
      if (!seen.insert(id).second || removed.contains(id)) continue;
      const Vec3d c = cell_centre(cell, kFineN);
      const auto chance = tree_chance(core::sample_biome(*nav.atlas, c));
      if (!chance || !dry(*nav.atlas, c)) continue;
      // A draw equal to the chance still grows a tree, as in grow_tile. The order of these tests
      // affects only the cost, since a cell must pass them all.
      if (tree_draw(id, salt) > *chance || !ground_accepts_tree(*nav.atlas, nav, c) ||
          any_point_within_radius(nav, c, kVeinTreeRadius))
        continue;
      const double dist = angle_between(p, c) * kPlanetUnits;
      // The square of samples has corners outside the disc, so the distance along the sphere
      // decides.
      if (dist <= radius) hits.push_back({dist, {id, c}});
    }
  }
  // Nearest first; cells at equal distance keep their scan order.
  std::stable_sort(hits.begin(), hits.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  for (auto& h : hits) out.push_back(h.second);
  return out;
}

}  // namespace quarn::server::nav
