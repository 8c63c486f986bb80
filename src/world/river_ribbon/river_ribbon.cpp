/*
 * Builds the river triangles of one chunk. build_river_ribbons resamples each river, runs it on
 * past its ends on fine chunks, smooths the terrain heights, makes a cross-section per point and
 * joins neighbouring sections into quads, then adds caps. Points, heights and sections are
 * parallel arrays, so the ends must be extended before the other two are computed. Level 8
 * separates coarse from fine treatment throughout, and a section without a height or a direction
 * leaves a gap instead of failing.
 */
#include "world/river_ribbon/river_ribbon.hpp"

#include <algorithm>
#include <cmath>

#include "quarn/core/saturate.hpp"
#include "quarn/core/terrain_heights.hpp"

namespace quarn::plugins::river_ribbon {
namespace {

// Lengths are in planet units and derive mostly from the size of a grid square, so ribbons scale
// with the chunk's detail. The u and v bounds are face coordinates.
struct ChunkConstants {
  int level = 0;
  double cell = 0.0;
  double step = 0.0;
  double thin = 0.0;
  double sink = 0.0;
  double lift_scale = 0.0;
  double width_factor = 1.0;
  double min_half = 0.0;  // 0 below level 8
  double k = 0.0;         // planet units per metre
  double u_lo = 0.0, u_hi = 0.0, v_lo = 0.0, v_hi = 0.0;
};

ChunkConstants constants_of(const RibbonInput& in) {
  ChunkConstants c;
  c.level = in.tile.level & 31;
  const double size = std::ldexp(1.0, -c.level);
  c.cell = core::kHalfPi * size * core::PLANET_RADIUS / 64.0;
  c.step = std::max(c.cell, 0.05);
  // Coarse chunks leave out rivers whose half-width is below this.
  c.thin = 0.12 * c.cell;
  c.sink = std::clamp(0.05 * c.cell, 0.03, 0.15);
  c.lift_scale = std::clamp(c.cell, 0.5, 3.0);
  // The widening is also written to uv0 as plus or minus F, so across the strip a value of 1 marks
  // the half-width before widening.
  c.width_factor = c.level >= 8 ? 1.75 : 1.0;
  c.min_half = c.level >= 8 ? 0.8 * c.cell : 0.0;
  c.k = in.exaggeration / 500.0;
  // One grid square of overlap on each side, so ribbons run slightly past the chunk's border.
  const double margin = size / 64.0;
  c.u_lo = in.tile.x * size - margin;
  c.u_hi = in.tile.x * size + size + margin;
  c.v_lo = in.tile.y * size - margin;
  c.v_hi = in.tile.y * size + size + margin;
  return c;
}

// Also false when the point does not project onto this face.
bool inside_window(const ChunkConstants& c, std::uint8_t face, const core::Vec3d& p) {
  const auto uv = core::project_to_face(face, p);
  return uv && c.u_lo <= uv->u && uv->u < c.u_hi && c.v_lo <= uv->v && uv->v < c.v_hi;
}

float smooth01(double x) {
  const double t = std::clamp(x, 0.0, 1.0);
  return static_cast<float>(t * t * (3.0 - 2.0 * t));
}

double fract(double x) { return x - std::floor(x); }

// Cross-section at one point. `half` already includes the point's factor and the chunk's widening;
// the other values mean nothing unless `valid` is set.
struct Section {
  double half = 0.0;
  core::Vec3d left{0.0}, right{0.0}, tangent{0.0};
  float shore = 0.0f;
  float offset = 0.0f;
  float a = 0.0f;
  float weight = 0.0f;
  bool valid = false;
};

// The feature weight of every point: near the river's end (when it has one)
// positive, near a mark negative.
void feature_weights(std::vector<RibbonPoint>& pts, const rivers::RiverPath& r, const ChunkConstants& c,
                     double river_scale) {
  if (r.end_flag != 1 && r.marks.empty()) return;
  const double a_end = pts.back().a;
  for (RibbonPoint& p : pts) {
    const double h = std::max(ribbon_half_width(p.b, river_scale), c.min_half);
    // At least two steps long, so the fade covers more than one point even on narrow rivers.
    const double reach = std::max(4.0 * h, 2.0 * c.step);
    // The along value falls towards the river's end, so with a reach of 8 a point 2 units before
    // the end gets 0.75.
    const double e = r.end_flag == 1 ? std::clamp(1.0 - (p.a - a_end) / reach, 0.0, 1.0) : 0.0;
    double m = 0.0;
    if (!r.marks.empty()) {
      // The search needs the marks in ascending order. Only the neighbours on either side can be
      // nearest, so two checks replace a scan of all marks.
      const auto hi = std::lower_bound(r.marks.begin(), r.marks.end(), static_cast<float>(p.a));
      auto weigh = [&](float mark) { m = std::max(m, std::clamp(1.0 - std::fabs(mark - p.a) / reach, 0.0, 1.0)); };
      if (hi != r.marks.end()) weigh(*hi);
      if (hi != r.marks.begin()) weigh(*(hi - 1));
    }
    // The sign tells the two kinds apart in one channel; on a tie the end wins.
    p.weight = e >= m ? e : -m;
  }
}

// Runs the ribbon on into the water beyond both ends (fine chunks only).
void extend_ends(std::vector<RibbonPoint>& pts, const RibbonInput& in, const ChunkConstants& c) {
  // The direction of each run comes from an end point and its neighbour, so two points are needed.
  if (pts.size() < 2) return;
  const double gap = 1.5 * c.step;
  core::Vec3d tail_end = pts.back().direction;
  auto tail = core::trace_tile_strip(in.shore, in.tile, tail_end, pts[pts.size() - 2].direction, c.step);
  core::Vec3d head_end = pts.front().direction;
  auto head = core::trace_tile_strip(in.shore, in.tile, head_end, pts[1].direction, c.step);
  if (tail && !tail->empty()) {
    // A copy, since push_back may reallocate and leave a reference dangling.
    const RibbonPoint last = pts.back();
    const auto q_count = static_cast<double>(tail->size());
    for (std::size_t q = 0; q < tail->size(); ++q) {
      const double k = static_cast<double>(q + 1) * gap;
      // The run widens as it goes: three points get factors 1.0, 1.6 and 2.2. Along values keep
      // falling, and the feature weight stays 0 because weights were assigned before the
      // extension.
      pts.push_back(
          {(*tail)[q], last.s + k, last.a - k, last.b, 1.0 + 1.8 * static_cast<double>(q) / q_count, 0.0, false});
    }
    pts.back().segment_end = true;
  }
  if (head && !head->empty()) {
    const RibbonPoint first = pts.front();
    const auto q_count = static_cast<double>(head->size());
    std::vector<RibbonPoint> before;
    // Walks backwards so the outermost point comes first and the list stays in river order when
    // put in front.
    for (std::size_t q = head->size(); q-- > 0;) {
      const double k = static_cast<double>(q + 1) * gap;
      // The outermost point, pushed first, ends its segment.
      before.push_back({(*head)[q], first.s - k, first.a + k, first.b, 1.0 + 1.8 * static_cast<double>(q) / q_count,
                        0.0, q + 1 == head->size()});
    }
    pts.insert(pts.begin(), before.begin(), before.end());
  }
}

// Smooths the heights twice with their neighbours, then takes the maximum with the raw samples so
// smoothing never puts a point below the ground it was sampled on. Heights 0, 9, 0 smooth to 3, 3,
// 3 and end as 3, 9, 3. Points without a sample stay empty.
std::vector<std::optional<double>> point_heights(const std::vector<RibbonPoint>& pts, const RibbonInput& in, double k) {
  std::vector<std::optional<double>> raw(pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (auto h = core::sample_tile_height(in.heights, in.tile, pts[i].direction)) raw[i] = *h * k;
  }
  std::vector<std::optional<double>> h = raw;
  for (int pass = 0; pass < 2; ++pass) {
    // Each pass reads a copy, otherwise a point would mix already smoothed and old neighbours.
    const std::vector<std::optional<double>> prev = h;
    const std::size_t n = prev.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (!prev[i]) continue;
      const double own = *prev[i];
      const double l = i > 0 && prev[i - 1] ? *prev[i - 1] : own;
      const double r = i + 1 < n && prev[i + 1] ? *prev[i + 1] : own;
      if (n == 1) {
        h[i] = own;
      } else if (i == 0) {
        h[i] = (2.0 * own + r) / 3.0;
      } else if (i + 1 == n) {
        h[i] = (l + 2.0 * own) / 3.0;
      } else {
        h[i] = (l + own + r) / 3.0;
      }
    }
  }
  for (std::size_t i = 0; i < h.size(); ++i) {
    if (h[i] && raw[i]) h[i] = std::max(*h[i], *raw[i]);
  }
  return h;
}

std::vector<Section> sections_of(const std::vector<RibbonPoint>& pts, const std::vector<std::optional<double>>& heights,
                                 const RibbonInput& in, const ChunkConstants& c, double lift) {
  std::vector<Section> out(pts.size());
  core::Vec3d last_side(0.0);
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const core::Vec3d& p = pts[i].direction;
    const core::Vec3d back = i > 0 ? p - pts[i - 1].direction : core::Vec3d(0.0);
    const core::Vec3d fwd = i + 1 < pts.size() ? pts[i + 1].direction - p : core::Vec3d(0.0);
    // The sum is the next point minus the previous one, so the direction at a bend is averaged; an
    // end uses its single neighbour.
    const core::Vec3d tangent = core::normalize_or_zero(back + fwd);
    core::Vec3d side = core::normalize_or_zero(core::cross3(p, tangent));
    // Coinciding points give no direction, so the last good side is reused. Before any good one
    // exists it is zero and the section stays invalid.
    if (core::dot3(side, side) < 0.5) {
      side = last_side;
    } else {
      last_side = side;
    }
    Section& s = out[i];
    const auto shore = core::sample_tile_height(in.shore, in.tile, p);
    // Rises from 0 at a shore value of -0.05 to 1 at 0.55; 0.25 gives one half. A missing sample
    // counts as 0.
    const float shore_weight = shore ? smooth01((*shore + 0.05) / 0.6) : 0.0f;
    float offset = 0.5f;
    if (c.level >= 8) {
      const auto carve = core::sample_tile_height(in.carve, in.tile, p);
      // Follows the carved depth in planet units but never drops below 0.15, which is what an
      // uncarved bed gets.
      offset = static_cast<float>(std::max(0.55 * c.k * (carve ? *carve : 0.0f), 0.15));
    }
    if (!heights[i] || core::dot3(side, side) <= 0.5) continue;
    s.valid = true;
    s.half = std::max(ribbon_half_width(pts[i].b, in.river_scale), c.min_half) * pts[i].factor * c.width_factor;
    const double radius = core::PLANET_RADIUS + *heights[i] + (c.level < 8 ? 0.35 : offset) + lift;
    s.left = p * radius - side * s.half;
    s.right = p * radius + side * s.half;
    s.tangent = tangent;
    s.shore = shore_weight;
    s.offset = offset;
    s.a = static_cast<float>(pts[i].a);
    s.weight = static_cast<float>(pts[i].weight);
  }
  return out;
}

core::Vec3f f32(const core::Vec3d& v) { return core::Vec3f(v); }

}  // namespace

std::array<float, 2> octahedral(const core::Vec3d& t) {
  const double l1 = std::fabs(t.x) + std::fabs(t.y) + std::fabs(t.z);
  const double tx = l1 > 0.0 ? t.x / l1 : 0.0;
  const double ty = l1 > 0.0 ? t.y / l1 : 0.0;
  if (t.z < 0.0) {
    // Zero must count as positive: with a sign of 0, straight down would collapse onto the value
    // for straight up.
    auto sign = [](double x) { return x < 0.0 ? -1.0 : 1.0; };
    return {static_cast<float>((1.0 - std::fabs(ty)) * sign(tx)), static_cast<float>((1.0 - std::fabs(tx)) * sign(ty))};
  }
  return {static_cast<float>(tx), static_cast<float>(ty)};
}

std::vector<RibbonPoint> resample_river(const rivers::RiverPath& r, const RibbonInput& in) {
  const ChunkConstants c = constants_of(in);
  std::vector<RibbonPoint> pts;
  if (r.points.empty()) return pts;
  // A short or missing array falls back to 0 here and to the river's overall width below.
  auto along = [&](std::size_t k) { return k < r.along.size() ? static_cast<double>(r.along[k]) : 0.0; };
  auto width = [&](std::size_t k) { return k < r.widths.size() ? static_cast<double>(r.widths[k]) : r.width; };
  pts.push_back({r.points[0], 0.0, along(0), width(0), 1.0, 0.0, true});
  double s = 0.0;
  for (std::size_t k = 0; k + 1 < r.points.size(); ++k) {
    // The lower bound lets coinciding points still produce one piece.
    const double len = std::max(core::length3(r.points[k + 1] - r.points[k]) * core::PLANET_RADIUS, 1e-6);
    // A segment 9.2 steps long gets 10 pieces and one of 100 steps gets 24. Saturating before the
    // clamp keeps a huge ratio from overflowing int.
    const int n = std::clamp(core::saturating_cast<int>(std::ceil(len / c.step)), 1, 24);
    for (int j = 1; j <= n; ++j) {
      const double t = static_cast<double>(j) / n;
      pts.push_back({core::normalize_or_zero(r.points[k] * (1.0 - t) + r.points[k + 1] * t), s + t * len,
                     along(k) + t * (along(k + 1) - along(k)), width(k) + t * (width(k + 1) - width(k)), 1.0, 0.0,
                     j == n});
    }
    s += len;
  }
  // Comes last because the weights are measured from the final point's along value.
  feature_weights(pts, r, c, in.river_scale);
  return pts;
}

std::optional<core::ChunkGeometry> build_river_ribbons(const rivers::ClientRiverIndex& index,
                                                       std::span<const std::uint32_t> ids, const RibbonInput& in) {
  const ChunkConstants c = constants_of(in);
  core::ChunkGeometry g;
  const auto F = static_cast<float>(c.width_factor);
  for (std::uint32_t id : ids) {
    // Ids index the list directly and must be below its size.
    const rivers::RiverPath& r = index.rivers[id];
    if (r.points.size() < 2) continue;
    if (c.level <= 7 && ribbon_half_width(r.width, in.river_scale) < c.thin) continue;
    // Multiples of the golden ratio spread consecutive ids well apart: id 1 gives 0.618 and id 2
    // gives 0.236. Overlapping rivers thus lie at different heights instead of flickering.
    const double phase = fract(id * 0.61803398875);
    const double lift = (0.02 * phase + 0.02 + 0.06 * std::min<double>(r.width, 300.0) / 300.0) * c.lift_scale;
    std::vector<RibbonPoint> pts = resample_river(r, in);
    if (c.level >= 8) extend_ends(pts, in, c);
    const std::vector<std::optional<double>> heights = point_heights(pts, in, c.k);
    const std::vector<Section> sec = sections_of(pts, heights, in, c, lift);

    // Maps values from -1 to 1 onto 0 to 1, so a feature weight of 0 is stored as 0.5.
    auto color_of = [](const Section& s) {
      const auto o = octahedral(s.tangent);
      return std::array<float, 4>{o[0] * 0.5f + 0.5f, o[1] * 0.5f + 0.5f, s.weight * 0.5f + 0.5f, s.shore};
    };
    auto push = [&](const core::Vec3d& pos, const core::Vec3d& normal, const std::array<float, 4>& color,
                    std::array<float, 2> uv0, std::array<float, 2> uv1) {
      g.positions.push_back(f32(pos));
      g.normals.push_back(f32(normal));
      g.colors.push_back(color);
      g.uv0.push_back(uv0);
      g.uv1.push_back(uv1);
    };
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
      const Section& s0 = sec[i];
      const Section& s1 = sec[i + 1];
      if (!s0.valid || !s1.valid) continue;
      const core::Vec3d& p0 = pts[i].direction;
      const core::Vec3d& p1 = pts[i + 1].direction;
      // The midpoint catches a segment that crosses a corner of the window with both ends outside.
      if (!inside_window(c, in.tile.face, p0) && !inside_window(c, in.tile.face, p1) &&
          !inside_window(c, in.tile.face, core::normalize_or_zero(p0 + p1))) {
        continue;
      }
      auto left = [&](const Section& s) {
        push(s.left, p0, color_of(s), {s.offset, -F}, {s.a, static_cast<float>(-s.half)});
      };
      auto right = [&](const Section& s) {
        push(s.right, p0, color_of(s), {s.offset, F}, {s.a, static_cast<float>(s.half)});
      };
      // Two triangles sharing the diagonal from left(s0) to right(s1), both wound the same way.
      // The tests rely on the first and third vertices being the two sides of s0.
      left(s0);
      right(s1);
      right(s0);
      left(s0);
      left(s1);
      right(s1);
    }
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const Section& s = sec[i];
      if (!pts[i].segment_end || !s.valid) continue;
      const core::Vec3d& p = pts[i].direction;
      // The ends are decided first, which keeps the neighbour reads below inside the array. After
      // an extension the river's original end is an inner point and needs a sharp bend to get a
      // cap.
      bool cap = i == 0 || i + 1 == pts.size();
      if (!cap) {
        const core::Vec3d in_dir = core::normalize_or_zero(p - pts[i - 1].direction);
        const core::Vec3d out_dir = core::normalize_or_zero(pts[i + 1].direction - p);
        // 0.9 is the cosine of about 26 degrees.
        cap = core::dot3(in_dir, out_dir) <= 0.9;
      }
      if (!cap || !inside_window(c, in.tile.face, p)) continue;
      const core::Vec3d d = core::normalize_or_zero(s.right - s.left);
      // Points along the river, so in the rim the along value falls with the sine, as it does
      // downstream on the strip.
      const core::Vec3d e = core::normalize_or_zero(core::cross3(d, p));
      const double radius = core::length3(s.right - s.left) / 2.0;
      // Sunk a little below the strip so the two surfaces do not coincide where they overlap.
      const core::Vec3d centre = (s.left + s.right) * 0.5 - p * c.sink;
      const auto color = color_of(s);
      auto rim = [&](double theta) {
        push(centre + (e * std::sin(theta) + d * std::cos(theta)) * radius, p, color,
             {s.offset, F * static_cast<float>(std::cos(theta))},
             {static_cast<float>(s.a - std::sin(theta) * radius), static_cast<float>(std::cos(theta) * s.half)});
      };
      for (int q = 0; q < 10; ++q) {
        const double t0 = q * 2.0 * M_PI / 10.0;
        const double t1 = (q + 1) * 2.0 * M_PI / 10.0;
        push(centre, p, color, {s.offset, 0.0f}, {s.a, 0.0f});
        // The later angle goes first to match the winding of the strips.
        rim(t1);
        rim(t0);
      }
    }
  }
  if (g.positions.empty()) return std::nullopt;
  return g;
}

}  // namespace quarn::plugins::river_ribbon
