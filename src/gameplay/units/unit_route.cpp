/*
 * Prepares a route once and then answers where a unit is at a game time. prepare_route builds two
 * parallel arrays, unit points and the running arc to each, and expects a route that route_fault
 * has passed. The queries turn time into arc walked, settle the cases before departure and after
 * arrival themselves, and search `arc_before` for the leg in between.
 */
#include "gameplay/units/unit_route.hpp"

#include <algorithm>
#include <cmath>

#include <glm/glm.hpp>
#include "quarn/core/cube.hpp"

namespace quarn::plugins::units {

namespace {

bool finite(const core::Vec3d& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The arc walked at t; negative before departure.
double walked(const UnitRoute& r, double t) { return r.speed * (t - r.depart) / core::PLANET_RADIUS; }

// The leg holding arc w (the last leg whose start is at or before w, skipping
// empty legs as the plain walk does), and the place on it.
protocol::RoutePose place_on_leg(const UnitRoute& r, double w, std::size_t* leg_out) {
  // First k with arc_before[k+1] > w: the leg [k, k+1] that holds w.
  auto it = std::upper_bound(r.arc_before.begin(), r.arc_before.end(), w);
  // Needs 0 <= w < total_arc(), which the callers ensure: `arc_before` starts at 0, so the search
  // never stops at the first element, and k + 1 is a valid point. With arcs 0, 0.3, 0.7 and w =
  // 0.5 it stops at index 2, so k = 1, theta = 0.4 and f = 0.5.
  const std::size_t k = static_cast<std::size_t>(it - r.arc_before.begin()) - 1;
  if (leg_out) *leg_out = k;
  const core::Vec3d& a = r.points[k];
  const core::Vec3d& b = r.points[k + 1];
  const double theta = r.arc_before[k + 1] - r.arc_before[k];
  const double f = (w - r.arc_before[k]) / theta;
  core::Vec3d p = a;
  // Interpolates along the great circle; for a tiny angle the sines would divide by almost zero,
  // so the leg's start serves instead.
  if (theta >= 1e-9) p = (std::sin((1.0 - f) * theta) * a + std::sin(f * theta) * b) / std::sin(theta);
  protocol::RoutePose pose;
  pose.position = core::normalize_or_zero(p);
  // The part of b at right angles to the position is the direction of travel along the ground. It
  // vanishes when the unit stands on b, and the heading then stays unset.
  const core::Vec3d h = core::normalize_or_zero(b - pose.position * glm::dot(pose.position, b));
  if (glm::dot(h, h) > 0.0) pose.heading = h;
  return pose;
}

}  // namespace

// A zero or negative speed is no fault: pose then keeps the unit at its first point.
std::optional<std::string_view> route_fault(const protocol::Route& route) {
  if (route.points.empty()) return "percorso vuoto";
  if (!std::isfinite(route.depart)) return "partenza non finita";
  if (!std::isfinite(route.speed)) return "velocità non finita";
  for (const core::Vec3d& p : route.points) {
    if (!finite(p)) return "punto non finito";
    if (glm::dot(p, p) <= 0.0) return "punto senza direzione";
  }
  return std::nullopt;
}

UnitRoute prepare_route(const protocol::Route& route) {
  UnitRoute r;
  r.depart = route.depart;
  r.speed = route.speed;
  r.points.reserve(route.points.size());
  r.arc_before.reserve(route.points.size());
  double sum = 0.0;
  for (const core::Vec3d& p : route.points) {
    const core::Vec3d n = core::normalize_or_zero(p);
    if (!r.points.empty()) {
      // Measured from the last point kept, so a run of tiny steps is not lost: a point is kept
      // once they add up to enough.
      const double theta = core::angle_between(r.points.back(), n);
      // Legs too short to walk are dropped, as the plain walk skips them.
      if (theta <= 1e-12) continue;
      sum += theta;
    }
    r.points.push_back(n);
    r.arc_before.push_back(sum);
  }
  return r;
}

bool UnitRoute::travelling(double t) const {
  if (!(speed > 0.0) || points.size() < 2 || t < depart) return false;
  return walked(*this, t) < total_arc();
}

protocol::RoutePose UnitRoute::pose(double t) const {
  if (points.empty()) return {};
  if (speed <= 0.0 || points.size() == 1 || t <= depart) return {points.front(), std::nullopt};
  const double w = walked(*this, t);
  // Written as a negation so that a NaN time also ends here instead of reaching the leg search.
  if (!(w < total_arc())) return {points.back(), std::nullopt};
  return place_on_leg(*this, w, nullptr);
}

std::optional<std::size_t> UnitRoute::leg_at(double t) const {
  if (speed <= 0.0 || points.size() < 2) return std::nullopt;
  if (t <= depart) return 0;
  const double w = walked(*this, t);
  if (!(w < total_arc())) return std::nullopt;
  auto it = std::upper_bound(arc_before.begin(), arc_before.end(), w);
  return static_cast<std::size_t>(it - arc_before.begin()) - 1;
}

std::vector<core::Vec3d> UnitRoute::remaining(double t) const {
  if (speed <= 0.0 || points.size() < 2) return {};
  if (t <= depart) return points;
  const double w = walked(*this, t);
  if (!(w < total_arc())) return {};
  std::size_t leg = 0;
  std::vector<core::Vec3d> out{place_on_leg(*this, w, &leg).position};
  // Points already passed are left out: on leg 1 of a four-point route the result is the current
  // position, then points 2 and 3.
  out.insert(out.end(), points.begin() + static_cast<std::ptrdiff_t>(leg + 1), points.end());
  return out;
}

}  // namespace quarn::plugins::units
