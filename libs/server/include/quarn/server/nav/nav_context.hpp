#pragma once
// NavContext: the server's shared navigation data. Created empty at start and
// filled in the background (river proximity, vein points, then the fine
// bitmap, the coarse grid and the tree index), each product installed once
// when complete. Every member has its own guard; nothing locks the whole
// record. Lock order: the world lock may be held while these locks are taken,
// never the reverse. Readers clone a shared reference under a brief read lock
// and work without it, except the blocked-cell set, which a path search holds
// for its whole run (see WalkView).

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quarn/core/cube.hpp"
#include "quarn/core/vec.hpp"
#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/server/nav/grid.hpp"
#include "quarn/server/nav/rw_lock.hpp"

namespace quarn::core {
struct Atlas;
struct BiomeTile;
struct RiverIndex;
class TreeIndex;
}  // namespace quarn::core

namespace quarn::server::nav {

// Fast unkeyed hash for packed cell ids (probed for every cell a search touches).
struct CellIdHash {
  std::size_t operator()(std::uint64_t x) const noexcept {
    x ^= x >> 31;
    x *= 0x9E3779B97F4A7C15ULL;
    return static_cast<std::size_t>(x ^ (x >> 32));
  }
};
using CellSet = std::unordered_set<std::uint64_t, CellIdHash>;

// A value published once; later attempts keep the first value. Readers test
// it without blocking.
template <typename T>
class WriteOnce {
 public:
  // True when this call published the value.
  bool set(T value) {
    std::lock_guard lock(m_);
    if (ptr_.load(std::memory_order_relaxed) != nullptr) return false;
    value_ = std::make_shared<const T>(std::move(value));
    ptr_.store(value_.get(), std::memory_order_release);
    return true;
  }
  // The value once set, else nullptr; stays valid as long as the cell lives.
  const T* get() const { return ptr_.load(std::memory_order_acquire); }
  bool is_set() const { return get() != nullptr; }

 private:
  std::mutex m_;
  std::shared_ptr<const T> value_;
  std::atomic<const T*> ptr_{nullptr};
};

// A product slot behind a reader-writer lock: empty until installed once.
template <typename T>
class SharedSlot {
 public:
  std::shared_ptr<const T> get() const {
    std::shared_lock lock(lock_);
    return value_;
  }
  bool ready() const {
    std::shared_lock lock(lock_);
    return value_ != nullptr;
  }
  void install(std::shared_ptr<const T> v) {
    std::unique_lock lock(lock_);
    value_ = std::move(v);
  }
  RwLock& lock() const { return lock_; }
  // For callers that hold lock() themselves.
  const std::shared_ptr<const T>& get_unlocked() const { return value_; }

 private:
  mutable RwLock lock_;
  std::shared_ptr<const T> value_;
};

// Points (vein positions) filed by their cell of the 626-per-face-edge grid.
struct PointGrid {
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>, CellIdHash> cells;
  std::vector<core::Vec3d> points;
};
// Packed 626-grid cell of a point.
std::uint64_t point_grid_cell(const core::Vec3d& p);
PointGrid make_point_grid(std::vector<core::Vec3d> points);

// Cells covered by buildings. Footprints of neighbouring buildings may share
// cells, so every cell counts the blocks laid on it: a cell is blocked while
// its count is above zero. Counts may dip below zero when a building's cells
// are unblocked before its own block lands (a demolition racing the
// placement), so the two calls commute.
//
// The walkable regions (regions.hpp) are kept per tile of 512 x 512 fine
// cells; the set records, per tile, the version at which a cell of it last
// entered or left `ids`, so that they rebuild only the tiles that changed.
inline constexpr std::uint32_t kRegionTileN = 512;                       // fine cells per tile edge
inline constexpr std::uint32_t kRegionTilesPerEdge = kFineN / kRegionTileN;  // 32
inline constexpr std::size_t kRegionTiles = std::size_t{kFaces} * kRegionTilesPerEdge * kRegionTilesPerEdge;
inline constexpr std::size_t region_tile_of(const GridCell& fine) {
  return (std::size_t{fine.face} * kRegionTilesPerEdge + fine.j / kRegionTileN) * kRegionTilesPerEdge +
         fine.i / kRegionTileN;
}

struct BlockedCells {
  mutable RwLock lock;
  CellSet ids;  // the cells whose count is above zero
  std::unordered_map<std::uint64_t, std::int32_t, CellIdHash> counts;
  std::uint64_t version = 0;  // advances with every change (under the write lock)
  // The cells of `ids` as row masks (bit x of row y) per coarse cell
  // (32 x 32 fine cells, packed id) that holds any.
  std::unordered_map<std::uint64_t, std::array<std::uint32_t, 32>, CellIdHash> rows;
  // Per region tile, the version of its last change (0: never changed).
  std::vector<std::uint64_t> tile_changed = std::vector<std::uint64_t>(kRegionTiles, 0);
};

struct FineRegions;
// The connected regions of the walkable cells, rebuilt on demand (regions.hpp).
struct RegionSlot {
  std::mutex mutex;
  std::shared_ptr<const FineRegions> current;
};

struct NavContext {
  std::filesystem::path atlas_dir;
  std::shared_ptr<core::Atlas> atlas;
  // Per building kind, from the composite models under the assets root;
  // immutable after start.
  protocol::balance::FootprintTable building_composites;
  protocol::balance::WorkSpotTable building_composite_refs;
  WriteOnce<CellSet> river_near;  // 2048-grid cells near a river
  WriteOnce<core::RiverIndex> rivers;
  WriteOnce<PointGrid> vein_points;
  SharedSlot<FineBitmap> fine;
  SharedSlot<core::TreeIndex> tree_index;
  SharedSlot<CoarseGrid> coarse;
  BlockedCells blocked;
  mutable RegionSlot regions;
  std::atomic<std::uint64_t> coarse_walkable{0};
  std::atomic<std::uint8_t> fine_faces_done{0};
};

}  // namespace quarn::server::nav
