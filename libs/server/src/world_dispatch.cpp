#include "world_dispatch.hpp"

#include <chrono>

#include <asio/post.hpp>

#include "quarn/core/log.hpp"
#include "quarn/server/buildings.hpp"
#include "quarn/server/capital.hpp"
#include "quarn/server/move_orders.hpp"
#include "quarn/server/nav/coarse.hpp"
#include "quarn/server/outbox.hpp"
#include "quarn/server/placement.hpp"
#include "quarn/server/player_directory.hpp"
#include "quarn/server/spawning.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/vein_mining.hpp"
#include "quarn/server/view_updates.hpp"

namespace quarn::server {
namespace {

using protocol::ClientMsg;
using protocol::ServerMsg;

// Cells a navigation-region answer may hold.
constexpr std::uint64_t kNavRegionCells = 9000;

std::uint64_t unix_now() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

// Orders and stops: each listed unit of the sender, then one update for those that changed.
template <typename Change>
void change_units(WorldState& w, const std::vector<std::uint64_t>& ids, Change change) {
  std::vector<protocol::UnitRecord> changed;
  for (const std::uint64_t id : ids) {
    if (auto u = change(id)) changed.push_back(std::move(*u));
  }
  if (changed.empty()) return;
  send_unit_updates_in_view(w, changed);
  for (const auto& u : changed) mark_unit_for_saving(w, u.id);
}

}  // namespace

void run_world_task(ServerContext& ctx, std::string name, std::function<void()> fn) {
  asio::post(*ctx.blocking, [fatal = ctx.fatal, name = std::move(name), fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      fatal->record(name, e.what());
    }
  });
}

void dispatch_world_message(ServerContext& ctx, const PlayerId& sender, ClientMsg msg) {
  const WorldHandle world = ctx.world;
  const std::shared_ptr<nav::NavContext> nav = ctx.nav;
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, ClientMsg::FoundCapital>) {
          run_world_task(ctx, "found_capital_task",
                         [world, nav, sender, m] { found_capital_task(world, *nav, sender, m.at, m.yaw); });
        } else if constexpr (std::is_same_v<M, ClientMsg::MoveUnits>) {
          run_world_task(ctx, "move_order_task", [world, nav, sender, m = std::move(m)] {
            move_order_task(world, *nav, sender, m.units, m.target);
          });
        } else if constexpr (std::is_same_v<M, ClientMsg::PlaceBuilding>) {
          Placement p{m.kind, m.at, m.yaw, std::move(m.points), std::move(m.units)};
          run_world_task(ctx, "place_building_task",
                         [world, nav, sender, p = std::move(p)]() mutable {
                           place_building_task(world, *nav, sender, std::move(p));
                         });
        } else if constexpr (std::is_same_v<M, ClientMsg::OrderUnits>) {
          WorldGuard w(*world);
          if (!w->game_started) return;
          const double now = w->game_time;
          change_units(*w, m.units, [&](std::uint64_t id) { return order_unit(*w, id, sender, m.order, now); });
        } else if constexpr (std::is_same_v<M, ClientMsg::StopUnits>) {
          WorldGuard w(*world);
          change_units(*w, m.units, [&](std::uint64_t id) { return stop_unit(*w, id, sender); });
        } else if constexpr (std::is_same_v<M, ClientMsg::MineVein>) {
          WorldGuard w(*world);
          mine_vein_for_player(*w, sender, m.vein, m.amount);
        } else if constexpr (std::is_same_v<M, ClientMsg::Demolish>) {
          demolish_building(world, *nav, sender, m.building);
        } else if constexpr (std::is_same_v<M, ClientMsg::RequestPlayerDirectory>) {
          WorldGuard w(*world);
          const auto c = w->clients.find(sender);
          if (c == w->clients.end()) return;
          send_to_client(c->second.sender,
                         ServerMsg::PlayerDirectory{build_player_directory(*w, ctx.hooks.guild_name, unix_now())});
        } else if constexpr (std::is_same_v<M, ClientMsg::RequestNavRegion>) {
          ServerMsg::NavRegionCells answer;
          for (const auto& cell : nav::nav_region_snapshot(*nav, m.center, m.fine, kNavRegionCells, m.radius)) {
            answer.cells.push_back({cell.corners, cell.walkable != 0});
          }
          WorldGuard w(*world);
          if (const auto c = w->clients.find(sender); c != w->clients.end()) send_to_client(c->second.sender, answer);
        } else {
          core::log("quarn_server")->debug("messaggio {} non del mondo: ignorato", msg.value.index());
        }
      },
      msg.value);
}

void run_staff_spawn(ServerContext& ctx, const PlayerId& sender, const protocol::AdminCommand::Spawn& spawn) {
  run_world_task(ctx, "spawn_units_task", [world = ctx.world, nav = ctx.nav, sender, spawn] {
    const std::uint32_t created = spawn_units_task(world, *nav, sender, spawn.at, spawn.count, spawn.kind);
    WorldGuard w(*world);
    if (const auto c = w->clients.find(sender); c != w->clients.end()) {
      send_to_client(c->second.sender, ServerMsg::CommandReply{spawn_reply_text(created, spawn.kind)});
    }
  });
}

}  // namespace quarn::server
