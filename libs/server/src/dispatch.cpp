/*
 * Carries one client message from raw body to effect: it is decoded, its numbers are checked, then
 * it goes to the first branch that knows its kind. What the early branches leave goes to the guild
 * handler, and what that declines goes to the world handler. The resulting bool is false for Leave
 * alone; ignored and refused messages give true like handled ones. Branches take the world guard
 * themselves, so no guard is held on the way into the guild, world or admin handlers.
 */
#include <cmath>

#include <glm/geometric.hpp>

#include "quarn/core/log.hpp"
#include "quarn/protocol/handshake.hpp"
#include "quarn/server/dispatch.hpp"
#include "quarn/server/outbox.hpp"
#include "quarn/server/capital.hpp"
#include "quarn/server/guilds.hpp"
#include "quarn/server/staff.hpp"
#include "quarn/server/view_updates.hpp"
#include "quarn/server/wall_clock.hpp"
#include "quarn/server/world_queries.hpp"
#include "session.hpp"
#include "world_dispatch.hpp"

namespace quarn::server {
namespace {

using protocol::ClientMsg;
using protocol::ServerMsg;

// Client positions are unit vectors or planet-scale positions; anything else would
// reach float-to-int conversions further on.
bool sane_vector(const Vec3d& v) {
  // Squaring inside the length can still overflow: a finite 1e200 becomes infinity there, and the
  // upper bound refuses it.
  if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return false;
  const double len = glm::length(v);
  return len >= kMinClientVector && len <= kMaxClientVector;
}

bool sane_scalar(float f) { return std::isfinite(f); }

struct SanityCheck {
  bool operator()(const ClientMsg::FoundCapital& m) const { return sane_vector(m.at) && sane_scalar(m.yaw); }
  bool operator()(const ClientMsg::MoveUnits& m) const { return sane_vector(m.target); }
  bool operator()(const ClientMsg::PlaceBuilding& m) const {
    if (!sane_vector(m.at) || !sane_scalar(m.yaw)) return false;
    // One bad point refuses the whole message; an empty list passes.
    return std::all_of(m.points.begin(), m.points.end(), sane_vector);
  }
  bool operator()(const ClientMsg::RequestNavRegion& m) const {
    return sane_vector(m.center) && sane_scalar(m.radius) && m.radius >= 0.0f;
  }
  bool operator()(const ClientMsg::ReportView& m) const { return sane_vector(m.center) && sane_scalar(m.zoom); }
  bool operator()(const ClientMsg::Admin& m) const {
    if (const auto* s = std::get_if<protocol::AdminCommand::Spawn>(&m.command.value)) return sane_vector(s->at);
    // The clock times every walk and wake-up: it stays a finite time.
    if (const auto* c = std::get_if<protocol::AdminCommand::Clock>(&m.command.value))
      return (!c->game_time || std::isfinite(*c->game_time)) && (!c->speed || std::isfinite(*c->speed));
    // Rain is optional: when absent, the position alone decides.
    if (const auto* w = std::get_if<protocol::AdminCommand::Weather>(&m.command.value)) {
      return sane_vector(w->at) && (!w->rain || sane_scalar(*w->rain));
    }
    return true;
  }
  // Kinds without an overload above land here and pass unchecked, so a new message that carries
  // floats needs its own overload.
  bool operator()(const auto&) const { return true; }
};

}  // namespace

bool client_message_is_sane(const ClientMsg& msg) {
  return std::visit(SanityCheck{}, msg.value);
}

// Reads the client table, so the caller must hold the world guard. The console is matched before
// the lookup and needs no client entry; an unknown player counts as User.
protocol::Role role_of(const WorldState& world, const PlayerId& player) {
  if (player == kConsoleId) return protocol::Role::Superadmin;
  if (auto it = world.clients.find(player); it != world.clients.end()) return it->second.role;
  return protocol::Role::User;
}

bool dispatch_client_message(ServerContext& ctx, const PlayerId& sender, ClientMsg msg) {
  if (!client_message_is_sane(msg)) {
    core::log("quarn_server")->debug("messaggio {} con coordinate non valide da [{}]: ignorato", msg.value.index(),
                                     protocol::short_identity_hex(sender));
    return true;
  }
  auto& world = ctx.world;
  if (std::holds_alternative<ClientMsg::Leave>(msg.value)) return false;
  if (auto* ping = std::get_if<ClientMsg::Ping>(&msg.value)) {
    WorldGuard w(*world);
    // The sender may have no client entry; the ping then goes unanswered.
    if (auto it = w->clients.find(sender); it != w->clients.end()) {
      send_to_client(it->second.sender, ServerMsg::Pong{ping->value});
    }
    return true;
  }
  if (auto* view = std::get_if<ClientMsg::ReportView>(&msg.value)) {
    WorldGuard w(*world);
    if (auto it = w->clients.find(sender); it != w->clients.end()) {
      it->second.focus = view->center;
      it->second.zoom = view->zoom;
    }
    return true;
  }
  if (auto* loading = std::get_if<ClientMsg::LoadingStatus>(&msg.value)) {
    // Clamped before it is narrowed: 300 becomes 100, where a bare cast to eight bits would give
    // 44.
    const auto percent = static_cast<std::uint8_t>(std::min<unsigned>(loading->percent, 100));
    WorldGuard w(*world);
    auto it = w->clients.find(sender);
    // A repeated percentage stops here, without asking again whether the game can start. A sender
    // with no client entry counts as a change.
    const bool changed = it == w->clients.end() || it->second.loading_percent != percent;
    if (it != w->clients.end()) it->second.loading_percent = percent;
    if (changed) {
      // The list goes out with the next flush, unless the game starts now.
      w->player_list_dirty = true;
      // Asked after the new percentage is stored, so this report can be the one that starts the
      // game. The player list is broadcast ahead of the start message.
      if (ready_to_start(*w)) {
        broadcast_player_list(*w, std::chrono::steady_clock::now());
        start_game(*w, *ctx.nav);
      }
    }
    return true;
  }
  if (auto* chat = std::get_if<ClientMsg::Chat>(&msg.value)) {
    WorldGuard w(*world);
    ctx.hooks.chat(*w, sender, *chat);
    return true;
  }
  if (auto* admin = std::get_if<ClientMsg::Admin>(&msg.value)) {
    const auto needed = admin->command.minimum_role();
    protocol::Role role;
    {
      // This guard covers the role lookup only and is released before the admin hook, which
      // receives the whole context rather than a guarded world.
      WorldGuard w(*world);
      role = role_of(*w, sender);
    }
    if (role >= needed) {
      ctx.hooks.admin(ctx, sender, admin->command);
      return true;
    }
    WorldGuard w(*world);
    // The reply goes out on every refusal; only the log line below is rationed.
    send_command_reply(*w, sender, fmt::format("comando riservato a {} o superiore", protocol::role_name(needed)));
    // Once per player per minute, with how many were left out.
    const auto who = protocol::short_identity_hex(sender);
    // The test is whether a value came back, not whether it is nonzero: zero still logs, with the
    // shorter text.
    if (auto skipped = ctx.staff_refusals.admit(std::string(sender.begin(), sender.end()), Clock::now())) {
      if (*skipped == 0) {
        core::log("quarn_server")
            ->warn("{} ({}) ha tentato un comando da {}", who, protocol::role_name(role), protocol::role_name(needed));
      } else {
        core::log("quarn_server")
            ->warn("{} ({}) ha tentato un comando da {} (e altri {} rifiutati nell'ultimo minuto)", who,
                   protocol::role_name(role), protocol::role_name(needed), *skipped);
      }
    }
    return true;
  }
  // The guild handler only reads the message, so when it declines, the message is still whole and
  // can be moved on.
  if (dispatch_guild_message(*world, sender, msg)) return true;
  dispatch_world_message(ctx, sender, std::move(msg));
  return true;
}

// Other kinds return false before the world is locked. A guild message returns true even when
// refused, because the refusal is itself the reply.
bool dispatch_guild_message(SharedWorld& world, const PlayerId& sender, const ClientMsg& msg) {
  const bool guild = std::holds_alternative<ClientMsg::GuildCreate>(msg.value) ||
                     std::holds_alternative<ClientMsg::GuildInvite>(msg.value) ||
                     std::holds_alternative<ClientMsg::GuildAccept>(msg.value) ||
                     std::holds_alternative<ClientMsg::GuildLeave>(msg.value);
  if (!guild) return false;
  std::optional<GuildOutcome> outcome;
  WorldGuard w(world);
  // The budget is asked first, and its refusal stands in for the action, so nothing else runs.
  // Otherwise exactly one action fills the outcome, which therefore has a value when the reply is
  // sent.
  if (auto refusal = guild_budget_refusal(*w, sender, msg, now_unix_secs())) {
    outcome = std::move(refusal);
  } else if (const auto* create = std::get_if<ClientMsg::GuildCreate>(&msg.value)) {
    outcome = found_guild(*w, sender, create->name);
  } else if (const auto* invite = std::get_if<ClientMsg::GuildInvite>(&msg.value)) {
    outcome = invite_to_guild(*w, sender, invite->username);
  } else if (const auto* accept = std::get_if<ClientMsg::GuildAccept>(&msg.value)) {
    outcome = join_guild(*w, sender, accept->guild);
  } else {
    // Of the four kinds let through above, only GuildLeave remains here.
    outcome = leave_guild(*w, sender);
  }
  send_guild_reply(*w, sender, *outcome);
  return true;
}

// Works on a world the caller has already locked. Clients are told of the start before the
// villagers' updates go out.
void start_game(WorldState& world, const nav::NavContext& nav) {
  world.world_dirty = true;
  world.overlays_dirty = true;
  world.travellers_dirty = true;
  for (const auto& [id, s] : world.settlements) world.dirty_settlements.insert(id);
  broadcast_to_clients(world, ServerMsg::GameStarted{world.game_time});
  std::vector<protocol::UnitRecord> villagers;
  for (const PlayerId& player : connected_player_ids(world)) {
    // Players without a home get no villagers. The lookup throws for an id missing from the client
    // table.
    if (!world.clients.at(player).home) continue;
    for (auto& u : spawn_starting_villagers(world, nav, player)) villagers.push_back(std::move(u));
  }
  send_unit_updates_in_view(world, villagers);
  core::log("quarn_server")->info("partita avviata (game_time={})", shortest_float_text(world.game_time));
}

// Keeps a whole number recognisable as a float: 3 becomes "3.0", while "0.5", "1e+20" and "inf"
// stay as they are.
std::string shortest_float_text(double v) {
  std::string s = fmt::format("{}", v);
  if (std::isfinite(v) && s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// An error means the body could not be decoded; a message that decodes but fails the number checks
// still yields true.
core::Result<bool> dispatch_frame(ServerContext& ctx, const PlayerId& sender, std::span<const std::uint8_t> body) {
  auto msg = protocol::decode_client_message(body);
  if (!msg) return std::move(msg).error();
  return dispatch_client_message(ctx, sender, std::move(*msg));
}

}  // namespace quarn::server
