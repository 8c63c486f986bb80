#pragma once
// Territory assignment: every player founds its capital inside a disc of
// radius 140, at least 560 from every other territory's centre, on land that
// is mostly dry, low and flat and outside the polar circles. A "zone-assign"
// worker searches ring by ring outward from the configured spawn point,
// never holding the world lock while it searches; one worker per server. A
// territory its player never founded a capital in is released when the
// player leaves.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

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

// A search in three steps, so that it never holds the world lock while it
// searches: what it needs, taken under the lock (none when the player left,
// holds land already, or the planet was full at the last search and no land
// has been freed since); the search; and its end, under the lock again, which
// records and announces the territory only when the player is still connected
// and without land (else nothing: a player who left holds nothing), or marks
// the planet full. True when a territory was assigned.
struct TerritorySearch {
  TerritorySettings settings;
  std::vector<Vec3d> others;
};
std::optional<TerritorySearch> begin_territory_search(const WorldState& world, const PlayerId& player);
bool finish_territory_search(WorldState& world, const PlayerId& player, const std::optional<Vec3d>& found);

// Body of one "zone-assign" thread: waits (at most `river_wait`) for the
// river data, searches under `serial`, records and announces the territory.
void territory_thread(const WorldHandle& world, const nav::NavContext& nav, const PlayerId& player, std::mutex& serial,
                      std::chrono::steady_clock::duration river_wait = std::chrono::seconds(120));

// The one "zone-assign" worker of a server: players wait in a bounded queue
// (each once) and are served one at a time, so join churn costs one thread
// and a queue of at most `capacity` entries. A player refused because the
// queue is full is logged and gets a territory at its next join. The worker
// starts with the first request and ends, after the search it is running,
// once its assigner is gone; a fatal error there is kept in `fatal`.
class ZoneAssigner {
 public:
  ZoneAssigner(std::shared_ptr<FatalLog> fatal, std::size_t capacity = kZoneQueueCapacity,
               std::chrono::steady_clock::duration river_wait = std::chrono::seconds(120));
  ~ZoneAssigner();
  ZoneAssigner(const ZoneAssigner&) = delete;
  ZoneAssigner& operator=(const ZoneAssigner&) = delete;

  static constexpr std::size_t kZoneQueueCapacity = 256;
  // False when the queue is full (the player is not queued). Throws when the
  // worker thread cannot be created.
  bool request(WorldHandle world, std::shared_ptr<nav::NavContext> nav, const PlayerId& player);
  // Requests waiting (the one being served not counted).
  std::size_t waiting() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// A territory whose player never founded a capital there (no home, no
// building) goes back to the pool; the other clients are sent the new list.
// True when it did. World lock held.
bool release_unfounded_territory(WorldState& world, const PlayerId& player);
// The same for every player not connected (a loaded world, before anyone joins).
std::size_t release_unfounded_territories(WorldState& world);

}  // namespace quarn::server
