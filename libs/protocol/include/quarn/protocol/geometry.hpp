#pragma once
// Helpers that client and server evaluate identically: where a walking unit
// stands at a game time and what is left of its route, whether a point lies
// far enough inside a disc of the sphere, the ground footprint of a composite
// model, how villagers draw food from a stock, and a producer's climate yield.
// All pure except consume_food, which changes only the stock it is given.

#include <cstdint>
#include <optional>
#include <vector>

#include "quarn/core/composite.hpp"
#include "quarn/protocol/kinds.hpp"
#include "quarn/protocol/records.hpp"
#include "quarn/protocol/types.hpp"

namespace quarn::protocol {

struct RoutePose {
  Vec3d position{0.0};          // unit length
  std::optional<Vec3d> heading;  // unit tangent while inside a leg
};

Route single_point_path(const Vec3d& p);
RoutePose position_on_path(const Route& route, double now, double radius);
// What is left of the route at `now`, beginning with the current position.
std::vector<Vec3d> walk_path_arcs(const Route& route, double now, double radius);

struct Disc {
  Vec3d center{0.0};
  double radius = 0.0;  // game units
};
struct ArcDistance {
  bool inside = false;
  double distance = 0.0;  // surface distance from the centre
};
// Inside when the disc shrunk by `margin` still reaches p.
ArcDistance within_arc_distance(const Disc& disc, const Vec3d& p, double margin);

struct GroundShape {
  bool is_box = false;
  double half_x = 0.0;  // box half extent, or a round shape's radius
  double half_z = 0.0;
  double offset_x = 0.0;
  double offset_z = 0.0;
  float yaw = 0.0f;
};

std::vector<GroundShape> collider_footprints(const core::CompositeDef& def);
double footprint_radius(const std::vector<GroundShape>& shapes);

// Takes up to `amount` food, evening out the largest piles first; returns
// what was taken. Entries left at zero are removed.
std::uint32_t consume_food(Stock& stock, std::uint32_t amount);

// 0 below 23.5° of latitude, 1 below 50°, 2 beyond.
int climate_zone(double latitude_deg);
float climate_yield(BuildingKind kind, double latitude_deg, double day, double year_length);
float producer_climate_yield(const BuildingRecord& building, double day, double year_length);

}  // namespace quarn::protocol
