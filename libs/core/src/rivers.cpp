/*
 * Reads, checks and writes river lists as compressed serialized data, and turns them into two
 * lookup forms. rasterize_river_list() marks cells on a 4096 grid, widened by the river's width,
 * and centre-line cells on a 512 grid for a rough nearness check. build_river_index() files each
 * centre-line segment under the 1024-grid buckets it passes, so river_hit_at() measures distances
 * to nearby segments only. Lists that come through parse_rivers() have bounded widths, angles and
 * stretch lengths, which also bounds the steps both builders take per stretch.
 */
#include "quarn/core/rivers.hpp"

#include <algorithm>
#include <cmath>

#include "quarn/core/asset_source.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/core/saturate.hpp"
#include "quarn/core/serial/codec.hpp"
#include "quarn/core/zstd_frame.hpp"

namespace quarn::core {
namespace {

// Angles along a face edge (a quarter turn) split evenly.
constexpr double kLevel12Cell = kHalfPi / 4096.0;
constexpr double kGrid512Cell = kHalfPi / 512.0;
constexpr double kBucketAngle = kHalfPi / 1024.0;
constexpr double kBucketMetres = kBucketAngle * PLANET_RADIUS;

// Gives at least one step, even for a zero angle, because callers divide by the result. An angle
// of 2.3 cells gives 3 steps.
std::uint64_t steps_for(double angle, double per_step) {
  return std::max<std::uint64_t>(saturating_cast<std::uint64_t>(std::ceil(angle / per_step)), 1);
}

// Interpolates along the chord and pushes the result back to the unit sphere, so equal steps in t
// are only roughly equal angles. Exactly opposite ends would cancel out halfway.
Vec3d lerp_dir(const Vec3d& a, const Vec3d& b, double t) { return normalize_or_zero((1.0 - t) * a + t * b); }


// Disc radius in level-12 cells for a width; one cell wider than the rounded
// half-width, never below 1 and never beyond kMaxRiverDiscCells.
int disc_cells(double width) {
  const double r = std::round(width / 500.0 * kRiverScale * 0.5 / 4.88649579980971) + 1.0;
  // Saturating comes first because a plain cast of a double beyond the range of int is undefined
  // behaviour.
  return std::clamp(saturating_cast<int>(r), 1, kMaxRiverDiscCells);
}

// A river may carry fewer widths than points; the points left over use its base width.
float width_at(const River& r, std::size_t i) { return i < r.widths.size() ? r.widths[i] : r.width; }

Status check_width(std::size_t river, float w) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
  if (!(w >= 0.0f && w <= kMaxRiverWidth))
    return Error::format("fiume {}: larghezza {} fuori dall'intervallo 0 … {}", river, w, kMaxRiverWidth);
  return {};
}

// The bounds of what a river can be (see rivers.hpp).
Status check_river(std::size_t n, const River& r) {
  if (auto st = check_width(n, r.width); !st) return st;
  for (const float w : r.widths)
    if (auto st = check_width(n, w); !st) return st;
  // The slack of one part in a million is for float rounding: a quarter turn stored as a float is
  // slightly larger than the same angle as a double.
  constexpr double kLatLimit = kHalfPi * (1.0 + 1e-6);
  constexpr double kLonLimit = 4.0 * kHalfPi * (1.0 + 1e-6);
  for (std::size_t k = 0; k < r.points.size(); ++k) {
    const auto [lat, lon] = r.points[k];
    if (!(std::fabs(lat) <= kLatLimit && std::fabs(lon) <= kLonLimit))
      return Error::format("fiume {}: punto {} ({}, {}) fuori dagli intervalli di latitudine e longitudine", n, k, lat, lon);
    if (k == 0) continue;
    // Great-circle distance in metres from the previous point. Rasterizing and indexing walk a
    // stretch in steps, so their work grows with this length.
    const double stretch = angle_between(lat_lon_to_dir(r.points[k - 1].first, r.points[k - 1].second),
                                         lat_lon_to_dir(lat, lon)) * PLANET_RADIUS;
    if (stretch > kMaxRiverStretch)
      return Error::format("fiume {}: {} m tra i punti {} e {}, oltre {}", n, stretch, k - 1, k, kMaxRiverStretch);
  }
  return {};
}

}  // namespace

// Latitude 0 and longitude 0 point along +z, a quarter turn of longitude leads to +x, and the
// north pole is +y.
Vec3d lat_lon_to_dir(float lat, float lon) {
  const double la = lat, lo = lon;
  return {std::cos(la) * std::sin(lo), std::sin(la), std::cos(la) * std::cos(lo)};
}

Result<std::vector<River>> parse_rivers(std::span<const std::uint8_t> file_bytes) {
  // The decompressed size may be kMaxRiversExpansion times the file size, with a floor of 1 MiB
  // for tiny files, and kMaxRiversBytes caps both.
  const std::size_t limit =
      std::min(kMaxRiversBytes, std::max<std::size_t>(std::size_t{1} << 20, file_bytes.size() * kMaxRiversExpansion));
  auto raw = zstd_decompress(file_bytes, limit);
  if (!raw) return std::move(raw).error();
  auto rivers = serial::decode<std::vector<River>>(*raw);
  if (!rivers) return rivers;
  // One river out of bounds refuses the whole list, with that river's number in the message.
  for (std::size_t n = 0; n < rivers->size(); ++n)
    if (auto st = check_river(n, (*rivers)[n]); !st) return std::move(st).error();
  return rivers;
}

Result<std::vector<River>> decode_rivers(const std::filesystem::path& path) {
  auto bytes = read_asset_bytes(path).context(fmt::format("read {}", path.string()));
  if (!bytes) return std::move(bytes).error();
  return parse_rivers(*bytes);
}

Result<std::vector<std::uint8_t>> encode_rivers(const std::vector<River>& rivers, int zstd_level) {
  auto body = serial::encode(rivers);
  if (!body) return std::move(body).error();
  return zstd_compress(*body, zstd_level);
}

RiverCells rasterize_river_list(std::span<const River> rivers) {
  RiverCells cells;
  for (const River& river : rivers) {
    // A base width that is not a finite number is treated as too narrow.
    if (!(river.width >= 4.0f) || !std::isfinite(river.width) || river.points.size() < 2) continue;
    for (std::size_t i = 0; i + 1 < river.points.size(); ++i) {
      const Vec3d a = lat_lon_to_dir(river.points[i].first, river.points[i].second);
      const Vec3d b = lat_lon_to_dir(river.points[i + 1].first, river.points[i + 1].second);
      // About one sample per fine cell along the centre line. Both ends are sampled too, since k
      // runs up to and including steps.
      const std::uint64_t steps = steps_for(angle_between(a, b), kLevel12Cell);
      const double w0 = width_at(river, i);
      const double w1 = width_at(river, i + 1);
      for (std::uint64_t k = 0; k <= steps; ++k) {
        const double t = static_cast<double>(k) / static_cast<double>(steps);
        const Vec3d p = lerp_dir(a, b, t);
        const int r = disc_cells((1.0 - t) * w0 + t * w1);
        cells.fine.insert(cell_id_at(p, 4096));
        const TangentFrame tf = tangent_frame(p);
        for (int di = -r; di <= r; ++di) {
          for (int dj = -r; dj <= r; ++dj) {
            // Keeps the offsets inside a round disc: r = 1 leaves the centre and its four direct
            // neighbours, r = 2 leaves 13 of 25.
            if (di * di + dj * dj > r * r) continue;
            const Vec3d off = static_cast<double>(di) * tf.t1 + static_cast<double>(dj) * tf.t2;
            cells.fine.insert(cell_id_at(normalize_or_zero(p + off * kLevel12Cell), 4096));
          }
        }
        // Only the centre line goes into the coarse set, without the river's width;
        // near_river_coarse() makes up for part of that by probing around the point.
        cells.coarse.insert(cell_id_at(p, 512));
      }
    }
  }
  return cells;
}

std::optional<RiverCells> rasterize_rivers(const std::filesystem::path& atlas_dir) {
  auto rivers = decode_rivers(atlas_dir / "rivers.riv");
  // The error is dropped, so a missing and a damaged file look the same to the caller.
  if (!rivers) return std::nullopt;
  return rasterize_river_list(*rivers);
}

bool is_river_cell(const RiverCells& cells, const Vec3d& d) { return cells.fine.contains(cell_id_at(d, 4096)); }

bool near_river_coarse(const RiverCells& cells, const Vec3d& d) {
  if (cells.coarse.empty()) return false;
  const Vec3d p = normalize_or_zero(d);
  if (cells.coarse.contains(cell_id_at(p, 512))) return true;
  // A point close to a river can lie just beside a marked cell, so four more probes are made, one
  // coarse cell away along the tangent axes.
  const TangentFrame tf = tangent_frame(p);
  constexpr int kOffsets[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (const auto& o : kOffsets) {
    const Vec3d off = static_cast<double>(o[0]) * tf.t1 + static_cast<double>(o[1]) * tf.t2;
    if (cells.coarse.contains(cell_id_at(normalize_or_zero(p + off * kGrid512Cell), 512))) return true;
  }
  return false;
}

RiverBucket river_bucket_of(const Vec3d& d) {
  const CellId id = cell_id_at(d, 1024);
  return {cell_face(id), cell_column(id), cell_row(id)};
}

RiverIndex build_river_index(std::span<const River> rivers) {
  RiverIndex index;
  index.rivers.reserve(rivers.size());
  for (std::size_t rn = 0; rn < rivers.size(); ++rn) {
    const River& src = rivers[rn];
    IndexedRiver out;
    out.width = src.width;
    for (std::size_t i = 0; i < src.points.size(); ++i) {
      const Vec3d p = lat_lon_to_dir(src.points[i].first, src.points[i].second);
      // Points within 0.2 m of the last kept one are dropped, which avoids segments of almost no
      // length; the negated test also drops a point whose distance is NaN. The width is skipped
      // along with its point, so points and widths stay parallel, and segment numbers count kept
      // points rather than source points.
      if (!out.points.empty() && !(length3(p - out.points.back()) * PLANET_RADIUS > 0.2)) continue;
      out.points.push_back(p);
      const float w = width_at(src, i);
      out.widths.push_back(w);
      const double half = static_cast<double>(w) / 500.0 * kRiverScale * 0.5;
      // river_scan_reach() derives its search range from this maximum, so a single infinite width
      // must not get in.
      if (std::isfinite(half)) index.max_half_width = std::max(index.max_half_width, half);
    }
    const auto river_no = static_cast<std::uint32_t>(rn);
    for (std::size_t s = 0; s + 1 < out.points.size(); ++s) {
      const Vec3d& a = out.points[s];
      const Vec3d& b = out.points[s + 1];
      const std::uint64_t steps = steps_for(angle_between(a, b), kBucketAngle);
      const std::pair<std::uint32_t, std::uint32_t> pair{river_no, static_cast<std::uint32_t>(s)};
      for (std::uint64_t k = 0; k <= steps; ++k) {
        const double t = static_cast<double>(k) / static_cast<double>(steps);
        auto& list = index.buckets[river_bucket_key(river_bucket_of(lerp_dir(a, b, t)))];
        // Several steps can fall into one bucket. Looking at the last entry is enough to avoid
        // duplicates, because during this loop no other segment is added.
        if (list.empty() || list.back() != pair) list.push_back(pair);
      }
    }
    // Pushed even when no segment is left, so that a river's position here stays equal to the
    // river_no stored in the buckets.
    index.rivers.push_back(std::move(out));
  }
  return index;
}

int river_scan_reach(const RiverIndex& index, double margin, double scale) {
  // The reach covers the widest river of the index, so a point deep inside a
  // wide river is found even when the centre line runs several buckets away.
  const double reach = std::min(index.max_half_width, kMaxRiverHalfWidth) * (scale / kRiverScale) + margin;
  return std::clamp(saturating_cast<int>(std::ceil(reach / kBucketMetres)), 1, kMaxRiverScanBuckets);
}

// Tells whether the point, projected onto the sphere, lies within margin of a river's bank. Each
// candidate segment is measured at its closest spot to the point, with the width interpolated
// between its two ends, and the first hit ends the search.
bool river_hit_at(const RiverIndex& index, const Vec3d& point, double margin, double scale, double min_half) {
  if (index.buckets.empty()) return false;
  const Vec3d q = normalize_or_zero(point) * PLANET_RADIUS;
  const RiverBucket at = river_bucket_of(point);
  const int n = river_scan_reach(index, margin, scale);
  std::vector<std::uint64_t> tested;
  for (int dv = -n; dv <= n; ++dv) {
    const std::int64_t row = static_cast<std::int64_t>(at.row) + dv;
    if (row < 0 || row > 1023) continue;
    for (int du = -n; du <= n; ++du) {
      const std::int64_t col = static_cast<std::int64_t>(at.column) + du;
      if (col < 0 || col > 1023) continue;
      const auto it = index.buckets.find(
          river_bucket_key({at.face, static_cast<std::uint32_t>(col), static_cast<std::uint32_t>(row)}));
      if (it == index.buckets.end()) continue;
      for (const auto& [rn, s] : it->second) {
        // A long segment sits in several buckets and is measured only once. The tag holds the
        // river in the upper half and the segment in the lower: river 2, segment 5 gives
        // 0x200000005.
        const std::uint64_t tag = (static_cast<std::uint64_t>(rn) << 32) | s;
        if (std::find(tested.begin(), tested.end(), tag) != tested.end()) continue;
        tested.push_back(tag);
        const IndexedRiver& river = index.rivers.at(rn);
        const Vec3d a0 = river.points.at(s) * PLANET_RADIUS;
        const Vec3d a1 = river.points.at(s + 1) * PLANET_RADIUS;
        const Vec3d d = a1 - a0;
        // The floor keeps the division defined for a segment of no length, and clamping t keeps
        // the closest spot between the two ends.
        const double l2 = std::max(dot3(d, d), 1e-9);
        const double t = std::clamp(dot3(q - a0, d) / l2, 0.0, 1.0);
        const double w0 = s < river.widths.size() ? river.widths[s] : river.width;
        const double w1 = s + 1 < river.widths.size() ? river.widths[s + 1] : w0;
        const double w = static_cast<float>(w0 + (w1 - w0) * t);
        const double half = w / 500.0 * scale * 0.5;
        // Spots narrower than min_half on either side do not count, however near the point is.
        if (half < min_half) continue;
        if (half + margin > length3(q - (a0 + t * d))) return true;
      }
    }
  }
  return false;
}

}  // namespace quarn::core
