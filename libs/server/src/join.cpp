#include <chrono>
#include <limits>

#include <glm/geometric.hpp>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "quarn/core/log.hpp"
#include "quarn/protocol/batching.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/protocol/handshake.hpp"
#include "quarn/server/close_codes.hpp"
#include "quarn/server/handshake.hpp"
#include "quarn/server/join.hpp"
#include "quarn/server/outbox.hpp"
#include "quarn/server/roster.hpp"
#include "quarn/server/territory.hpp"
#include "quarn/server/view_updates.hpp"
#include "quarn/server/wall_clock.hpp"
#include "session.hpp"

namespace quarn::server {
namespace {

using protocol::ServerMsg;

std::optional<Vec3d> unit_or_none(const Vec3d& v) {
  const double len = glm::length(v);
  if (!(len > 0.0) || !std::isfinite(len)) return std::nullopt;
  return v / len;
}

}  // namespace

std::optional<Vec3d> client_viewpoint(const ConnectedClient& c) {
  if (c.focus) return unit_or_none(*c.focus);
  if (c.home) return unit_or_none(*c.home);
  if (c.territory) return unit_or_none(c.territory->centre);
  return std::nullopt;
}

std::vector<protocol::ChatLogLine> chat_history_for(const WorldState& world, const PlayerId& player) {
  std::vector<protocol::ChatLogLine> kept;
  for (const auto& entry : world.chat.recent) {
    const auto& line = entry.line;
    if (line.channel == protocol::ChatChannel::Whisper && line.from != player && entry.to != player) continue;
    if (line.channel == protocol::ChatChannel::Guild) {
      auto g = world.guild_of.find(player);
      const bool member = g != world.guild_of.end() && entry.guild && *entry.guild == g->second;
      if (!member && line.from != player) continue;
    }
    kept.push_back(line);
  }
  if (kept.size() > kJoinChatLines) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(kJoinChatLines));
  return kept;
}

std::vector<protocol::TerritoryView> territory_views(const WorldState& world) {
  std::vector<protocol::TerritoryView> out;
  for (const auto& [owner, t] : world.territories) {
    out.push_back({owner, t.centre, t.radius, protocol::territory_hue(owner)});
  }
  return out;
}

std::vector<protocol::ServerMsg> territory_messages(const WorldState& world) {
  // No cap on the count: the frame's byte budget alone splits the list.
  return protocol::batch_messages<ServerMsg::Territories>(territory_views(world), std::numeric_limits<std::size_t>::max());
}

namespace {

// What a join leaves to do once the lock is given back.
struct AfterJoin {
  // The newcomer's buildings, and the place in its queue they go to.
  std::vector<protocol::BuildingRecord> buildings;
  HeldPlace buildings_place;
  // The others to tell of the join (none on a takeover).
  std::vector<ClientSender> told;
};

// The join under the world lock: the newcomer's own sequence is queued here,
// its notice last, with a place held for its buildings' records.
std::uint64_t join_locked(ServerContext& ctx, const quic::ConnectionPtr& conn, const Identity& who,
                          const ClientSender& sender, const Frame& balance, const Frame& joined, AfterJoin& after) {
  WorldGuard w(*ctx.world);
  const std::uint64_t connection_id = ++w->join_counter;
  std::optional<Territory> territory;
  if (auto it = w->territories.find(who.id); it != w->territories.end()) territory = it->second;
  std::optional<Vec3d> home;
  if (auto it = w->clients.find(who.id); it != w->clients.end() && it->second.home) {
    home = it->second.home;
  } else if (auto h = w->homes.find(who.id); h != w->homes.end()) {
    home = h->second;
  }
  w->player_names[who.id] = who.name;
  if (!who.spectator) end_admission(*w, who.id);
  bool takeover = false;
  std::shared_ptr<PathBudget> path_budget;
  std::shared_ptr<RegionBudget> region_budget;
  if (auto it = w->clients.find(who.id); it != w->clients.end()) {
    takeover = true;
    path_budget = it->second.path_budget;  // a new connection does not refill them
    region_budget = it->second.region_budget;
    if (it->second.connection) it->second.connection->close(kCloseTakeover, kTakeoverReason);
    core::log("quarn_server")
        ->info("{} [{}] subentra alla sessione precedente", who.name, protocol::short_identity_hex(who.id));
  }
  ConnectedClient entry;
  entry.territory = territory;
  entry.home = home;
  entry.name = who.name;
  entry.sender = sender;
  entry.connection_id = connection_id;
  entry.connection = conn;
  if (conn) entry.address = peer_text(conn->remote_endpoint());
  entry.spectator = who.spectator;
  entry.role = who.role;
  if (path_budget) entry.path_budget = std::move(path_budget);
  if (region_budget) entry.region_budget = std::move(region_budget);
  w->clients.insert_or_assign(who.id, std::move(entry));
  ConnectedClient& me = w->clients.at(who.id);

  touch_roster(*w, who.id, who.name, who.role, now_unix_secs());

  auto history = chat_history_for(*w, who.id);
  if (!history.empty()) send_to_client(sender, ServerMsg::ChatHistory{std::move(history)});
  if (balance) send_frame(sender, balance);
  send_to_client(sender, ServerMsg::Clock{w->game_time, w->clock_rate});
  if (!w->nav_debug_marks.empty()) {
    ServerMsg::WeatherMarks marks;
    for (const auto& m : w->nav_debug_marks) marks.marks.push_back({m[0], m[1], m[2], m[3]});
    send_to_client(sender, marks);
  }
  // The newcomer gets the list at once; the others with the next flush.
  w->player_list_dirty = true;
  send_player_list_now(*w, me, std::chrono::steady_clock::now());
  if (w->game_started) send_to_client(sender, ServerMsg::GameStarted{w->game_time});
  send_all(sender, territory_messages(*w));
  if (territory) send_to_client(sender, ServerMsg::TerritoryAssigned{territory->centre, territory->radius});
  send_units_at_join(*w, who.id);
  me.zones = who.spectator ? spectator_zones() : view_zones_of(*w, who.id);
  const auto viewpoint = client_viewpoint(me);
  send_veins_at_join(*w, me, viewpoint);
  send_felled_trees_at_join(*w, me, viewpoint);
  after.buildings = buildings_at_join(*w, who.id);
  if (!after.buildings.empty()) after.buildings_place = hold_place(sender);
  w->world_dirty = true;
  if (!takeover && joined) {
    send_frame(sender, joined);
    after.told.reserve(w->clients.size());
    for (const auto& [id, c] : w->clients) {
      if (id != who.id) after.told.push_back(c.sender);
    }
  }
  return connection_id;
}

}  // namespace

std::uint64_t join_world(ServerContext& ctx, const quic::ConnectionPtr& conn, const Identity& who,
                         const ClientSender& sender) {
  // Serialised and encoded before taking the lock: the balance text is large.
  const Frame balance = encode_frame(ServerMsg::BalanceJson{ctx.hooks.balance_json()});
  const Frame joined = encode_frame(ServerMsg::Notice{fmt::format("{} è entrato nel mondo", who.name)});
  // Encoding the buildings and telling the others wait until the lock is
  // given back: with a thousand clients the notice's fan-out (a queue lock and
  // a wake-up each) would be most of a spectator's join. Only the records and
  // the others' senders are copied under the lock.
  AfterJoin after;
  const std::uint64_t connection_id = join_locked(ctx, conn, who, sender, balance, joined, after);
  if (!after.buildings.empty()) {
    fill_place(after.buildings_place,
               protocol::batch_messages<ServerMsg::Buildings>(std::move(after.buildings), protocol::kBuildingBatch));
  }
  for (const ClientSender& to : after.told) send_frame(to, joined);
  return connection_id;
}

bool remove_player(WorldState& w, const PlayerId& player, const std::string& name, std::uint64_t connection_id,
                   std::uint64_t now_unix) {
  auto it = w.clients.find(player);
  if (it == w.clients.end() || it->second.connection_id != connection_id) return false;
  if (it->second.home) w.homes[player] = *it->second.home;
  w.clients.erase(it);
  // A key that never founded its capital holds no land once gone; a search
  // still running for it finds the player gone and assigns nothing.
  release_unfounded_territory(w, player);
  if (auto m = w.chat.roster.find(player); m != w.chat.roster.end()) m->second.last_seen_unix = now_unix;
  broadcast_to_clients(w, ServerMsg::Notice{fmt::format("{} si è congedato", name)});
  w.player_list_dirty = true;
  w.world_dirty = true;
  return true;
}

void leave_world(ServerContext& ctx, const Identity& who, std::uint64_t connection_id) {
  WorldGuard w(*ctx.world);
  remove_player(*w, who.id, who.name, connection_id, now_unix_secs());
}

asio::awaitable<void> push_load_status(ContextPtr ctx, ClientSender client, std::shared_ptr<std::atomic<bool>> alive) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  for (;;) {
    std::array<protocol::PrepStage, 4> stages;
    try {
      stages = co_await run_blocking(*ctx->blocking, [&] { return ctx->hooks.prep_status(ctx->world, *ctx->nav); });
    } catch (const FatalError&) {
      throw;  // reported by the task's guard
    } catch (const std::exception& e) {
      core::log("quarn_server")->warn("stato di preparazione non inviato: {}", e.what());
      co_return;
    }
    if (!alive->load() || client.receiver_gone()) co_return;
    send_to_client(client, ServerMsg::WorldPrepProgress{stages});
    if (std::all_of(stages.begin(), stages.end(), [](const auto& s) { return s.ready; })) co_return;
    timer.expires_after(kLoadStatusPeriod);
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace quarn::server
