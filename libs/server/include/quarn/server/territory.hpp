#pragma once
// Territory assignment: every player founds its capital inside a disc of
// radius 140, at least 560 from every other territory's centre, on land that
// is mostly dry, low and flat and outside the polar circles. A "zone-assign"
// thread searches ring by ring outward from the configured spawn point,
// never holding the world lock while it searches; the threads of one server
// run one at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "quarn/server/fatal.hpp"
#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

inline constexpr double kTerritoryRadius = 140.0;
inline constexpr double kTerritoryRingStep = 260.0;
inline constexpr int kTerritoryRings = 400;

enum class TerritoryRejection : std::uint8_t {
  Water = 0,
  River = 1,
  Biome = 2,
  TooHigh = 3,
  Polar = 4,
  TooLittleLand = 5,
  TooRough = 6,
  TooClose = 7,
  Accepted = 255,
};

struct TerritorySettings {
  double spawn_lat_deg = 42.5;
  double spawn_lon_deg = 12.5;
  double spawn_radius = 700.0;
  float min_land_fraction = 0.9f;
};
TerritorySettings territory_settings(const ServerConfig& config);

TerritoryRejection territory_candidate_check(const nav::NavContext& nav, const TerritorySettings& settings,
                                             const Vec3d& candidate, std::span<const Vec3d> others);
// The spawn point, else the first accepted candidate of the rings; none when the planet has no room.
std::optional<Vec3d> find_territory(const nav::NavContext& nav, const TerritorySettings& settings,
                                    std::span<const Vec3d> others);

// Body of one "zone-assign" thread: waits (at most `river_wait`) for the
// river data, searches under `serial`, records and announces the territory.
void territory_thread(const WorldHandle& world, const nav::NavContext& nav, const PlayerId& player, std::mutex& serial,
                      std::chrono::steady_clock::duration river_wait = std::chrono::seconds(120));

// Starts a detached "zone-assign" thread for the player; a fatal error there
// is kept in `fatal`. Throws when the thread cannot be created.
void spawn_zone_assignment(WorldHandle world, std::shared_ptr<nav::NavContext> nav, const PlayerId& player,
                           std::shared_ptr<std::mutex> serial, std::shared_ptr<FatalLog> fatal);

}  // namespace quarn::server
