// The navigation build of commit 7855c4d (see baseline.hpp).

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <thread>

#include "baseline.hpp"
#include "quarn/core/atlas.hpp"
#include "quarn/core/disk_cache.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/core/hash.hpp"
#include "quarn/core/noise.hpp"
#include "quarn/core/rivers.hpp"
#include "quarn/core/saturate.hpp"
#include "quarn/core/zstd_frame.hpp"
#include "quarn/server/nav/bitmap_passes.hpp"
#include "quarn/server/nav/coarse.hpp"
#include "quarn/server/nav/grid_geometry.hpp"
#include "quarn/server/nav/nav_build.hpp"

namespace quarn::bench::baseline {
namespace {

namespace nav = server::nav;
using core::Vec3d;
using nav::GridCell;

// ---- geometry through directions --------------------------------------------------------

nav::GridCell cell_of(const Vec3d& p, std::uint32_t n) { return nav::unpack_cell(cell_id_atan(p, n)); }

Vec3d centre_of(const GridCell& c, std::uint32_t n) { return *core::face_uv_to_dir(c.face, (c.i + 0.5) / n, (c.j + 0.5) / n); }

// Tests a square lattice of points on the tangent plane at the disc's centre and blocks the cells
// they fall in. The step is a third of a fine cell (kHalfPi / 16384 / 3), so several points land
// in a typical cell and setting a bit twice does no harm. The lattice reaches one cell beyond the
// rounded-up radius; with two cells of radius, m is 9. Working through directions lets a disc run
// over a face edge without a special case.
void old_stamp_blocked_disc(nav::FineBitmap& bitmaps, const Vec3d& centre, double radius) {
  const Vec3d c = core::normalize_or_zero(centre);
  const auto cells = static_cast<long>(std::ceil(radius / nav::kFineCellUnits));
  const long m = 3 * std::max(cells, 0L) + 3;
  const core::TangentFrame f = core::tangent_frame(c);
  constexpr double step = 0.000031957933080950855;
  for (long a = -m; a <= m; ++a) {
    for (long b = -m; b <= m; ++b) {
      const Vec3d q =
          core::normalize_or_zero(c + step * (static_cast<double>(a) * f.t1 + static_cast<double>(b) * f.t2));
      // Cuts the corners of the square lattice, leaving a disc measured by angle.
      if (core::angle_between(q, c) * nav::kPlanetUnits > radius) continue;
      const GridCell g = cell_of(q, nav::kFineN);
      const std::size_t bit = std::size_t{g.j} * nav::kFineN + g.i;
      // Rivers are stamped by several threads at once, and two of them may touch the same word, so
      // the OR has to be atomic. Relaxed order is enough because the bits are read only after
      // those threads are joined.
      std::atomic_ref<std::uint64_t>(bitmaps.face(g.face)[bit >> 6])
          .fetch_or(std::uint64_t{1} << (bit & 63), std::memory_order_relaxed);
    }
  }
}

// ---- fan-out ----------------------------------------------------------------------------

template <typename Fn>
void for_each_face(Fn&& work) {
  // One thread per face, so work that writes only to its own face needs no locking. The call
  // returns after all six have finished, which the by-reference captures depend on.
  std::array<std::thread, 6> threads;
  for (int f = 0; f < 6; ++f) threads[f] = std::thread([&work, f] { work(static_cast<std::uint8_t>(f)); });
  for (auto& t : threads) t.join();
}

template <typename Fn>
void for_each_index(std::size_t n, Fn&& work) {
  // Indices are handed out through a shared counter rather than in fixed shares, so one long river
  // does not hold up the others. With n of zero the first fetch already ends the loop.
  std::atomic<std::size_t> next{0};
  auto drain = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < n;) work(k);
  };
  const unsigned cpus = std::thread::hardware_concurrency();
  // The calling thread drains too, so helpers start from 1: three items on a machine with 16
  // threads give two helpers plus the caller. An unknown processor count, reported as 0, is taken
  // as 2, and the total stays at 8 or fewer.
  const std::size_t count = std::min({n, std::size_t{cpus == 0 ? 2u : cpus}, std::size_t{8}});
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < count; ++t) helpers.emplace_back(drain);
  drain();
  for (auto& t : helpers) t.join();
}

// ---- the disk cache, whole payloads in memory --------------------------------------------

std::optional<std::vector<std::uint8_t>> old_cache_load(std::string_view name, std::uint64_t a, std::uint64_t b) {
  // A zero b means there is no usable atlas fingerprint, so nothing is loaded under it;
  // old_cache_store refuses the same value.
  if (!core::cache_enabled() || b == 0) return std::nullopt;
  auto file = core::read_file(core::cache_file_name(core::cache_dir(), name, a, b));
  if (!file || file->size() < core::kCacheHeaderSize) return std::nullopt;
  std::uint64_t length = 0;
  // Offset 28 follows from the header that old_cache_store writes: 8 bytes of magic, a 4-byte
  // number, then a and b with 8 bytes each. The length is that of the payload before compression,
  // and is checked again after decompression.
  std::memcpy(&length, file->data() + 28, 8);
  auto data = core::zstd_decompress(std::span(*file).subspan(core::kCacheHeaderSize), length);
  if (!data || data->size() != length) return std::nullopt;
  return std::move(*data);
}

void old_cache_store(std::string_view name, std::uint64_t a, std::uint64_t b, std::span<const std::uint8_t> payload) {
  if (!core::cache_enabled() || b == 0) return;
  auto frame = core::zstd_compress(payload, 1);
  if (!frame) return;
  std::vector<std::uint8_t> file{'Q', 'U', 'A', 'R', 'N', 'C', 'H', 0x01};
  // Appends the low bytes of v, lowest first, so put(1, 4) writes 01 00 00 00. The order and
  // widths of the calls below fix the offsets that old_cache_load reads.
  auto put = [&file](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) file.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put(1, 4);
  put(a, 8);
  put(b, 8);
  put(payload.size(), 8);
  file.insert(file.end(), frame->begin(), frame->end());
  (void)core::write_file_atomic(core::cache_file_name(core::cache_dir(), name, a, b), file);
}

// ---- the atlas: a lock per look-up --------------------------------------------------------

template <typename Tile, typename Decode>
std::shared_ptr<const Tile> lookup(const std::filesystem::path& dir, std::shared_mutex& mutex,
                                   std::unordered_map<core::TileKey, std::shared_ptr<const Tile>>& tiles,
                                   core::AtlasLayer which, const core::TileKey& key, Decode decode) {
  {
    // The common case, a tile already held, needs only the shared lock. The returned shared_ptr
    // keeps the tile alive after the lock is gone, even if the map is cleared meanwhile.
    std::shared_lock shared(mutex);
    if (auto it = tiles.find(key); it != tiles.end()) return it->second;
  }
  std::unique_lock lock(mutex);
  // Another thread may have loaded the tile between the release of the shared lock and this one,
  // so the map is searched again before decoding.
  if (auto it = tiles.find(key); it != tiles.end()) return it->second;
  // A tile that fails to decode is stored as a null pointer, so later look-ups do not go back to
  // the disk for it. Callers must therefore test the result.
  std::shared_ptr<const Tile> tile;
  if (auto decoded = decode(core::atlas_tile_path(dir, which, key)))
    tile = std::make_shared<const Tile>(std::move(decoded).value());
  // The cache is bounded by dropping everything at once, with no record of use. Tiles still held
  // by callers survive through their own shared_ptr.
  if (tiles.size() > 8192) tiles.clear();
  tiles.emplace(key, tile);
  return tile;
}

struct SampleIndex {
  core::TileKey key;
  std::size_t index;
};
// Finds the level-6 tile and the place in it of the sample for a direction. A face has 4096
// samples along an edge, 64 to a tile, while tiles are stored 65 wide. With u = 0.6, x is 2457,
// which gives tile 38 and column 25. At u = 1 the clamp to 4095 keeps the result in tile 63.
SampleIndex sample_index(const Vec3d& d) {
  const core::FaceUv f = core::dir_to_face_uv(core::normalize_or_zero(d));
  auto cell = [](double t) { return std::min(static_cast<std::uint32_t>(std::floor(std::max(t * 4096.0, 0.0))), 4095u); };
  const std::uint32_t x = cell(f.u), y = cell(f.v);
  return {core::TileKey{x >> 6, y >> 6, f.face, 6}, (x & 63) + 65 * (y & 63)};
}

std::shared_ptr<const core::BiomeTile> old_biome_tile(const OldAtlas& a, const core::TileKey& key) {
  return lookup(a.dir, a.biome_mutex, a.biomes, core::AtlasLayer::Biome, key, core::decode_biome_tile);
}

// On a hit the sample is read under the shared lock, which saves copying the shared_ptr and its
// reference count. A missing tile gives a default sample. Density is stored in hundredths, so 40
// becomes 0.40.
core::BiomeSample old_sample_biome(const OldAtlas& atlas, const Vec3d& d) {
  const SampleIndex s = sample_index(d);
  {
    std::shared_lock shared(atlas.biome_mutex);
    if (auto it = atlas.biomes.find(s.key); it != atlas.biomes.end()) {
      if (!it->second) return {};
      return {it->second->classes[s.index], static_cast<float>(it->second->tree_density[s.index]) / 100.0f};
    }
  }
  const auto t = old_biome_tile(atlas, s.key);
  if (!t) return {};
  return {t->classes[s.index], static_cast<float>(t->tree_density[s.index]) / 100.0f};
}

// ---- the fine bitmap ---------------------------------------------------------------------

void old_mark_water_face(const OldAtlas& atlas, std::uint8_t face, std::span<std::uint64_t> w) {
  // One tile spans 256 fine cells along an edge and one sample a block of 4 by 4. For tx = 2 and
  // sx = 5 the block starts at i = 532.
  for (std::uint32_t ty = 0; ty < 64; ++ty) {
    for (std::uint32_t tx = 0; tx < 64; ++tx) {
      const auto tile = old_biome_tile(atlas, {tx, ty, face, 6});
      // Where there is no biome tile the cells stay open.
      if (!tile) continue;
      for (std::uint32_t sy = 0; sy < 64; ++sy) {
        for (std::uint32_t sx = 0; sx < 64; ++sx) {
          if (tile->classes.at(std::size_t{sy} * 65 + sx) != core::kWaterClass) continue;
          const std::uint32_t i = 256 * tx + 4 * sx;
          for (std::uint32_t b = 0; b < 4; ++b) {
            const std::size_t bit = std::size_t{256 * ty + 4 * sy + b} * nav::kFineN + i;
            // i is a multiple of 4 and a row fills whole words, so the four bits cannot straddle
            // two words. A plain OR suffices because one thread owns the face.
            w[bit >> 6] |= std::uint64_t{0xF} << (bit & 63);
          }
        }
      }
    }
  }
}

// Calls fn(k, t, p) along each segment at steps no longer than step_units, unless the 1e9 cap
// applies. A segment 2.5 steps long is cut into three, with t = 0, 1/3, 2/3 and 1. Both ends are
// visited, so inner points of the river come up twice and fn must tolerate repeats.
template <typename Fn>
void walk_river(const core::IndexedRiver& river, double step_units, Fn&& fn) {
  for (std::size_t k = 0; k + 1 < river.points.size(); ++k) {
    const Vec3d& a = river.points[k];
    const Vec3d& b = river.points[k + 1];
    const double steps = std::ceil(core::angle_between(a, b) * nav::kPlanetUnits / step_units);
    // The cap keeps the conversion to long in range, and the minimum of 1 avoids dividing by zero
    // when two points coincide.
    const long n = std::max(static_cast<long>(std::min(steps, 1e9)), 1L);
    for (long s = 0; s <= n; ++s) {
      const double t = static_cast<double>(s) / static_cast<double>(n);
      fn(k, t, core::normalize_or_zero((1.0 - t) * a + t * b));
    }
  }
}

// Blocks the river with overlapping discs whose radius follows the width, interpolated between
// points. A point without a width of its own falls back to the river's width at the start of a
// segment, and to the start's width at its end.
void old_stamp_river(nav::FineBitmap& bits, const core::IndexedRiver& river) {
  auto width_at = [&](std::size_t k, double fallback) {
    return k < river.widths.size() ? static_cast<double>(river.widths[k]) : fallback;
  };
  walk_river(river, nav::kFineCellUnits, [&](std::size_t k, double t, const Vec3d& p) {
    const double w0 = width_at(k, river.width);
    const double w1 = width_at(k + 1, w0);
    // The factors come to 0.04, so a width of 100 gives h = 4, and widths below about 25 fall
    // under the limit of 1 and leave the river open. The passage through float is part of the
    // result: without it a border cell could change.
    const double h = static_cast<double>(static_cast<float>((1.0 - t) * w0 + t * w1)) / 500.0 * 40.0 * 0.5;
    if (h >= 1.0) old_stamp_blocked_disc(bits, p, h + 0.9162179624643206);
  });
}

std::span<const std::uint8_t> fine_bytes(const nav::FineBitmap& bits) {
  return {reinterpret_cast<const std::uint8_t*>(bits.words().data()), nav::kFineBitmapBytes};
}

// Loads the bitmap from the cache or builds it from water, rivers and veins. The key joins the
// vein and atlas fingerprints, so a change in either leads to another entry.
std::shared_ptr<const nav::FineBitmap> old_build_fine(const nav::NavContext& nav, const OldAtlas& atlas) {
  const std::uint64_t a = server::nav::vein_fingerprint(nav);
  const std::uint64_t b = core::atlas_cache_fingerprint(nav.atlas_dir);
  if (auto cached = old_cache_load("nav_fine", a, b); cached && cached->size() == nav::kFineBitmapBytes) {
    nav::FineBitmap bits = nav::FineBitmap::zeroed();
    constexpr std::size_t kPage = 4096;
    static const std::uint8_t zeros[kPage] = {};
    auto* dst = reinterpret_cast<std::uint8_t*>(bits.words().data());
    // The target is already zero, so pages of zeros are compared but not written. The loop relies
    // on the bitmap's size being a multiple of 4096.
    for (std::size_t off = 0; off < nav::kFineBitmapBytes; off += kPage)
      if (std::memcmp(cached->data() + off, zeros, kPage) != 0) std::memcpy(dst + off, cached->data() + off, kPage);
    return std::make_shared<const nav::FineBitmap>(std::move(bits));
  }
  nav::FineBitmap bits = nav::FineBitmap::zeroed();
  for_each_face([&](std::uint8_t f) { old_mark_water_face(atlas, f, bits.face(f)); });
  if (const core::RiverIndex* rivers = nav.rivers.get())
    for_each_index(rivers->rivers.size(), [&](std::size_t k) { old_stamp_river(bits, rivers->rivers[k]); });
  if (const nav::PointGrid* veins = nav.vein_points.get())
    for (const auto& p : veins->points) old_stamp_blocked_disc(bits, p, 2.1162179624643205);
  // Has to come after water, rivers and veins, since a diagonal gap can lie between cells blocked
  // by different sources.
  for_each_face([&](std::uint8_t f) { nav::close_diagonal_gaps(bits.face(f), nav::kFineN); });
  if (b != 0) old_cache_store("nav_fine", a, b, fine_bytes(bits));
  return std::make_shared<const nav::FineBitmap>(std::move(bits));
}

// ---- the tree index ----------------------------------------------------------------------

std::uint64_t tree_salt(std::uint64_t seed) { return core::splitmix_next(seed ^ 0x77ee); }
// The draw depends on nothing but the cell id and the salt, so the same seed gives the same trees
// whatever the order of cells or threads.
double tree_draw(std::uint64_t id, std::uint64_t salt) {
  return core::splitmix_frac(core::splitmix_next(core::splitmix_next(id ^ salt) | 1));
}
std::optional<float> tree_chance(const core::BiomeSample& b) {
  if (b.tree_density <= 0.02 || b.biome_class == core::kWaterClass || b.biome_class == core::kNoDataClass)
    return std::nullopt;
  // A density of 0.5 gives a chance of 0.30; the cap only matters above a density of about 1.58.
  return std::min(0.95f, b.tree_density * 0.6f);
}
// An unknown height counts as not dry, so no tree grows where the height tile is missing.
bool dry(const OldAtlas& atlas, const Vec3d& d) {
  const auto h = old_sample_height(atlas, d);
  return h && *h >= 1.0f;
}

// A set of cells with a bitmap of 16 by 16 blocks in front of it. A clear block bit proves that
// the cell is absent and spares the hash look-up; a set bit only says that the set must be asked.
// Both must be filled together, through insert.
struct VeinCells {
  static constexpr std::uint32_t kBlockN = nav::kFineN / 16;
  nav::CellSet cells;
  std::array<std::vector<std::uint64_t>, 6> blocks;
  VeinCells() {
    for (auto& b : blocks) b.assign(std::size_t{kBlockN} * kBlockN / 64, 0);
  }
  void insert(const GridCell& g) {
    cells.insert(nav::pack_cell(g));
    nav::set_bit(blocks[g.face], kBlockN, g.i / 16, g.j / 16);
  }
  bool contains(const GridCell& g) const {
    return nav::test_bit(blocks[g.face], kBlockN, g.i / 16, g.j / 16) && cells.contains(nav::pack_cell(g));
  }
};

VeinCells cells_near_veins(const nav::NavContext& nav) {
  VeinCells cells;
  const nav::PointGrid* veins = nav.vein_points.get();
  if (veins == nullptr) return cells;
  auto consider = [&](const GridCell& g, const Vec3d& vein) {
    const Vec3d c = core::normalize_or_zero(centre_of(g, nav::kFineN));
    if (core::angle_between(vein, c) * nav::kPlanetUnits < 2.6) cells.insert(g);
  };
  constexpr int kReach = 4;
  for (const Vec3d& vein : veins->points) {
    const GridCell v = cell_of(vein, nav::kFineN);
    // Well inside a face the candidates are simply the 9 by 9 cells around the vein. The lower
    // bounds also keep the unsigned subtractions below from wrapping.
    if (v.i >= kReach && v.j >= kReach && v.i + kReach < nav::kFineN && v.j + kReach < nav::kFineN) {
      for (std::uint32_t j = v.j - kReach; j <= v.j + kReach; ++j)
        for (std::uint32_t i = v.i - kReach; i <= v.i + kReach; ++i) consider({i, j, v.face}, vein);
      continue;
    }
    // Near a face edge, index arithmetic would leave the face, so candidates come from directions
    // up to 3 units away along both axes, in steps of 0.3. Many fall in the same cell, which the
    // set absorbs.
    const core::TangentFrame f = core::tangent_frame(vein);
    for (int a = -10; a <= 10; ++a)
      for (int b = -10; b <= 10; ++b)
        consider(cell_of(vein + (0.3 * a * f.t1 + 0.3 * b * f.t2) / nav::kPlanetUnits, nav::kFineN), vein);
  }
  return cells;
}

// Sets a bit for each fine cell of one face that bears a tree; existing bits are not cleared, so
// words must arrive zeroed. The tile cache is local to the call, which keeps the face threads off
// each other's locks.
void grow_face(const nav::NavContext& nav, std::uint64_t seed, std::uint8_t face, std::span<std::uint64_t> words,
               const VeinCells& vein_cells) {
  const OldAtlas atlas(nav.atlas_dir);
  const std::uint64_t salt = tree_salt(seed);
  const core::RiverIndex* rivers = nav.rivers.get();
  for (std::uint32_t by = 0; by < nav::kFineN / 4; ++by) {
    for (std::uint32_t bx = 0; bx < nav::kFineN / 4; ++bx) {
      // A block of 4 by 4 cells lies within one atlas sample, so the centre of its first cell
      // speaks for all 16, and a barren or wet block is dropped after one probe.
      const Vec3d probe = *core::face_uv_to_dir(face, (4 * bx + 0.5) / nav::kFineN, (4 * by + 0.5) / nav::kFineN);
      const auto chance = tree_chance(old_sample_biome(atlas, probe));
      if (!chance || !dry(atlas, probe)) continue;
      for (std::uint32_t b = 0; b < 4; ++b) {
        for (std::uint32_t a = 0; a < 4; ++a) {
          const GridCell cell{4 * bx + a, 4 * by + b, face};
          // The hash draw comes first because it is cheap and rejects many cells before the
          // height, slope and river look-ups.
          if (tree_draw(nav::pack_cell(cell), salt) > *chance) continue;
          if (vein_cells.contains(cell)) continue;
          const Vec3d c = centre_of(cell, nav::kFineN);
          if (!dry(atlas, c) || old_atlas_slope(atlas, c) > 0.55) continue;
          if (rivers != nullptr && core::river_hit_at(*rivers, c, 0.5, core::kRiverScale, 0.0)) continue;
          nav::set_bit(words, nav::kFineN, cell.i, cell.j);
        }
      }
    }
  }
}

std::shared_ptr<const OldTreeIndex> old_build_trees(const nav::NavContext& nav, std::uint64_t seed) {
  const std::uint64_t b = core::atlas_cache_fingerprint(nav.atlas_dir);
  // The size is six faces of 0x400000 words of 8 bytes; 0x2000000 below is one face in bytes.
  if (auto cached = old_cache_load("tree_index", seed, b); cached && cached->size() == 6 * 0x400000 * 8) {
    auto index = std::make_shared<OldTreeIndex>();
    for (int f = 0; f < 6; ++f) std::memcpy(index->faces[f].data(), cached->data() + f * 0x2000000, 0x2000000);
    return index;
  }
  auto index = std::make_shared<OldTreeIndex>();
  // Computed once before the fan-out and then only read, so the six threads share it without a
  // lock.
  const VeinCells vein_cells = cells_near_veins(nav);
  for_each_face([&](std::uint8_t f) { grow_face(nav, seed, f, index->faces[f], vein_cells); });
  if (b != 0) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(6 * 0x2000000);
    for (const auto& f : index->faces) core::append_words(bytes, f);
    old_cache_store("tree_index", seed, b, bytes);
  }
  return index;
}

}  // namespace

std::uint64_t cell_id_atan(const Vec3d& d, std::uint32_t n) {
  const core::FaceUv f = core::dir_to_face_uv(core::normalize_or_zero(d));
  // A coordinate of exactly 1 would give index n, one past the grid, hence the clamp to n - 1.
  auto index = [n](double t) { return std::min(core::saturating_cast<std::uint32_t>(t * n), n - 1); };
  return core::pack_cell_id(f.face, index(f.u), index(f.v));
}

// Takes the one stored sample that sample_index picks, without interpolation.
std::optional<float> old_sample_height(const OldAtlas& atlas, const Vec3d& d) {
  const SampleIndex s = sample_index(d);
  {
    std::shared_lock shared(atlas.height_mutex);
    if (auto it = atlas.heights.find(s.key); it != atlas.heights.end()) {
      if (!it->second) return std::nullopt;
      return static_cast<float>(it->second->samples[s.index]);
    }
  }
  const auto t = lookup(atlas.dir, atlas.height_mutex, atlas.heights, core::AtlasLayer::Height, s.key,
                        core::decode_height_tile);
  if (!t) return std::nullopt;
  return static_cast<float>(t->samples[s.index]);
}

// Takes the larger height difference across the two tangent axes, each measured between points 2 *
// kStep apart, and divides it by a fixed run. If any of the four heights is missing the slope is
// 0, so a caller that tests an upper limit lets the cell pass.
float old_atlas_slope(const OldAtlas& atlas, const Vec3d& d) {
  constexpr double kStep = core::kHalfPi / 4096.0;
  const Vec3d n = core::normalize_or_zero(d);
  const core::TangentFrame tf = core::tangent_frame(n);
  auto pair_diff = [&](const Vec3d& t) -> std::optional<double> {
    const auto h1 = old_sample_height(atlas, core::normalize_or_zero(n + kStep * t));
    if (!h1) return std::nullopt;
    const auto h2 = old_sample_height(atlas, core::normalize_or_zero(n - kStep * t));
    if (!h2) return std::nullopt;
    return std::fabs(static_cast<double>(*h1) - static_cast<double>(*h2));
  };
  const auto a = pair_diff(tf.t1);
  const auto b = pair_diff(tf.t2);
  if (!a || !b) return 0.0f;
  return static_cast<float>(std::max(*a, *b) / 4886.49579980971);
}

// Walks each river at half a fine cell per step and marks the 3 by 3 neighbourhood of the point in
// the coarser grid. Ids are packed from fine indices divided by 8, so fine column 100 becomes 12;
// look-ups must use the same scale.
nav::CellSet old_river_proximity_cells(const core::RiverIndex& rivers) {
  nav::CellSet cells;
  constexpr double kDelta = nav::kHalfPi / nav::kRiverNearN;
  for (const auto& river : rivers.rivers) {
    walk_river(river, nav::kFineCellUnits / 2.0, [&](std::size_t, double, const Vec3d& p) {
      const core::TangentFrame f = core::tangent_frame(p);
      for (int da = -1; da <= 1; ++da) {
        for (int db = -1; db <= 1; ++db) {
          const Vec3d q = p + (static_cast<double>(da) * f.t1 + static_cast<double>(db) * f.t2) * kDelta;
          const GridCell fine = cell_of(q, nav::kFineN);
          cells.insert(nav::pack_cell({fine.i / 8, fine.j / 8, fine.face}));
        }
      }
    });
  }
  return cells;
}

// Works out the vein cells afresh on each call, whereas old_build_trees shares one set among its
// six faces.
void old_grow_tree_face(const nav::NavContext& nav, std::uint64_t seed, std::uint8_t face,
                        std::vector<std::uint64_t>& words) {
  grow_face(nav, seed, face, words, cells_near_veins(nav));
}

OldProducts old_nav_build(const nav::NavContext& nav, std::uint64_t seed) {
  const OldAtlas atlas(nav.atlas_dir);
  OldProducts out;
  // The fine bitmap must be finished first, since the coarse faces are derived from it.
  out.fine = old_build_fine(nav, atlas);
  auto coarse = std::make_shared<nav::CoarseGrid>();
  std::array<std::vector<std::uint64_t>, 6> faces;
  for_each_face([&](std::uint8_t f) {
    faces[f] = nav::derive_coarse_face(out.fine->face(f), nav::kFineN, nav::kCoarseBlock, nav::kCoarseThreshold);
  });
  coarse->faces = std::move(faces);
  out.coarse = std::move(coarse);
  out.trees = old_build_trees(nav, seed);
  return out;
}

}  // namespace quarn::bench::baseline
