#pragma once
// A unit's route prepared once per record: its points normalised and the arc
// lengths summed, so that placing a unit at a game time is a binary search
// instead of a walk over every leg. Gives the same places as
// protocol::position_on_path.

#include <optional>
#include <string_view>
#include <vector>

#include "quarn/core/cube.hpp"
#include "quarn/core/vec.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/protocol/records.hpp"

namespace quarn::plugins::units {


struct UnitRoute {
  std::vector<core::Vec3d> points;  // unit length
  std::vector<double> arc_before;   // arc (radians) from the first point to each point
  double depart = 0.0;
  double speed = 0.0;

  double total_arc() const { return arc_before.empty() ? 0.0 : arc_before.back(); }
  // Travelling: speed above 0, two points or more, t in [depart, arrival).
  bool travelling(double t) const;
  protocol::RoutePose pose(double t) const;
  // The leg being walked at t (point k to k + 1), or none when not travelling
  // (before departure the whole route lies ahead: leg 0).
  std::optional<std::size_t> leg_at(double t) const;
  // What is left at t, beginning with the current position (as walk_path_arcs).
  std::vector<core::Vec3d> remaining(double t) const;
};

// Why a route cannot be shown, or none when it can: an empty route, a point
// that is not finite or has no direction, a non-finite departure or speed.
std::optional<std::string_view> route_fault(const protocol::Route& route);
// For a route without fault.
UnitRoute prepare_route(const protocol::Route& route);

}  // namespace quarn::plugins::units
