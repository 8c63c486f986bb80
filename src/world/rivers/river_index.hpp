#pragma once
// The client's river index: the rivers of "rivers.riv" as unit-vector
// polylines, bucketed 32 x 32 per cube face so that every river query of the
// client (ribbons, carving, the river test, trees, the ghost, the sound probe)
// looks only at the rivers near a point. Immutable once built; shared by
// counted reference between the frame and the chunk build tasks.
//
// RiverIndexCell holds the one index of a run: the first get() loads it (other
// callers wait for that load), every later call returns at once; a failed load
// is final. try_get() never waits, so code on the frame can ask without
// stalling while a worker warms the cell.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "quarn/core/cube.hpp"
#include "quarn/core/result.hpp"
#include "quarn/core/rivers.hpp"

namespace quarn::plugins::rivers {

inline constexpr std::uint32_t kBucketsPerEdge = 32;

struct RiverPath {
  std::vector<core::Vec3d> points;  // unit vectors
  std::vector<float> along;         // per point, the file's value / 500
  std::vector<float> widths;        // per point, metres
  std::vector<float> marks;         // the file's values / 500
  float width = 0.0f;               // nominal width, metres
  std::uint8_t end_flag = 0;
  std::uint8_t order = 0;
};

struct BucketKey {
  std::uint8_t face = 0;
  std::uint32_t i = 0;
  std::uint32_t j = 0;
  bool operator==(const BucketKey&) const = default;
};

struct BucketKeyHash {
  std::size_t operator()(const BucketKey& k) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{k.face} << 48) | (std::uint64_t{k.i} << 24) | k.j);
  }
};

struct ClientRiverIndex {
  std::vector<RiverPath> rivers;  // a river's id is its position here
  // Strictly ascending ids of the rivers with a kept point in each bucket.
  std::unordered_map<BucketKey, std::vector<std::uint32_t>, BucketKeyHash> buckets;
};

// Bucket coordinate of a face coordinate: min(floor(32 t), 31), negatives 0.
std::uint32_t bucket_coord(double t);

ClientRiverIndex build_client_river_index(std::span<const core::River> rivers);

// Reads atlas_dir / "rivers.riv" and indexes it, printing the "[fiumi]" line
// of the outcome on standard error.
std::shared_ptr<const ClientRiverIndex> load_client_river_index(const std::filesystem::path& atlas_dir);

class RiverIndexCell {
 public:
  explicit RiverIndexCell(std::filesystem::path atlas_dir) : dir_(std::move(atlas_dir)) {}
  // A cell that already holds an index (or, with null, a failed load).
  explicit RiverIndexCell(std::shared_ptr<const ClientRiverIndex> loaded);
  RiverIndexCell(const RiverIndexCell&) = delete;
  RiverIndexCell& operator=(const RiverIndexCell&) = delete;

  // The index, loading it on the first call; null when the load failed.
  std::shared_ptr<const ClientRiverIndex> get();
  // nullopt while no load has finished; then as get().
  std::optional<std::shared_ptr<const ClientRiverIndex>> try_get() const;

 private:
  std::filesystem::path dir_;
  std::once_flag once_;
  std::shared_ptr<const ClientRiverIndex> index_;
  std::atomic<bool> done_{false};
};

}  // namespace quarn::plugins::rivers
