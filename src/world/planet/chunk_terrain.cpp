/*
 * Builds the 65 x 65 vertex layers of a chunk from one tile of source samples. build_chunk_terrain
 * finds that tile, then passes a single ChunkTerrain through the stages, each reading layers that
 * earlier ones filled: sampling writes heights and the shore field, carving traces rivers over
 * that shore and lowers the heights, slopes are taken from the lowered heights, and colouring
 * reads the result. The jittered source coordinates travel beside the layers so that sampling and
 * colouring use the same positions. Nothing is kept between calls here except what the caller's
 * source tile cache holds.
 */
#include "world/planet/chunk_terrain.hpp"

#include <algorithm>
#include <cmath>

#include "world/rivers/river_queries.hpp"
#include "quarn/core/noise.hpp"
#include "quarn/core/tile_selection.hpp"

namespace quarn::plugins::planet {
namespace {

// Converts between game units, in which positions and the planet radius are held, and metres, in
// which heights, river widths and slopes are worked out.
constexpr double kMetresPerUnit = 500.0;

// The index of source sample (a, b), clamped to the tile.
std::size_t sample_index(double a, double b) {
  // Clamping comes before the cast, since converting a negative double to an unsigned type is
  // undefined. Samples lie row by row, 65 to a row, so (66, 2) reads the border sample 2 * 65 + 64
  // = 194. The cast drops fractions, so callers floor or round first.
  return static_cast<std::size_t>(std::clamp(b, 0.0, 64.0)) * 65 + static_cast<std::size_t>(std::clamp(a, 0.0, 64.0));
}

// Uses floor, not truncation, so negative input also lands in 0 .. 1: -0.25 gives 0.75.
float fract(float x) { return x - std::floor(x); }

// Depends on the corner's coordinates alone, so cells that share a corner get the same value
// there. The mixing term d must be formed before the three parts change, as it reads all of them.
float lattice_hash(float qx, float qy, float qz) {
  float ax = fract(qx * 0.1031f), ay = fract(qy * 0.1031f), az = fract(qz * 0.1031f);
  const float d = ax * (az + 31.32f) + ay * (ay + 31.32f) + az * (ax + 31.32f);
  ax += d;
  ay += d;
  az += d;
  return fract((ax + ay) * az);
}

// The curve passes through p1 at t = 0 and p2 at t = 1, while p0 and p3 only bend it. It can leave
// the range of its inputs: 0, 0, 0, 10 at t = 0.5 gives -0.625, which is why source_height checks
// the sign.
double catmull_rom(double p0, double p1, double p2, double p3, double t) {
  return 0.5 * (2.0 * p1 + (p2 - p0) * t + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * t * t +
                (3.0 * p1 - p0 - 3.0 * p2 + p3) * t * t * t);
}

struct PreparedRiver {
  std::vector<core::Vec3d> points;  // scaled by the planet radius
  std::vector<float> widths;
  // The largest width along the river, never under 4; carve_at sizes its search radius from it.
  float wmax = 4.0f;
};

// The rivers near the chunk, run on into the water at both ends, keeping only
// the segments that can come within `reach` of the tile.
std::vector<PreparedRiver> prepare_rivers(const rivers::ClientRiverIndex& index, const core::TileKey& key,
                                          const std::vector<float>& shore, double spacing_pu) {
  std::vector<PreparedRiver> out;
  const double step = std::max(spacing_pu, 0.05);
  for (std::uint32_t id : rivers::rivers_near_tile(index, key, 6.0)) {
    const rivers::RiverPath& r = index.rivers[id];
    std::vector<core::Vec3d> pts = r.points;
    // Widths must run parallel to the points, because carve_at interpolates between neighbours by
    // index. A river whose list does not match gets its single width at every point.
    std::vector<float> widths =
        r.widths.size() == r.points.size() ? r.widths : std::vector<float>(r.points.size(), r.width);
    if (pts.size() >= 2) {
      core::Vec3d tail_end = pts.back();
      auto tail = core::trace_tile_strip(shore, key, tail_end, pts[pts.size() - 2], step);
      // Both ends are traced before either strip is joined on, so pts[1] is still the river's own
      // second point.
      core::Vec3d head_end = pts.front();
      auto head = core::trace_tile_strip(shore, key, head_end, pts[1], step);
      if (tail) {
        const float w = widths.back();
        const auto n = static_cast<float>(tail->size());
        for (std::size_t k = 0; k < tail->size(); ++k) {
          pts.push_back((*tail)[k]);
          // The strip widens away from the river: its first point keeps the end width w, and with
          // four points the last one gets w * (1 + 1.8 * 3 / 4) = 2.35 w.
          widths.push_back(w * (1.0f + 1.8f * static_cast<float>(k) / n));
        }
      }
      if (head) {
        const float w = widths.front();
        const auto n = static_cast<float>(head->size());
        // The head strip is reversed so that its k = 0 point ends up next to the river's old first
        // point. Its widths are pushed in the same reversed order, which keeps them paired with
        // the points.
        std::vector<core::Vec3d> hp(head->rbegin(), head->rend());
        std::vector<float> hw;
        for (std::size_t k = head->size(); k-- > 0;) hw.push_back(w * (1.0f + 1.8f * static_cast<float>(k) / n));
        pts.insert(pts.begin(), hp.begin(), hp.end());
        widths.insert(widths.begin(), hw.begin(), hw.end());
      }
    }
    PreparedRiver p;
    for (float w : widths) p.wmax = std::max(p.wmax, w);
    // Scaling waits until the strips are joined, so traced and original points get the same factor
    // and carve_at can measure distances in game units.
    for (core::Vec3d& v : pts) v *= core::PLANET_RADIUS;
    p.points = std::move(pts);
    p.widths = std::move(widths);
    out.push_back(std::move(p));
  }
  return out;
}

struct Carve {
  float mask = 0.0f;
  float depth = 0.0f;
};

// Finds the nearest segment of each river and turns that distance into a depth and a mask. Rivers
// combine by maximum, not by sum, so a confluence is no deeper than its deeper river; mask and
// depth may come from different rivers.
Carve carve_at(const std::vector<PreparedRiver>& rivers, const core::Vec3d& p, double spacing_m, float river_scale) {
  Carve best;
  for (const PreparedRiver& r : rivers) {
    if (r.points.size() < 2) continue;
    const double outer_m = 1.05 * std::max(r.wmax * river_scale / 2.0, 0.8 * spacing_m);
    // The farthest distance at which the bank below can still be above zero at the river's widest
    // point, turned into game units, plus a margin of 2. As best_d starts here, segments farther
    // off never set `width`, and -1 then marks the river as out of reach.
    const double radius = (outer_m + std::max(outer_m, 2.0 * spacing_m)) / kMetresPerUnit + 2.0;
    double best_d = radius;
    double width = -1.0;
    for (std::size_t k = 0; k + 1 < r.points.size(); ++k) {
      const core::Vec3d& a = r.points[k];
      const core::Vec3d ab = r.points[k + 1] - a;
      // Clamping t keeps the nearest point on the segment instead of its endless line. The 1e-9
      // floor avoids dividing by zero where two successive points coincide.
      const double t = std::clamp(core::dot3(p - a, ab) / std::max(core::dot3(ab, ab), 1e-9), 0.0, 1.0);
      const double d = core::length3(p - (a + ab * t));
      if (d < best_d) {
        best_d = d;
        width = r.widths[k] + t * (r.widths[k + 1] - r.widths[k]);
      }
    }
    if (width < 0.0) continue;
    // A channel narrower than the grid would slip between vertices, so its half width is at least
    // 0.8 spacings: a 20 m river on a 50 m grid counts as 40 m to each side, not 10 m.
    const double half_m = std::max(width * river_scale / 2.0, 0.8 * spacing_m);
    const double dist_m = best_d * kMetresPerUnit;
    // Full strength out to 1.05 half widths, then a linear fall to zero over the same distance
    // again or two spacings, whichever is longer.
    const double bank =
        1.05 * half_m >= dist_m
            ? 1.0
            : 1.0 - std::clamp((dist_m - 1.05 * half_m) / std::max(1.05 * half_m, 2.0 * spacing_m), 0.0, 1.0);
    // Depth follows the unscaled width, so the river scale widens a channel without deepening it:
    // width 5 gives 20 m, 30 gives 60 m and 80 gives 120 m. The smoothstep of the bank rounds both
    // rims of the slope.
    const double depth = std::clamp(2.0 * width, 20.0, 120.0) * bank * bank * (3.0 - 2.0 * bank);
    const double mask = 1.0 - std::clamp((dist_m - half_m) / std::max(0.95 * half_m, 1.2 * spacing_m), 0.0, 1.0);
    best.mask = std::max(best.mask, static_cast<float>(mask));
    best.depth = std::max(best.depth, static_cast<float>(depth));
  }
  return best;
}

}  // namespace

// Blends the hashes of the eight corners of the point's cell along x, then y, then z. The
// smoothstep weights flatten out at the cell faces, so no crease shows between cells.
float lattice_noise(const std::array<float, 3>& p) {
  const float cx = std::floor(p[0]), cy = std::floor(p[1]), cz = std::floor(p[2]);
  const float fx = p[0] - cx, fy = p[1] - cy, fz = p[2] - cz;
  const float wx = fx * fx * (3.0f - 2.0f * fx), wy = fy * fy * (3.0f - 2.0f * fy), wz = fz * fz * (3.0f - 2.0f * fz);
  auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
  const float x00 = lerp(lattice_hash(cx, cy, cz), lattice_hash(cx + 1, cy, cz), wx);
  const float x10 = lerp(lattice_hash(cx, cy + 1, cz), lattice_hash(cx + 1, cy + 1, cz), wx);
  const float x01 = lerp(lattice_hash(cx, cy, cz + 1), lattice_hash(cx + 1, cy, cz + 1), wx);
  const float x11 = lerp(lattice_hash(cx, cy + 1, cz + 1), lattice_hash(cx + 1, cy + 1, cz + 1), wx);
  return lerp(lerp(x00, x10, wy), lerp(x01, x11, wy), wz);
}

// Interpolates four rows of four samples along x, then the four results along y. Beyond the tile's
// border the clamp repeats the border sample. On a whole coordinate the result is that sample
// itself.
double source_height(const SourceTile& tile, double cx, double cy) {
  auto H = [&](double a, double b) {
    return static_cast<double>(tile.heights[static_cast<std::size_t>(std::clamp(b, 0.0, 64.0)) * 65 +
                                            static_cast<std::size_t>(std::clamp(a, 0.0, 64.0))]);
  };
  const double x0 = std::floor(cx), y0 = std::floor(cy);
  const double fx = cx - x0, fy = cy - y0;
  double rows[4];
  for (int r = 0; r < 4; ++r) {
    const double yy = y0 - 1 + r;
    rows[r] = catmull_rom(H(x0 - 1, yy), H(x0, yy), H(x0 + 1, yy), H(x0 + 2, yy), fx);
  }
  const double bicubic = catmull_rom(rows[0], rows[1], rows[2], rows[3], fy);
  const double bilinear =
      (H(x0, y0) * (1 - fx) + H(x0 + 1, y0) * fx) * (1 - fy) + (H(x0, y0 + 1) * (1 - fx) + H(x0 + 1, y0 + 1) * fx) * fy;
  // Both values must agree on being below zero for the cubic to be used, which keeps the coastline
  // where the plain samples put it: a cubic -0.3 against a bilinear 0.2 yields 0.2.
  return (bicubic < 0.0) == (bilinear < 0.0) ? bicubic : bilinear;
}

// The source level must not exceed the chunk's, or the shift count is invalid. For a level 8 chunk
// with x = 13 read from level 6, s = 2: the source tile has x = 3, span is 16 and offset_x is (13
// - 12) * 16 = 16, so the chunk covers samples 16 to 32.
ChunkSource chunk_source_at(const core::TileKey& chunk, std::uint8_t source_level) {
  const unsigned s = static_cast<unsigned>(chunk.level - source_level);
  ChunkSource src;
  src.key = {chunk.x >> s, chunk.y >> s, chunk.face, source_level};
  src.span = std::ldexp(64.0, -static_cast<int>(s));
  src.offset_x = static_cast<double>(chunk.x - (src.key.x << s)) * src.span;
  src.offset_y = static_cast<double>(chunk.y - (src.key.y << s)) * src.span;
  return src;
}

ChunkScales chunk_scales(int level) {
  ChunkScales s;
  s.level = level;
  s.inv_tiles = std::ldexp(1.0, -level);
  s.spacing_pu = core::kHalfPi * s.inv_tiles * core::PLANET_RADIUS / 64.0;
  s.spacing_m = s.spacing_pu * kMetresPerUnit;
  // Makes noise coordinates name the same spot at every level: in the first tile, step 10 at level
  // 8 and step 20 at level 9 both give 20. Noise therefore stays in place when a tile is split.
  s.noise_scale = std::ldexp(1.0, 9 - level);
  return s;
}

std::optional<SourcedChunk> find_chunk_source(const core::TileKey& key, const TerrainSources& sources) {
  const int level = key.level & 31;
  SourcedChunk found;
  // Tries the finest permitted level first and stops at the first tile obtained; a level 8 chunk
  // tries 6, 5 and on down to 0. `at` is rewritten on every try, so it matches the tile that was
  // found.
  for (int s = std::min(level, 6); s >= 0 && !found.tile; --s) {
    found.at = chunk_source_at(key, static_cast<std::uint8_t>(s));
    found.tile = source_tile(*sources.cache, found.at.key, sources.load, sources.rivers);
  }
  if (!found.tile) return std::nullopt;
  return found;
}

std::array<double, 2> biome_jitter(std::uint8_t face, int level, double cx, double cy, double gx, double gy) {
  // The two branches meet at level 6, where 2^3 = 8. From there a full-strength shift is 2.2 / 8 =
  // 0.275 samples, so only vertices near the midpoint between samples change biome: 10.3 can round
  // to 11, while 10.1 stays at 10.
  const double jitter_div = level <= 6 ? std::ldexp(1.0, 9 - level) : 8.0;
  const double ju = core::value_noise(0x7e44a57a0, face, gx, gy, 14);
  const double jv = core::value_noise(0x7e44a57a3, face, gx, gy, 14);
  // The fade at the source tile's border leaves vertices there on their plain coordinates, so
  // jitter never carries a read past the tile.
  const double m = std::clamp(std::min({cx, 64.0 - cx, cy, 64.0 - cy}), 0.0, 1.0);
  return {cx + 2.2 * m * ju / jitter_div, cy + 2.2 * m * jv / jitter_div};
}

// The index of the chosen sample is returned too, so that the levelled height can be taken from
// the same sample as the class.
BiomePick pick_biome(const SourceTile& st, std::size_t jittered, std::size_t plain, double height) {
  if (st.classes[jittered] == kInlandWater && height >= 12.0 && st.classes[plain] != kInlandWater) {
    return {st.classes[plain], st.values[plain], plain};
  }
  return {st.classes[jittered], st.values[jittered], jittered};
}

double relief_noise(const SourceTile& st, int level, std::uint8_t face, double cx, double cy, double gx, double gy) {
  auto H = [&](double a, double b) { return static_cast<double>(st.heights[sample_index(a, b)]); };
  const double x0 = std::floor(cx), y0 = std::floor(cy);
  const double fx = cx - x0, fy = cy - y0;
  // The larger height difference across two samples, along x or y; it is not halved. Blending the
  // four surrounding nodes makes the amplitude vary smoothly between samples.
  auto node = [&](double a, double b) {
    return std::max(std::fabs(H(a + 1, b) - H(a - 1, b)), std::fabs(H(a, b + 1) - H(a, b - 1)));
  };
  const double rb = (node(x0, y0) * (1 - fx) + node(x0 + 1, y0) * fx) * (1 - fy) +
                    (node(x0, y0 + 1) * (1 - fx) + node(x0 + 1, y0 + 1) * fx) * fy;
  const double relief_cap = std::clamp(static_cast<double>(st.relief) * 0.05, 1.5, 45.0);
  // The cap is at least 1.5, so the clamp's bounds stay in order. With a tile relief of 400 the
  // cap is 20, and a local difference of 30 gives 12 m.
  const double amplitude = std::clamp(0.4 * rb, 1.0, relief_cap);
  // Two grid steps in lattice units; an octave finer than that could not be shown by the grid.
  // Level 7 gives 8 and takes the octaves of 64 and 16, level 8 gives 4 and takes all three.
  const double octave_k = 2.0 * std::ldexp(1.0, 9 - level);
  double noise = 0.0;
  if (octave_k <= 64.0) {
    noise = core::value_noise(0x7e44a0001, face, gx, gy, 64);
    if (octave_k <= 16.0) noise += 0.45 * core::value_noise(0x6e44a0001, face, gx, gy, 16);
    if (octave_k <= 4.0) noise += 0.18 * core::value_noise(0x5e44a0001, face, gx, gy, 4);
  }
  return noise * amplitude;
}

float shore_field(const SourceTile& st, double jx, double jy, const core::Vec3d& direction, double spacing_pu) {
  const double x1 = std::floor(jx), y1 = std::floor(jy);
  const double wx = std::clamp(jx - x1, 0.0, 1.0), wy = std::clamp(jy - y1, 0.0, 1.0);
  auto wet = [&](double a, double b) {
    const std::size_t k = sample_index(a, b);
    return is_water_sample(st.classes[k], st.heights[k]) ? 1.0 : 0.0;
  };
  // Maps the wet share 0 .. 1 to -1 .. 1: midway between four samples of which one is wet, the
  // share 0.25 gives -0.5.
  double s = 2.0 * ((wet(x1, y1) * (1 - wx) + wet(x1 + 1, y1) * wx) * (1 - wy) +
                    (wet(x1, y1 + 1) * (1 - wx) + wet(x1 + 1, y1 + 1) * wx) * wy) -
             1.0;
  // The two bounds are the noise cell sizes, 1 / 0.35 and 1 / 1.15 units. Noise is read at the
  // point in space, not in tile coordinates, so it runs on across tile and face borders. It can
  // push the field somewhat past -1 and +1.
  if (2.5 * spacing_pu < 2.857143) {
    const core::Vec3d p = direction * core::PLANET_RADIUS;
    const std::array<float, 3> pf{static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
    s += 0.85 * (lattice_noise({pf[0] * 0.35f, pf[1] * 0.35f, pf[2] * 0.35f}) - 0.5);
    if (2.5 * spacing_pu < 0.86956525) {
      s += 0.5 * (lattice_noise({pf[0] * 1.15f, pf[1] * 1.15f, pf[2] * 1.15f}) - 0.5);
    }
  }
  return static_cast<float>(s);
}

void sample_vertices(const core::TileKey& key, const ChunkScales& scales, const SourcedChunk& source, ChunkTerrain& t,
                     std::vector<std::array<double, 2>>& jitter) {
  const SourceTile& st = *source.tile;
  const ChunkSource& src = source.at;
  for (std::size_t j = 0; j < kGridEdge; ++j) {
    for (std::size_t i = 0; i < kGridEdge; ++i) {
      const std::size_t n = j * kGridEdge + i;
      const double cx = src.offset_x + (static_cast<double>(i) / 64.0) * src.span;
      const double cy = src.offset_y + (static_cast<double>(j) / 64.0) * src.span;
      // Vertex 64 of one chunk and vertex 0 of the next on the same face get equal u, and equal gx
      // below, so their shared edge has the same directions and noise.
      const double u = key.x * scales.inv_tiles + (static_cast<double>(i) / 64.0) * scales.inv_tiles;
      const double v = key.y * scales.inv_tiles + (static_cast<double>(j) / 64.0) * scales.inv_tiles;
      const core::Vec3d d = *core::face_uv_to_dir(key.face, u, v);
      t.directions[n] = d;
      const double gx = (static_cast<double>(i) + 64.0 * key.x) * scales.noise_scale;
      const double gy = (static_cast<double>(j) + 64.0 * key.y) * scales.noise_scale;

      double h = source_height(st, cx, cy);
      jitter[n] = biome_jitter(key.face, scales.level, cx, cy, gx, gy);
      const std::size_t up = sample_index(std::round(cx), std::round(cy));
      const BiomePick biome =
          pick_biome(st, sample_index(std::round(jitter[n][0]), std::round(jitter[n][1])), up, h);
      // Inland water gets no relief noise, so its surface stays as sampled. On classed land the
      // floor of 1 m stops the noise from sinking a vertex below sea level: 2 m with -5 m of noise
      // becomes 1 m.
      if (scales.level >= 7 && biome.klass != kInlandWater) {
        h += relief_noise(st, scales.level, key.face, cx, cy, gx, gy);
        if (biome.klass != kNoBiome) h = std::max(h, 1.0);
      }

      t.heights[n] = static_cast<float>(h);
      t.classes[n] = biome.klass;
      t.values[n] = biome.value;
      t.levelled_heights[n] = st.levelled_heights[biome.sample];
      // Read at the plain sample, not the jittered one. A water sample supplies its own levelled
      // height, at least sea level; elsewhere the tile's stored water level is used, which may be
      // infinite.
      t.water_levels[n] = is_water_sample(st.classes[up], st.heights[up]) ? std::max(st.levelled_heights[up], 0.0f)
                                                                          : st.water_levels[up];
      t.shore[n] = shore_field(st, jitter[n][0], jitter[n][1], d, scales.spacing_pu);
    }
  }
}

// Needs the heights, directions and shore field from sample_vertices, and must run before the
// slopes and colours that depend on the channels.
void carve_river_channels(ChunkTerrain& t, const core::TileKey& key, const rivers::ClientRiverIndex& index,
                          const ChunkScales& scales, float river_scale) {
  const std::vector<PreparedRiver> rivers = prepare_rivers(index, key, t.shore, scales.spacing_pu);
  if (rivers.empty()) return;
  for (std::size_t n = 0; n < kGridVertices; ++n) {
    const float h = t.heights[n];
    // Leaves the sea floor alone; the negated test also skips a height that is not a number.
    if (!(h >= 0.0f)) continue;
    const Carve c = carve_at(rivers, t.directions[n] * core::PLANET_RADIUS, scales.spacing_m, river_scale);
    if (!(c.depth > 0.0f)) continue;
    // Carving stops at 1 m so a river bed does not fall below sea level: 30 m with a depth of 50
    // becomes 1 m and records 29 m removed.
    const float carved = std::max(h - c.depth, 1.0f);
    t.carve[n] = std::max(h - carved, 0.0f);
    t.heights[n] = carved;
    t.river_mask[n] = std::max(t.river_mask[n], c.mask);
  }
}

std::vector<float> grid_slopes(const std::vector<float>& heights, double spacing_m) {
  std::vector<float> slopes(kGridVertices);
  auto hh = [&](std::size_t a, std::size_t b) { return heights[b * kGridEdge + a]; };
  for (std::size_t j = 0; j < kGridEdge; ++j) {
    for (std::size_t i = 0; i < kGridEdge; ++i) {
      const std::size_t il = i > 0 ? i - 1 : 0, ir = std::min<std::size_t>(i + 1, 64);
      const std::size_t jd = j > 0 ? j - 1 : 0, ju = std::min<std::size_t>(j + 1, 64);
      // An edge vertex has a neighbour on one side only: its difference spans one spacing.
      const double dx = std::fabs(hh(ir, j) - hh(il, j)) / (static_cast<double>(ir - il) * spacing_m);
      const double dy = std::fabs(hh(i, ju) - hh(i, jd)) / (static_cast<double>(ju - jd) * spacing_m);
      slopes[j * kGridEdge + i] = static_cast<float>(std::max(dx, dy));
    }
  }
  return slopes;
}

void cover_ground(ChunkTerrain& t, const SourceTile& st, const core::TileKey& key, const ChunkScales& scales,
                  const std::vector<std::array<double, 2>>& jitter) {
  // Passed on to the colouring for every vertex: chunks up to level 4 use a reduced factor.
  const float level_factor = scales.level <= 4 ? 0.35f : 1.0f;
  for (std::size_t j = 0; j < kGridEdge; ++j) {
    for (std::size_t i = 0; i < kGridEdge; ++i) {
      const std::size_t n = j * kGridEdge + i;
      VertexColorInput in;
      in.height = t.heights[n];
      in.slope = t.slopes[n];
      in.shore = t.shore[n];
      in.river_mask = t.river_mask[n];
      // Rounding can leave y just outside -1 .. 1, where asin would return NaN.
      in.latitude = std::asin(std::clamp(t.directions[n].y, -1.0, 1.0));
      in.face = key.face;
      in.gx = (static_cast<double>(i) + 64.0 * key.x) * scales.noise_scale;
      in.gy = (static_cast<double>(j) + 64.0 * key.y) * scales.noise_scale;
      in.jx = jitter[n][0];
      in.jy = jitter[n][1];
      in.level_factor = level_factor;
      const GroundCover g = vertex_ground_cover(st, in);
      t.colors[n] = g.color;
      t.grass[n] = g.grass;
      t.bare[n] = g.bare;
    }
  }
}

std::optional<ChunkTerrain> build_chunk_terrain(const core::TileKey& key, float river_scale,
                                                const TerrainSources& sources) {
  const std::optional<SourcedChunk> source = find_chunk_source(key, sources);
  if (!source) return std::nullopt;
  const ChunkScales scales = chunk_scales(key.level & 31);

  // The stages write by index, so the layers are sized up front; the slopes arrive as a whole
  // vector. River mask and carve start at zero because the carving stage is skipped below level 8
  // or without rivers.
  ChunkTerrain t;
  t.heights.resize(kGridVertices);
  t.classes.resize(kGridVertices);
  t.values.resize(kGridVertices);
  t.colors.resize(kGridVertices);
  t.grass.resize(kGridVertices);
  t.bare.resize(kGridVertices);
  t.river_mask.assign(kGridVertices, 0.0f);
  t.carve.assign(kGridVertices, 0.0f);
  t.levelled_heights.resize(kGridVertices);
  t.shore.resize(kGridVertices);
  t.water_levels.resize(kGridVertices);
  t.directions.resize(kGridVertices);
  std::vector<std::array<double, 2>> jitter(kGridVertices);

  sample_vertices(key, scales, *source, t, jitter);
  if (scales.level >= 8 && sources.rivers) carve_river_channels(t, key, *sources.rivers, scales, river_scale);
  // Taken after carving, so river banks count as slopes when the ground is coloured.
  t.slopes = grid_slopes(t.heights, scales.spacing_m);
  cover_ground(t, *source->tile, key, scales, jitter);
  return t;
}

}  // namespace quarn::plugins::planet
