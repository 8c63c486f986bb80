/*
 * Finds, assigns and releases the land a player settles on. ZoneAssigner queues requests for one
 * detached worker, which runs territory_thread for each: begin_territory_search reads the world
 * under its lock, find_territory tries candidates without it, and finish_territory_search, locked
 * again, checks that the player still wants land. `planet_full` links the two ends: a failed
 * search sets it, later searches are refused while it stands, and a release clears it. Functions
 * that take a WorldState expect their caller to hold the world lock.
 */
#include "quarn/server/territory.hpp"

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "quarn/core/atlas.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/named_thread.hpp"
#include "quarn/core/rivers.hpp"
#include "quarn/core/tile_format.hpp"
#include "quarn/protocol/handshake.hpp"
#include "quarn/server/join.hpp"
#include "quarn/server/outbox.hpp"
#include "quarn/server/world_geometry.hpp"
#include "quarn/server/world_queries.hpp"

namespace quarn::server {
namespace {

constexpr double kDeg = std::numbers::pi / 180.0;
// Points nearer than 560 along the surface have a dot product above this cosine, so the spacing
// test needs no inverse cosine.
const double kSpacingCos = std::cos(560.0 / kPlanet);
constexpr double kMaxHeight = 1800.0;
constexpr double kPolarDeg = 66.0;
constexpr float kMaxSlope = 0.35f;
constexpr float kMinFlat = 0.35f;
constexpr double kCandidateSpacing = 280.0;

// The y axis runs through the poles: latitude 0, longitude 0 gives (0, 0, 1) and latitude 90 gives
// (0, 1, 0).
Vec3d direction_of(double lat_deg, double lon_deg) {
  const double lat = lat_deg * kDeg, lon = lon_deg * kDeg;
  return {std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)};
}

}  // namespace

TerritorySettings territory_settings(const ServerConfig& config) {
  return {config.spawn_lat_deg, config.spawn_lon_deg, config.spawn_radius, config.min_land_fraction};
}

// Single lookups come before the disc of samples, so a bad point is usually dropped before the
// costly part. The result names the first test that failed, not all of them.
TerritoryRejection territory_candidate_check(const nav::NavContext& nav, const TerritorySettings& settings,
                                             const Vec3d& candidate, std::span<const Vec3d> others) {
  const Vec3d n = unit(candidate);
  const core::BiomeSample biome = nav.atlas ? core::sample_biome(*nav.atlas, n) : core::BiomeSample{};
  if (biome.biome_class == core::kWaterClass) return TerritoryRejection::Water;
  // A null index skips the river test instead of rejecting the point, so a search that runs before
  // the rivers are there can still succeed.
  const core::RiverIndex* rivers = nav.rivers.get();
  if (rivers && core::river_hit_at(*rivers, n, 0.5, core::kRiverScale, 0.0)) return TerritoryRejection::River;
  if (biome.biome_class == 10 || biome.biome_class == 11 || biome.biome_class == core::kNoDataClass)
    return TerritoryRejection::Biome;
  if (const auto h = core::sample_height(*nav.atlas, n); h && *h > kMaxHeight) return TerritoryRejection::TooHigh;
  if (std::abs(std::asin(std::clamp(n.y, -1.0, 1.0))) / kDeg > kPolarDeg) return TerritoryRejection::Polar;
  for (const Vec3d& o : others) {
    if (core::dot3(unit(o), n) > kSpacingCos) return TerritoryRejection::TooClose;
  }
  int land = 0, flat = 0;
  for (const Vec3d& p : core::disc_sample_points(n, kTerritoryRadius)) {
    const std::uint8_t c = core::sample_biome(*nav.atlas, p).biome_class;
    if (c == core::kWaterClass || c == core::kNoDataClass) continue;
    ++land;
    if (core::atlas_slope(*nav.atlas, p) <= kMaxSlope) ++flat;
  }
  // Water and no-data samples stay in the divisor of 64. With kMinFlat at 0.35 a disc needs 23
  // flat land samples: 22 / 64 is 0.344 and fails, 23 / 64 is 0.359 and passes.
  if (settings.min_land_fraction > static_cast<float>(land) / 64.0f) return TerritoryRejection::TooLittleLand;
  if (static_cast<float>(flat) / 64.0f < kMinFlat) return TerritoryRejection::TooRough;
  return TerritoryRejection::Accepted;
}

std::optional<Vec3d> find_territory(const nav::NavContext& nav, const TerritorySettings& settings,
                                    std::span<const Vec3d> others) {
  const Vec3d s = direction_of(settings.spawn_lat_deg, settings.spawn_lon_deg);
  auto accepted = [&](const Vec3d& c) {
    return territory_candidate_check(nav, settings, c, others) == TerritoryRejection::Accepted;
  };
  if (accepted(s)) return s;
  const core::TangentFrame f = core::tangent_frame(s);
  // NaN or negative radii start at the spawn point itself.
  const double r0 = std::clamp(settings.spawn_radius, 0.0, kTerritoryRingStep);
  for (int d = 1; d <= kTerritoryRings; ++d) {
    const double rho = (d - 1) * kTerritoryRingStep + (std::isfinite(r0) ? r0 : 0.0);
    // Aims at one candidate per 280 of circumference: rho 1000 gives 6283 / 280 = 22.4, so 23.
    // Small rings still get 8, and once the cap of 512 is reached the gaps widen instead.
    const int k = std::clamp(static_cast<int>(std::ceil(rho * 2.0 * std::numbers::pi / kCandidateSpacing)), 8, 512);
    // Turns each ring about 111 degrees further than the one before, so that neighbouring rings do
    // not start on the same heading.
    const double offset = d * std::numbers::pi * 0.61803398875;
    const double a = rho / kPlanet;
    for (int i = 0; i < k; ++i) {
      const double alpha = i * 2.0 * std::numbers::pi / k + offset;
      const Vec3d c = unit(std::cos(a) * s + std::sin(a) * (std::cos(alpha) * f.t1 + std::sin(alpha) * f.t2));
      if (accepted(c)) return c;
    }
  }
  return std::nullopt;
}

namespace {

// Whether a search for `player` still serves anyone: a connected player
// without land. World lock held.
bool wants_territory(const WorldState& w, const PlayerId& player) {
  const auto c = w.clients.find(player);
  return c != w.clients.end() && !c->second.spectator && !w.territories.contains(player);
}

}  // namespace

std::optional<TerritorySearch> begin_territory_search(const WorldState& w, const PlayerId& player) {
  if (!wants_territory(w, player)) return std::nullopt;
  if (w.planet_full) {
    core::log("quarn_server")
        ->debug("nessun territorio libero per {}: pianeta ancora saturo", protocol::short_identity_hex(player));
    return std::nullopt;
  }
  return TerritorySearch{territory_settings(w.config), territory_centres(w)};
}

bool finish_territory_search(WorldState& w, const PlayerId& player, const std::optional<Vec3d>& found) {
  auto log = core::log("quarn_server");
  if (!found) {
    // Nothing frees land but a release, which clears the mark.
    w.planet_full = true;
    log->error("nessun territorio libero per {}: pianeta saturo o regione di spawn impossibile",
               protocol::short_identity_hex(player));
    return false;
  }
  // Same lock as the release on leave: a player who left in the meantime gets nothing.
  if (!wants_territory(w, player)) return false;
  const Territory t{unit(*found), kTerritoryRadius};
  w.territories.insert_or_assign(player, t);
  w.world_dirty = true;
  ConnectedClient& c = w.clients.at(player);
  c.territory = t;
  send_to_client(c.sender, protocol::ServerMsg::TerritoryAssigned{t.centre, t.radius});
  for (const auto& m : territory_messages(w)) broadcast_to_clients(w, m);
  w.player_list_dirty = true;
  log->info("territorio assegnato a {}: lat {:.2f} lon {:.2f}", protocol::short_identity_hex(player),
            std::asin(std::clamp(t.centre.y, -1.0, 1.0)) / kDeg, std::atan2(t.centre.x, t.centre.z) / kDeg);
  return true;
}

// `serial` is held from before the world is read until the result is stored, so the next search
// sees this one's land among the others and cannot choose the same spot.
void territory_thread(const WorldHandle& world, const nav::NavContext& nav, const PlayerId& player, std::mutex& serial,
                      std::chrono::steady_clock::duration river_wait) {
  std::lock_guard one_at_a_time(serial);
  const auto began = std::chrono::steady_clock::now();
  // Polls every 100 ms and gives up after river_wait, so slow river data delays the search but
  // does not block it for good.
  while (!nav.river_near.is_set() && std::chrono::steady_clock::now() - began < river_wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!nav.atlas) {
    core::log("quarn_server")
        ->error("nessun territorio per {}: dati del pianeta assenti", protocol::short_identity_hex(player));
    return;
  }
  const auto search = begin_territory_search(*WorldGuard(*world), player);
  if (!search) return;
  const auto found = find_territory(nav, search->settings, search->others);
  WorldGuard w(*world);
  finish_territory_search(*w, player, found);
}

// Owned jointly by the assigner and its detached worker, so it lasts until both are done. `mutex`
// guards queue, worker and stop; the settings above it are written before the worker exists and
// only read afterwards.
struct ZoneAssigner::Shared {
  struct Request {
    WorldHandle world;
    std::shared_ptr<nav::NavContext> nav;
    PlayerId player;
  };
  std::shared_ptr<FatalLog> fatal;
  std::size_t capacity;
  std::chrono::steady_clock::duration river_wait;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<Request> queue;
  bool worker = false;
  bool stop = false;
  std::mutex serial;  // the search itself (tests may run a search of their own beside the worker)
};

namespace {

// Drops the mutex before the search, so request() and waiting() do not block for its length. A
// std::exception is recorded and ends that request only.
void zone_worker(const std::shared_ptr<ZoneAssigner::Shared>& s) {
  for (;;) {
    ZoneAssigner::Shared::Request r;
    {
      std::unique_lock lock(s->mutex);
      s->wake.wait(lock, [&] { return s->stop || !s->queue.empty(); });
      if (s->stop) return;
      r = std::move(s->queue.front());
      s->queue.pop_front();
    }
    try {
      territory_thread(r.world, *r.nav, r.player, s->serial, s->river_wait);
    } catch (const std::exception& e) {
      if (s->fatal) s->fatal->record("zone-assign", e.what());
    }
  }
}

}  // namespace

ZoneAssigner::ZoneAssigner(std::shared_ptr<FatalLog> fatal, std::size_t capacity,
                           std::chrono::steady_clock::duration river_wait)
    : shared_(std::make_shared<Shared>()) {
  shared_->fatal = std::move(fatal);
  shared_->capacity = capacity;
  shared_->river_wait = river_wait;
}

// Does not join: waiting requests are discarded, while a search in progress runs to its end on its
// own pointers, after which the worker sees `stop` and returns.
ZoneAssigner::~ZoneAssigner() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
    shared_->queue.clear();
  }
  shared_->wake.notify_all();
}

// True means the player is in the queue, newly or from before; false means the queue is full. A
// player whose search is already running can be queued again, but begin_territory_search turns
// that request away once land is assigned.
bool ZoneAssigner::request(WorldHandle world, std::shared_ptr<nav::NavContext> nav, const PlayerId& player) {
  std::lock_guard lock(shared_->mutex);
  for (const auto& r : shared_->queue) {
    if (r.player == player) return true;  // already waiting
  }
  if (shared_->queue.size() >= shared_->capacity) {
    core::log("quarn_server")
        ->warn("assegnazione territori: coda piena ({}), {} avrà un territorio al prossimo accesso",
               shared_->capacity, protocol::short_identity_hex(player));
    return false;
  }
  // The new worker blocks on the mutex held here, so it first sees the queue after the push. The
  // flag is set after the spawn, so a spawn that throws is tried again by the next request.
  if (!shared_->worker) {
    core::spawn_named("zone-assign", [s = shared_] { zone_worker(s); }).detach();
    shared_->worker = true;
  }
  shared_->queue.push_back({std::move(world), std::move(nav), player});
  shared_->wake.notify_one();
  return true;
}

std::size_t ZoneAssigner::waiting() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->queue.size();
}

// Land stays with a player who has a home, in the world or on the client record, or who owns any
// building. Returns whether land was taken back.
bool release_unfounded_territory(WorldState& w, const PlayerId& player) {
  if (!w.territories.contains(player) || w.homes.contains(player)) return false;
  if (const auto c = w.clients.find(player); c != w.clients.end() && c->second.home) return false;
  if (const auto b = w.buildings_by_owner.find(player); b != w.buildings_by_owner.end() && !b->second.empty())
    return false;
  w.territories.erase(player);
  if (const auto c = w.clients.find(player); c != w.clients.end()) c->second.territory.reset();
  w.planet_full = false;
  w.world_dirty = true;
  // The clients add the territories they are sent to those they know: a
  // released one is named to be removed.
  broadcast_to_clients(w, protocol::ServerMsg::TerritoriesGone{{player}});
  core::log("quarn_server")
      ->info("territorio di {} libero di nuovo: nessuna capitale fondata", protocol::short_identity_hex(player));
  return true;
}

std::size_t release_unfounded_territories(WorldState& w) {
  // Ids are copied first because a release erases from the map walked here. It also reads its
  // `player` argument after the erase, so a reference to the map's own key would dangle.
  std::vector<PlayerId> held;
  for (const auto& [id, t] : w.territories) {
    if (!w.clients.contains(id)) held.push_back(id);
  }
  std::size_t released = 0;
  for (const PlayerId& id : held) released += release_unfounded_territory(w, id) ? 1 : 0;
  return released;
}

}  // namespace quarn::server
