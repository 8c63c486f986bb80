/*
 * Holds the arithmetic on positions, stocks and harvests. Route points are directions on a sphere:
 * a walk finds the current leg, and from it come the present position or the path still ahead.
 * Collider parts are flattened into ground shapes, whose reach gives one radius. Eating draws on
 * the fullest food piles first, and crop yields combine a latitude factor with a season curve.
 */
#include "quarn/protocol/geometry.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "quarn/core/composite_helpers.hpp"

namespace quarn::protocol {

namespace {

using core::angle_between;
using core::dot3;
using core::length3;
using core::normalize_or_zero;

// Where the walk stands: inside leg `leg` at pose, or done (leg = npos).
struct WalkState {
  std::size_t leg = static_cast<std::size_t>(-1);
  RoutePose pose;
};

// Arc length over radius is an angle, so w is the angle travelled since departure, and each leg
// passed takes its own angle off it. With speed 2, radius 100 and 10 seconds gone, w is 0.2; after
// a first leg of 0.15 the walker stands 0.05 into the next. The callers deal with a zero speed and
// a time before departure first.
WalkState walk(const Route& route, double now, double radius) {
  WalkState s;
  double w = route.speed * (now - route.depart) / radius;
  for (std::size_t k = 0; k + 1 < route.points.size(); ++k) {
    const Vec3d a = normalize_or_zero(route.points[k]);
    const Vec3d b = normalize_or_zero(route.points[k + 1]);
    const double theta = angle_between(a, b);
    // Repeated points make a leg of no length, which would divide by zero below.
    if (theta <= 1e-12) continue;
    if (w < theta) {
      const double f = w / theta;
      Vec3d p = a;
      // Interpolates along the great circle, so equal times cover equal angles. Below 1e-9 the
      // sine is too small to divide by usefully, and the start of the leg serves as position.
      if (theta >= 1e-9) p = (std::sin((1.0 - f) * theta) * a + std::sin(f * theta) * b) / std::sin(theta);
      s.leg = k;
      s.pose.position = normalize_or_zero(p);
      // Removing the part of b that lies along the position leaves the tangent pointing towards b.
      // It is zero when the two coincide, and then the heading stays unset.
      const Vec3d h = normalize_or_zero(b - s.pose.position * dot3(s.pose.position, b));
      if (dot3(h, h) > 0.0) s.pose.heading = h;
      return s;
    }
    w -= theta;
  }
  return s;
}

}  // namespace

Route single_point_path(const Vec3d& p) { return Route{{p}, 0.0, 0.0}; }

RoutePose position_on_path(const Route& route, double now, double radius) {
  if (route.points.empty()) return {};
  if (route.speed <= 0.0 || route.points.size() == 1 || now <= route.depart) {
    return {normalize_or_zero(route.points.front()), std::nullopt};
  }
  WalkState s = walk(route, now, radius);
  if (s.leg == static_cast<std::size_t>(-1)) return {normalize_or_zero(route.points.back()), std::nullopt};
  return s.pose;
}

// The path ahead starts at the current position and continues with the end of the current leg. An
// empty result means arrival or a route that does not move; before departure the points come back
// as stored.
std::vector<Vec3d> walk_path_arcs(const Route& route, double now, double radius) {
  if (route.speed <= 0.0 || route.points.size() < 2) return {};
  if (now <= route.depart) return route.points;
  WalkState s = walk(route, now, radius);
  if (s.leg == static_cast<std::size_t>(-1)) return {};
  std::vector<Vec3d> out{s.pose.position};
  out.insert(out.end(), route.points.begin() + static_cast<std::ptrdiff_t>(s.leg + 1), route.points.end());
  return out;
}

ArcDistance within_arc_distance(const Disc& disc, const Vec3d& p, double margin) {
  const double d = angle_between(normalize_or_zero(disc.center), normalize_or_zero(p)) * PLANET_RADIUS;
  // The margin shrinks the disc, but not below its centre: radius 50 with margin 10 accepts
  // distances up to 40.
  return {std::max(disc.radius - margin, 0.0) >= d, d};
}

std::vector<GroundShape> collider_footprints(const core::CompositeDef& def) {
  std::vector<GroundShape> out;
  for (const auto& part : def.parts) {
    const auto* collider = std::get_if<core::ColliderPart>(&part.kind);
    if (!collider) continue;
    GroundShape g;
    const float sx = part.scale.x, sz = part.scale.z;
    g.is_box = collider->shape == core::ColliderShape::Box;
    if (g.is_box) {
      g.half_x = sx / 2.0;
      g.half_z = sz / 2.0;
    } else {
      // Scales are full widths. A shape that is not a box takes the wider one as its reach, so
      // scales 2 and 3 give a half_x of 1.5.
      g.half_x = (std::isnan(sz) ? sx : std::max(sx, sz)) / 2.0;
      g.half_z = sz / 2.0;
    }
    g.offset_x = static_cast<double>(part.translation.x - def.origin.x);
    g.offset_z = static_cast<double>(part.translation.z - def.origin.z);
    g.yaw = core::quat_yaw(part.rotation);
    out.push_back(g);
  }
  return out;
}

// Adds the half diagonal of a box to the distance of its centre, which bounds it at any yaw:
// offset (3, 4) with halves 1.5 and 2 gives 5 + 2.5 = 7.5. Shapes with a NaN reach are passed
// over, and no shapes give 0.
double footprint_radius(const std::vector<GroundShape>& shapes) {
  double r = 0.0;
  for (const auto& s : shapes) {
    const double reach = std::hypot(s.offset_x, s.offset_z) + (s.is_box ? std::hypot(s.half_x, s.half_z) : s.half_x);
    if (!std::isnan(reach)) r = std::max(r, reach);
  }
  return r;
}

// Levels the largest pile down to the second before sharing. Taking 8 from piles of 10 and 4 first
// removes 6 from the larger, then 1 from each, leaving 3 and 3. The result is what was really
// taken, less than amount when the food runs out.
std::uint32_t consume_food(Stock& stock, std::uint32_t amount) {
  std::uint32_t left = amount;
  std::vector<std::size_t> piles;
  while (left > 0) {
    piles.clear();
    for (std::size_t i = 0; i < stock.size(); ++i) {
      if (is_food(stock[i].resource) && stock[i].amount > 0) piles.push_back(i);
    }
    if (piles.empty()) break;
    if (piles.size() == 1) {
      const std::uint32_t take = std::min(left, stock[piles[0]].amount);
      stock[piles[0]].amount -= take;
      left -= take;
      continue;
    }
    std::stable_sort(piles.begin(), piles.end(),
                     [&](std::size_t a, std::size_t b) { return stock[a].amount > stock[b].amount; });
    const std::uint32_t largest = stock[piles[0]].amount;
    const std::uint32_t second = stock[piles[1]].amount;
    if (second < largest) {
      const std::uint32_t take = std::min(left, largest - second);
      stock[piles[0]].amount -= take;
      left -= take;
      continue;
    }
    // At least 1, so that the loop still advances when fewer units are left than there are piles.
    const std::uint32_t share = std::max<std::uint32_t>(left / static_cast<std::uint32_t>(piles.size()), 1);
    for (std::size_t i : piles) {
      if (left == 0) break;
      const std::uint32_t take = std::min({share, stock[i].amount, left});
      stock[i].amount -= take;
      left -= take;
    }
  }
  // Drops empty entries of every resource, not just food. It has to wait until the loop ends,
  // because piles holds indices into stock.
  std::erase_if(stock, [](const StockEntry& e) { return e.amount == 0; });
  return amount - left;
}

int climate_zone(double latitude_deg) {
  const double a = std::abs(latitude_deg);
  if (a < 23.5) return 0;
  if (a < 50.0) return 1;
  return 2;
}

namespace {

struct ClimateRow {
  // Indexed by climate_zone: below 23.5 degrees, below 50, and the rest.
  std::array<double, 3> zone;
  // Values at the four quarter points of the year, blended linearly in between.
  std::array<float, 4> season;
};

ClimateRow climate_row(BuildingKind kind) {
  switch (kind) {
    case BuildingKind::CerealField: return {{1.2, 1.5, 0.2}, {0.0f, 0.4f, 0.9f, 1.5f}};
    case BuildingKind::Pasture: return {{1.0, 1.0, 0.8}, {0.0f, 1.2f, 1.2f, 0.5f}};
    case BuildingKind::Orchard: return {{1.3, 1.3, 0.1}, {0.0f, 0.35f, 0.9f, 1.4f}};
    case BuildingKind::OliveGrove: return {{1.0, 1.5, 0.0}, {0.9f, 0.35f, 0.35f, 1.4f}};
    case BuildingKind::VegetableGarden: return {{0.8, 1.0, 1.5}, {0.3f, 1.2f, 1.2f, 1.0f}};
    case BuildingKind::Vineyard: return {{0.9, 1.5, 0.0}, {0.0f, 0.4f, 0.6f, 1.5f}};
    case BuildingKind::FishingPier: return {{1.2, 1.2, 1.2}, {1.0f, 1.0f, 1.0f, 1.0f}};
    default: return {{1.0, 1.0, 1.0}, {1.0f, 1.0f, 1.0f, 1.0f}};
  }
}

}  // namespace

// For a cereal field at latitude 40 on day 60 of a 360-day year, t is 45 / 360 = 0.125 and s is
// 0.5, halfway between 0.0 and 0.4. The season is then 0.2, and the zone factor 1.5 makes it 0.3.
float climate_yield(BuildingKind kind, double latitude_deg, double day, double year_length) {
  const int zone = climate_zone(latitude_deg);
  const ClimateRow row = climate_row(kind);
  const auto z = static_cast<float>(row.zone[static_cast<std::size_t>(zone)]);
  if (zone == 2 && z <= 0.0f) return 0.0f;
  float t = static_cast<float>(std::fmod((day - 15.0) / year_length, 1.0));
  if (t < 0.0f) t += 1.0f;
  // Southern latitudes run half a year out of step with northern ones.
  if (latitude_deg < 0.0) t = (t + 0.5f) - std::trunc(t + 0.5f);
  // Adding 1 to a tiny negative t can round to exactly 1.0f; the remainder brings it back to 0.
  float tm = std::fmod(t, 1.0f);
  if (tm < 0.0f) tm += 1.0f;
  const float s = 4.0f * tm;
  const float fl = std::floor(s);
  const auto i = static_cast<std::size_t>(fl) % 4;
  const std::size_t j = (i + 1) % 4;
  const float r = s - fl;
  const float season = (1.0f - r) * row.season[i] + r * row.season[j];
  return std::max(z * season, 0.0f);
}

float producer_climate_yield(const BuildingRecord& building, double day, double year_length) {
  const Vec3d p = building.at;
  const double len = length3(p);
  // Latitude is the angle above the plane y = 0. The clamp keeps rounding from pushing the ratio
  // outside the domain of asin, and a vector near zero counts as on the equator.
  const double latitude = len < 1e-9 ? 0.0 : std::asin(std::clamp(p.y / len, -1.0, 1.0)) * 57.29577951308232;
  return climate_yield(building.kind, latitude, day, year_length) * std::max(building.productivity, 0.0f);
}

}  // namespace quarn::protocol
