#include "quarn/server/territory.hpp"

#include <cmath>
#include <numbers>
#include <thread>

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
const double kSpacingCos = std::cos(560.0 / kPlanet);
constexpr double kMaxHeight = 1800.0;
constexpr double kPolarDeg = 66.0;
constexpr float kMaxSlope = 0.35f;
constexpr float kMinFlat = 0.35f;
constexpr double kCandidateSpacing = 280.0;

Vec3d direction_of(double lat_deg, double lon_deg) {
  const double lat = lat_deg * kDeg, lon = lon_deg * kDeg;
  return {std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)};
}

}  // namespace

TerritorySettings territory_settings(const ServerConfig& config) {
  return {config.spawn_lat_deg, config.spawn_lon_deg, config.spawn_radius, config.min_land_fraction};
}

TerritoryRejection territory_candidate_check(const nav::NavContext& nav, const TerritorySettings& settings,
                                             const Vec3d& candidate, std::span<const Vec3d> others) {
  const Vec3d n = unit(candidate);
  const core::BiomeSample biome = nav.atlas ? core::sample_biome(*nav.atlas, n) : core::BiomeSample{};
  if (biome.biome_class == core::kWaterClass) return TerritoryRejection::Water;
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
    const int k = std::clamp(static_cast<int>(std::ceil(rho * 2.0 * std::numbers::pi / kCandidateSpacing)), 8, 512);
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

void territory_thread(const WorldHandle& world, const nav::NavContext& nav, const PlayerId& player, std::mutex& serial,
                      std::chrono::steady_clock::duration river_wait) {
  std::lock_guard one_at_a_time(serial);
  const auto began = std::chrono::steady_clock::now();
  while (!nav.river_near.is_set() && std::chrono::steady_clock::now() - began < river_wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  TerritorySettings settings;
  std::vector<Vec3d> others;
  {
    WorldGuard w(*world);
    if (w->territories.contains(player)) return;
    settings = territory_settings(w->config);
    others = territory_centres(*w);
  }
  const auto found = nav.atlas ? find_territory(nav, settings, others) : std::nullopt;
  auto log = core::log("quarn_server");
  if (!found) {
    log->error("nessun territorio libero per {}: pianeta saturo o regione di spawn impossibile",
               protocol::short_identity_hex(player));
    return;
  }
  WorldGuard w(*world);
  if (w->territories.contains(player)) return;
  const Territory t{unit(*found), kTerritoryRadius};
  w->territories.insert_or_assign(player, t);
  w->world_dirty = true;
  if (auto c = w->clients.find(player); c != w->clients.end()) {
    c->second.territory = t;
    send_to_client(c->second.sender, protocol::ServerMsg::TerritoryAssigned{t.centre, t.radius});
  }
  for (const auto& m : territory_messages(*w)) broadcast_to_clients(*w, m);
  broadcast_player_list(*w);
  log->info("territorio assegnato a {}: lat {:.2f} lon {:.2f}", protocol::short_identity_hex(player),
            std::asin(std::clamp(t.centre.y, -1.0, 1.0)) / kDeg, std::atan2(t.centre.x, t.centre.z) / kDeg);
}

void spawn_zone_assignment(WorldHandle world, std::shared_ptr<nav::NavContext> nav, const PlayerId& player,
                           std::shared_ptr<std::mutex> serial, std::shared_ptr<FatalLog> fatal) {
  core::spawn_named("zone-assign", [world = std::move(world), nav = std::move(nav), player, serial = std::move(serial),
                                    fatal = std::move(fatal)] {
    try {
      territory_thread(world, *nav, player, *serial);
    } catch (const std::exception& e) {
      if (fatal) fatal->record("zone-assign", e.what());
    }
  }).detach();
}

}  // namespace quarn::server
