#pragma once
// What a settlement's counted villagers produced since its last booking, in
// closed form over any interval: wood from real trees near the hall, ore from
// the veins its miners work, and the goods of its producer buildings, into
// the Town Hall's store within its free room. Sunlight is sampled at most 64
// times and the season once, so a settlement that slept for weeks costs no
// more than one that slept an hour. For a live settlement the tallies are
// empty and only the booking mark moves.

#include <cstdint>
#include <vector>

#include "quarn/protocol/records.hpp"
#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

struct ProductionReport {
  protocol::Stock produced;          // one entry per booking, in booking order
  std::vector<std::uint64_t> felled;  // trees felled, in felling order
  bool constrained = false;           // room, trees, ore or inputs ran short
};

// Takes the world lock itself (released during the tree search). Call without it.
ProductionReport settlement_production(const WorldHandle& world, const nav::NavContext& nav, std::uint64_t settlement);

// The mean daylight factor at `centre` between two game times: 1 while the
// sun stands 0.14 rad above the horizon, `night_factor` below -0.06 rad, a
// smooth step between; at most 64 samples, one per hour.
double daylight_factor(const Vec3d& centre, double from, double to, double night_factor);

}  // namespace quarn::server
