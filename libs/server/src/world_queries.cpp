/*
 * Read-only walks over a WorldState that copy out what other code asks for: ids, viewpoints,
 * building records, wake times. Nothing here changes the world or takes a lock, so a caller must
 * keep the world still during a call. StoreSearch alone keeps state between calls; it holds
 * building ids, not references, so the world may change from one call of next to another.
 * join_for_save expects wake times of the kind earliest_wakeups works out.
 */
#include "quarn/server/world_queries.hpp"

#include <algorithm>
#include <limits>

#include "quarn/server/building_kinds.hpp"
#include "quarn/server/join.hpp"
#include "quarn/server/world_geometry.hpp"

namespace quarn::server {

std::vector<PlayerId> connected_player_ids(const WorldState& world) {
  std::vector<PlayerId> ids;
  ids.reserve(world.clients.size());
  for (const auto& [id, c] : world.clients) ids.push_back(id);
  return ids;
}

std::vector<ClientViewpoint> client_viewpoints(const WorldState& world) {
  std::vector<ClientViewpoint> out;
  for (const auto& [id, c] : world.clients) {
    if (c.sender.closing()) continue;
    // The focus wins over the home; a client with neither has no viewpoint, so the result can be
    // shorter than the client list.
    const auto at = c.focus ? c.focus : c.home;
    if (!at) continue;
    out.push_back({unit(*at), c.zones});
  }
  return out;
}

std::vector<Vec3d> territory_centres(const WorldState& world) {
  std::vector<Vec3d> out;
  out.reserve(world.territories.size());
  for (const auto& [id, t] : world.territories) out.push_back(unit(t.centre));
  return out;
}

// Gives the fellow members without the player. Empty stands for no guild, for a guild id that
// leads to no guild, and for a guild of one.
std::vector<PlayerId> guild_of_player(const WorldState& world, const PlayerId& player) {
  std::vector<PlayerId> out;
  const auto g = world.guild_of.find(player);
  if (g == world.guild_of.end()) return out;
  const auto guild = world.guilds.find(g->second);
  if (guild == world.guilds.end()) return out;
  for (const PlayerId& member : guild->second.members) {
    if (member != player) out.push_back(member);
  }
  return out;
}

StoreSearch::StoreSearch(std::vector<std::uint64_t> candidates, const PlayerId& owner,
                         std::optional<std::uint64_t> excluded, protocol::Stock wanted)
    : candidates_(std::move(candidates)), owner_(owner), excluded_(excluded), wanted_(std::move(wanted)) {}

StoreSearch::StoreSearch(const WorldState& world, const PlayerId& owner, std::optional<std::uint64_t> excluded,
                         protocol::Stock wanted)
    : owner_(owner), excluded_(excluded), wanted_(std::move(wanted)) {
  candidates_.reserve(world.buildings.size());
  for (const auto& [id, b] : world.buildings) candidates_.push_back(id);
}

std::optional<StoreHit> StoreSearch::next(const WorldState& world) {
  while (cursor_ < candidates_.size()) {
    // The cursor moves on before the checks, so the next call resumes behind the last hit and a
    // rejected entry is not looked at again.
    const std::uint64_t id = candidates_[cursor_++];
    const auto it = world.buildings.find(id);
    if (it == world.buildings.end()) continue;
    const auto& b = it->second;
    if (b.owner != owner_ || !b.complete || !building_kind_info(b.kind).store || excluded_ == id) continue;
    // One wanted resource in stock is enough, and amounts are not compared: a wish for 50 finds a
    // store holding 1. An empty wish list finds nothing.
    const bool holds = std::any_of(wanted_.begin(), wanted_.end(), [&](const protocol::StockEntry& want) {
      if (want.amount == 0) return false;
      const auto have = std::find_if(b.contents.begin(), b.contents.end(),
                                     [&](const auto& e) { return e.resource == want.resource; });
      return have != b.contents.end() && have->amount != 0;
    });
    if (holds) return StoreHit{id, unit(b.at), b.kind};
  }
  return std::nullopt;
}

IdMap<double> earliest_wakeups(const WorldState& world) {
  IdMap<double> out;
  for (const WakeEntry& e : world.wake_queue.entries()) {
    // A unit without a generation entry counts as generation 0; entries of another generation are
    // outdated and must not set a wake time.
    const auto g = world.wake_generations.find(e.unit);
    if (e.generation != (g == world.wake_generations.end() ? 0 : g->second)) continue;
    auto [it, fresh] = out.try_emplace(e.unit, e.time);
    if (!fresh) it->second = std::min(it->second, e.time);
  }
  return out;
}

std::vector<JobForSave> join_for_save(const WorldState& world, std::span<const protocol::UnitRecord> units,
                                      const IdMap<double>& wake_times) {
  std::vector<JobForSave> out;
  for (const auto& u : units) {
    const auto job = world.unit_jobs.find(u.id);
    if (job == world.unit_jobs.end()) continue;
    const auto t = wake_times.find(u.id);
    // A job without a live wake-up gets minus infinity, which sorts before any real time.
    out.push_back({u.id, job->second, t == wake_times.end() ? -std::numeric_limits<double>::infinity() : t->second});
  }
  return out;
}

std::vector<protocol::BuildingRecord> collect_save_pairs(const WorldState& world, std::uint64_t settlement) {
  std::vector<protocol::BuildingRecord> out;
  for (const auto& [b, s] : world.building_settlement) {
    if (s != settlement) continue;
    if (const auto it = world.buildings.find(b); it != world.buildings.end()) out.push_back(it->second);
  }
  return out;
}

std::vector<protocol::BuildingRecord> collect_unattached_buildings(const WorldState& world) {
  std::vector<protocol::BuildingRecord> out;
  for (const auto& [id, b] : world.buildings) {
    if (!world.building_settlement.contains(id)) out.push_back(b);
  }
  return out;
}

}  // namespace quarn::server
