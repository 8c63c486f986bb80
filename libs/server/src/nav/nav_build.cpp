/*
 * Builds the navigation data at start-up from the atlas, the rivers and the veins.
 * river_proximity_thread publishes the river index and the cells near rivers, while
 * nav_build_thread waits for these and for the veins, then builds the fine bitmap, the coarse
 * grid, the regions and the tree index in that order. The two meet only in the shared NavContext,
 * where results appear once they are finished. The fine bitmap and the river cells are kept in a
 * disk cache, keyed by fingerprints of their sources.
 */
#include "quarn/server/nav/nav_build.hpp"

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "direct_rule.hpp"
#include "fan_out.hpp"
#include "nav_constants.hpp"
#include "quarn/core/atlas.hpp"
#include "quarn/core/disk_cache.hpp"
#include "quarn/core/hash.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/noise.hpp"
#include "quarn/core/rivers.hpp"
#include "quarn/core/tile_format.hpp"
#include "quarn/server/nav/bitmap_passes.hpp"
#include "quarn/server/nav/coarse.hpp"
#include "quarn/server/nav/grid_geometry.hpp"
#include "quarn/server/nav/regions.hpp"
#include "quarn/server/nav/tree_placement.hpp"
#include "quarn/server/nav/walkability.hpp"

namespace quarn::server::nav {
namespace {

auto nav_log() { return core::log("quarn_server"); }

// The plain display of an error: its outermost text only.
const std::string& outermost_text(const core::Error& e) {
  return e.contexts().empty() ? e.message() : e.contexts().back();
}

// Sets the cells of one row of level-6 tiles of a face that lie on water
// biome samples. Rows write disjoint words.
void mark_water_row(const std::filesystem::path& dir, std::uint8_t face, std::uint32_t ty, std::span<std::uint64_t> w) {
  for (std::uint32_t tx = 0; tx < 64; ++tx) {
    const auto tile = core::load_biome_tile(core::atlas_tile_path(dir, core::AtlasLayer::Biome, {tx, ty, face, 6}));
    // A tile that can't be loaded marks nothing, so its cells count as land here.
    if (!tile) continue;
    for (std::uint32_t sy = 0; sy < 64; ++sy) {
      for (std::uint32_t sx = 0; sx < 64; ++sx) {
        if (biome_class_at(*tile, std::size_t{sy} * 65 + sx) != core::kWaterClass) continue;
        // The inverse of the lookup in cell_walkable_direct, and the two must agree: tile 3,
        // sample 58 gives cells 1000 to 1003, which are bits 40 to 43 of their word.
        const std::uint32_t i = 256 * tx + 4 * sx;
        for (std::uint32_t b = 0; b < 4; ++b) {
          const std::size_t bit = std::size_t{256 * ty + 4 * sy + b} * kFineN + i;
          w[bit >> 6] |= std::uint64_t{0xF} << (bit & 63);  // four cells, never across a word
        }
      }
    }
  }
}

// Visits points along segment k of a river, both ends included, one step per
// `step_units` of length: fn(t, point).
template <typename Fn>
void walk_segment(const core::IndexedRiver& river, std::size_t k, double step_units, Fn&& fn) {
  const Vec3d& a = river.points[k];
  const Vec3d& b = river.points[k + 1];
  // Rounding up keeps steps no longer than about `step_units`: 250 units at 100 a step give 3
  // steps and 4 points. A segment of no length still gets one step, so its point is visited twice.
  const double steps = std::ceil(angle_between(a, b) * kPlanetUnits / step_units);
  const long n = std::max(static_cast<long>(std::min(steps, 1e9)), 1L);
  for (long s = 0; s <= n; ++s) {
    const double t = static_cast<double>(s) / static_cast<double>(n);
    fn(t, core::normalize_or_zero((1.0 - t) * a + t * b));
  }
}

void stamp_segment(FineBitmap& bits, const core::IndexedRiver& river, std::size_t k) {
  // A missing start width falls back to the river's overall width, a missing end width to the
  // start's.
  auto width_at = [&](std::size_t i, double fallback) {
    return i < river.widths.size() ? static_cast<double>(river.widths[i]) : fallback;
  };
  const double w0 = width_at(k, river.width);
  const double w1 = width_at(k + 1, w0);
  walk_segment(river, k, kFineCellUnits, [&](double t, const Vec3d& p) {
    // Half the river's width in planet units: a stored width of 100 gives 4. Widths below 25 come
    // out under 1 and are not stamped; the margin is added after that test.
    const double h = static_cast<double>(static_cast<float>((1.0 - t) * w0 + t * w1)) / 500.0 * 40.0 * 0.5;
    if (h >= 1.0) stamp_blocked_disc(bits, p, h + kRiverMargin);
  });
}

// Reads a cache entry of exactly `bytes` bytes into fresh words through
// `write`; false (a miss) otherwise, a wrong length reported as damage.
template <typename Write>
bool load_exact(std::string_view name, std::uint64_t a, std::uint64_t b, std::size_t bytes, Write&& write) {
  // Counts on past `bytes` without writing, so an entry that is too long is noticed and can't
  // overrun the target. After a failure the target may hold part of an entry and must be
  // discarded.
  std::size_t loaded = 0;
  const bool read = core::cache_load_stream(name, a, b, bytes, [&](std::span<const std::uint8_t> piece) {
    if (loaded + piece.size() <= bytes) write(loaded, piece);
    loaded += piece.size();
  });
  if (read && loaded != bytes) core::cache_report_damaged(name, fmt::format("{} byte invece di {}", loaded, bytes));
  return read && loaded == bytes;
}

}  // namespace

std::shared_ptr<NavContext> make_nav_context(std::filesystem::path atlas_dir) {
  auto nav = std::make_shared<NavContext>();
  nav->atlas = std::make_shared<core::Atlas>(atlas_dir);
  // The assets folder is the parent of the atlas folder; a bare name such as "atlas" has no parent
  // and falls back to "assets".
  const std::filesystem::path assets = atlas_dir.has_parent_path() ? atlas_dir.parent_path() : "assets";
  nav->building_composites = protocol::balance::building_composite_table(assets);
  nav->building_composite_refs = protocol::balance::building_composite_refs(assets);
  // Moved last, because the lines above still read the path.
  nav->atlas_dir = std::move(atlas_dir);
  return nav;
}

bool nav_fine_ready(const NavContext& nav) { return nav.fine.ready(); }

// Chains the point count and the exact bits of each coordinate, so order matters as well as
// position. Without veins it is 0. It serves as the first half of the fine bitmap's cache key.
std::uint64_t vein_fingerprint(const NavContext& nav) {
  const PointGrid* veins = nav.vein_points.get();
  if (veins == nullptr) return 0;
  std::uint64_t acc = 0x18fdbd920365de95ULL;
  auto fold = [&acc](std::uint64_t w) { acc = core::splitmix_next(acc ^ w); };
  fold(veins->points.size());
  for (const auto& p : veins->points) {
    fold(std::bit_cast<std::uint64_t>(p.x));
    fold(std::bit_cast<std::uint64_t>(p.y));
    fold(std::bit_cast<std::uint64_t>(p.z));
  }
  return acc;
}

void mark_water_face(const NavContext& nav, std::uint8_t face, std::span<std::uint64_t> words) {
  for (std::uint32_t ty = 0; ty < 64; ++ty) mark_water_row(nav.atlas_dir, face, ty, words);
}

void stamp_rivers(FineBitmap& bits, const core::RiverIndex& rivers) {
  // Marks only ever add bits, so segments can be stamped in any order and in
  // parallel with the same result.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> segments;
  // Comparing k + 1 avoids the unsigned wrap that size() - 1 would give for a river without
  // points.
  for (std::size_t r = 0; r < rivers.rivers.size(); ++r)
    for (std::size_t k = 0; k + 1 < rivers.rivers[r].points.size(); ++k)
      segments.emplace_back(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(k));
  for_each_index("nav-river-stamp", segments.size(), build_threads(), [&](std::size_t s) {
    stamp_segment(bits, rivers.rivers[segments[s].first], segments[s].second);
  });
}

void stamp_veins(FineBitmap& bits, const PointGrid& veins) {
  constexpr std::size_t kPerJob = 256;
  // Rounded up so the last job takes the remainder: 600 points make 3 jobs, the third covering 512
  // to 599.
  const std::size_t jobs = (veins.points.size() + kPerJob - 1) / kPerJob;
  for_each_index("nav-vein-stamp", jobs, build_threads(), [&](std::size_t j) {
    const std::size_t end = std::min(veins.points.size(), (j + 1) * kPerJob);
    for (std::size_t k = j * kPerJob; k < end; ++k) stamp_blocked_disc(bits, veins.points[k], kVeinBlockRadius);
  });
}

// Installs the fine bitmap from the cache or builds it. A cached copy was stored after the gap
// pass, so it is installed as it is. Veins and rivers that are not set are left out without an
// error, which is why nav_build_thread waits first.
void build_nav_fine(NavContext& nav) {
  if (nav_fine_ready(nav)) return;
  const std::uint64_t a = vein_fingerprint(nav);
  const std::uint64_t b = core::atlas_cache_fingerprint(nav.atlas_dir);
  auto bits = std::make_shared<FineBitmap>(FineBitmap::zeroed());
  if (load_exact("nav_fine", a, b, kFineBitmapBytes, [&](std::size_t at, auto piece) { bits->write_bytes(at, piece); })) {
    nav.fine_faces_done.store(kFaces);
    nav.fine.install(std::move(bits));
    nav_log()->info("nav: bitmap fine da cache ({}² × 6)", kFineN);
    return;
  }
  bits = std::make_shared<FineBitmap>(FineBitmap::zeroed());  // a damaged entry may have left part of itself

  std::array<std::atomic<std::uint32_t>, kFaces> rows_done{};
  // Water rows use plain writes to words of their own, while the river and vein stamps share words
  // through atomic ORs. The join at the end of each fan-out keeps these phases apart.
  for_each_index("nav-water", kFaces * 64, build_threads(), [&](std::size_t k) {
    const auto face = static_cast<std::uint8_t>(k / 64);
    mark_water_row(nav.atlas_dir, face, static_cast<std::uint32_t>(k % 64), bits->face(face));
    // fetch_add returns the count before the addition, so exactly one worker sees the 64th row and
    // counts the face as done.
    if (rows_done[face].fetch_add(1) + 1 == 64) nav.fine_faces_done.fetch_add(1);
  });
  if (const core::RiverIndex* rivers = nav.rivers.get()) stamp_rivers(*bits, *rivers);
  if (const PointGrid* veins = nav.vein_points.get()) stamp_veins(*bits, *veins);
  // Has to follow all the stamping, as it closes gaps between marks of any kind. The returned
  // value merely gives for_each_face something to store.
  for_each_face<bool>("nav-gaps", [&](std::uint8_t f) {
    close_diagonal_gaps(bits->face(f), kFineN);
    return true;
  });
  // Stored before the install, which moves `bits` away.
  if (b != 0 && core::cache_enabled()) core::cache_store("nav_fine", a, b, bits->bytes());
  nav.fine.install(std::move(bits));
  nav_log()->info("nav: bitmap fine pronta ({}² × 6, {} MiB)", kFineN, kFineBitmapBytes >> 20);
}

void nav_build_thread(std::shared_ptr<NavContext> nav, std::uint64_t seed) {
  // Relies on river_near being set even when the rivers fail to load; otherwise this wait would
  // never end.
  while (!nav->river_near.is_set() || !nav->vein_points.is_set()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  build_nav_fine(*nav);
  derive_nav_coarse(*nav);
  {
    // The regions, so that the first path search need not wait for them.
    const WalkView view = walk_view(*nav);
    current_fine_regions(*nav, view);
  }
  build_tree_index(*nav, seed);
}

// Collects the blocks of 8 by 8 fine cells around each river, as a quick filter for
// cell_walkable_direct. Points are taken every half fine cell, and the eight offsets of one
// block's width around each add the neighbouring blocks, also across face edges.
CellSet river_proximity_cells(const core::RiverIndex& rivers) {
  CellSet cells;
  constexpr double kDelta = kHalfPi / kRiverNearN;
  for (const auto& river : rivers.rivers) {
    for (std::size_t k = 0; k + 1 < river.points.size(); ++k) {
      walk_segment(river, k, kFineCellUnits / 2.0, [&](double, const Vec3d& p) {
        const core::TangentFrame f = core::tangent_frame(p);
        for (int da = -1; da <= 1; ++da) {
          for (int db = -1; db <= 1; ++db) {
            const Vec3d q = p + (static_cast<double>(da) * f.t1 + static_cast<double>(db) * f.t2) * kDelta;
            const GridCell fine = cell_of_point(q, kFineN);
            cells.insert(pack_cell({fine.i / 8, fine.j / 8, fine.face}));
          }
        }
      });
    }
  }
  return cells;
}

void river_proximity_thread(std::filesystem::path rivers_path, std::filesystem::path atlas_dir,
                            std::shared_ptr<NavContext> nav) {
  auto decoded = core::decode_rivers(rivers_path);
  if (!decoded.ok()) {
    nav_log()->warn("nav: fiumi non caricati ({}); niente barriere fluviali", outermost_text(decoded.error()));
    // An empty set still releases the waiting build, and cell_walkable_direct skips its river test
    // for it.
    nav->river_near.set(CellSet{});
    return;
  }
  core::RiverIndex index = core::build_river_index(decoded.value());
  const std::uint64_t b = core::atlas_cache_fingerprint(atlas_dir);
  // At most every cell of the 2048 grid, 8 bytes each.
  constexpr std::uint64_t kMaxNearBytes = 8ULL * kFaces * kRiverNearN * kRiverNearN;
  CellSet cells;
  // Collected whole before decoding, since a piece may end in the middle of an 8-byte id.
  std::vector<std::uint8_t> cached;
  bool loaded = core::cache_load_stream("river_near", 0, b, kMaxNearBytes,
                                        [&](auto piece) { cached.insert(cached.end(), piece.begin(), piece.end()); });
  if (loaded && cached.size() % 8 != 0) {
    core::cache_report_damaged("river_near", fmt::format("{} byte, non un multiplo di 8", cached.size()));
    loaded = false;
  }
  if (loaded) {
    cells.reserve(cached.size() / 8);
    for (std::size_t off = 0; off < cached.size(); off += 8) {
      std::uint64_t w = 0;
      // Rebuilds the id with its lowest byte first; this must match what words_to_bytes wrote.
      for (int k = 7; k >= 0; --k) w = (w << 8) | cached[off + k];
      cells.insert(w);
    }
  } else {
    cells = river_proximity_cells(index);
    std::vector<std::uint64_t> ids(cells.begin(), cells.end());
    // Sorted so that the same cells give the same bytes in the cache.
    std::sort(ids.begin(), ids.end());
    core::cache_store("river_near", 0, b, core::words_to_bytes(ids));
  }
  nav_log()->info("nav: {} celle prossimità fiume", cells.size());
  // Must come before river_near: nav_build_thread waits for river_near alone and then reads the
  // rivers, so the other order could build a bitmap without them.
  nav->rivers.set(std::move(index));
  nav->river_near.set(std::move(cells));
}

}  // namespace quarn::server::nav
