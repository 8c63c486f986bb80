#pragma once
// The rivers file "rivers.riv" (one zstd frame: a counted list of River
// records in the compact binary codec) and the two structures derived from it:
// RiverCells, the rivers rasterised into cube-sphere cells for vein
// generation, and RiverIndex, polylines bucketed on a 1024-per-edge grid for
// point tests ("is this on a river?"). Both are immutable once built and may
// be shared between threads without locks.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quarn/core/result.hpp"
#include "quarn/core/vec.hpp"

namespace quarn::core {

// Half-width in metres of a width value at a river scale: w / 500 * scale * 0.5.
inline constexpr double kRiverScale = 40.0;
// Largest rivers file accepted once decompressed, and how many times its
// compressed size it may expand (at least to 1 MiB): river records are mostly
// coordinates, which barely compress, while one record repeated compresses
// into nothing and would cost as much as a real river each time.
inline constexpr std::size_t kMaxRiversBytes = 256u << 20;
inline constexpr std::size_t kMaxRiversExpansion = 64;
// What a river can be: at most 2000 width units (160 m across, a half-width of
// 80 m at scale 40), and at most 5 km between two consecutive points. A file
// with a width outside 0 ... 2000 or not finite, a point off the sphere's
// latitude and longitude ranges or a longer stretch is refused, so that every
// reader's work stays proportional to the rivers it holds.
inline constexpr float kMaxRiverWidth = 2000.0f;
inline constexpr double kMaxRiverHalfWidth = 80.0;
inline constexpr double kMaxRiverStretch = 5000.0;
// Widest disc rasterised around a river sample, in level-12 cells: the one of
// the widest river (round(80 / 4.886) + 1).
inline constexpr int kMaxRiverDiscCells = 17;
// Widest bucket ring scanned by a point test (about 1.25 km, for large margins).
inline constexpr int kMaxRiverScanBuckets = 64;

struct River {
  std::uint8_t order = 0;
  float width = 0.0f;                             // base width, in width units
  std::vector<std::pair<float, float>> points;    // (latitude, longitude), radians
  std::vector<float> profile;                     // per point, for the renderer
  std::vector<float> widths;                      // per point; missing entries take `width`
  bool flag = false;                              // renderer only
  std::vector<float> marks;                       // renderer only, ascending

  template <typename Ar>
  void serialize(Ar& ar) {
    ar(order, width, points, profile, widths, flag, marks);
  }
  bool operator==(const River&) const = default;
};

// (cos lat sin lon, sin lat, cos lat cos lon) in double precision.
Vec3d lat_lon_to_dir(float lat, float lon);

// Read through the asset reader; "read {path}" on a read failure. A file
// outside the bounds above is refused with the river and the value at fault.
Result<std::vector<River>> decode_rivers(const std::filesystem::path& path);
Result<std::vector<River>> parse_rivers(std::span<const std::uint8_t> file_bytes);
Result<std::vector<std::uint8_t>> encode_rivers(const std::vector<River>& rivers, int zstd_level = 19);

struct RiverCells {
  std::unordered_set<std::uint64_t> fine;    // level-12 cells (4096 per edge) touched by a river
  std::unordered_set<std::uint64_t> coarse;  // 512-per-edge cells holding a centre-line sample
};

// Reads atlas_dir / "rivers.riv"; nullopt when it cannot be read or decoded.
std::optional<RiverCells> rasterize_rivers(const std::filesystem::path& atlas_dir);
RiverCells rasterize_river_list(std::span<const River> rivers);
bool is_river_cell(const RiverCells& cells, const Vec3d& d);
bool near_river_coarse(const RiverCells& cells, const Vec3d& d);

struct IndexedRiver {
  std::vector<Vec3d> points;  // unit vectors, near-duplicates dropped
  std::vector<float> widths;  // aligned with points
  float width = 0.0f;
};

struct RiverBucket {
  std::uint8_t face = 0;
  std::uint32_t column = 0;
  std::uint32_t row = 0;
  bool operator==(const RiverBucket&) const = default;
};

struct RiverIndex {
  std::vector<IndexedRiver> rivers;
  // Packed (face, column, row) at 1024 per edge -> (river, segment) pairs.
  std::unordered_map<std::uint64_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>> buckets;
  double max_half_width = 0.0;  // metres at scale 40, over finite widths
};

RiverBucket river_bucket_of(const Vec3d& d);
// Key of a bucket in RiverIndex::buckets.
inline std::uint64_t river_bucket_key(const RiverBucket& b) {
  return (std::uint64_t{b.face} << 48) | (std::uint64_t{b.column} << 24) | b.row;
}
// How many buckets a point test with this margin and scale scans on each side
// of the point's own bucket (never past the face's edges): a point whose
// buckets that close are all empty is on no river.
int river_scan_reach(const RiverIndex& index, double margin, double scale);
RiverIndex build_river_index(std::span<const River> rivers);
// True when the point lies within half-width + margin of a segment whose
// half-width is at least min_half.
bool river_hit_at(const RiverIndex& index, const Vec3d& point, double margin, double scale, double min_half);

}  // namespace quarn::core
