/*
 * Turns each client message into work on the shared world. Quick changes run at once under the
 * world lock, while founding, moving, placing and staff spawning are posted to the executor in
 * ctx.blocking, so the caller does not wait for them. Lists of unit ids are checked for length and
 * stripped of repeats before an order, a stop or a task uses them. Clients are looked up by
 * identity under the lock just before an answer is sent, because they may have left in the
 * meantime.
 */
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
#include "quarn/server/unit_lists.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/vein_mining.hpp"
#include "quarn/server/view_updates.hpp"

namespace quarn::server {
namespace {

using protocol::ClientMsg;
using protocol::ServerMsg;

// Cells a navigation-region answer may hold.
constexpr std::uint64_t kNavRegionCells = 9000;
// The most one answer can take: four corners and a flag per cell, and framing.
constexpr std::size_t kNavRegionMaxBytes = kNavRegionCells * (4 * 3 * sizeof(double) + 1) + 64;

std::uint64_t unix_now() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before the epoch gives a negative count, which would turn into a huge unsigned
  // number, so it counts as 0.
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

// One update for the units an order or a stop changed.
void send_changed_units(WorldState& w, const std::vector<protocol::UnitRecord>& changed) {
  if (changed.empty()) return;
  send_unit_updates_in_view(w, changed);
  for (const auto& u : changed) mark_unit_for_saving(w, u.id);
}

// Whether the sender may list these units: a list longer than the units the
// sender owns is refused whole (one line per player per minute says so);
// one that passes loses its repeated ids. World lock held.
bool admit_unit_list(ServerContext& ctx, const WorldState& w, const PlayerId& sender, std::vector<std::uint64_t>& ids,
                     std::string_view what) {
  // The size is taken before repeated ids are dropped, so repeats count towards the limit.
  if (const auto limit = unit_list_refusal(w, sender, ids.size())) {
    // An empty result only silences the log line; the list is refused either way. Otherwise the
    // value is how many refusals went unlogged since the last line, and 0 leaves that remark out.
    const auto skipped = ctx.list_refusals.admit(std::string(sender.begin(), sender.end()), Clock::now());
    if (!skipped) return false;
    const auto c = w.clients.find(sender);
    const std::string name = c == w.clients.end() ? std::string() : c->second.name;
    const std::string address = c == w.clients.end() ? std::string("?") : c->second.address;
    const std::string more =
        *skipped == 0 ? std::string() : fmt::format(" (e altre {} nell'ultimo minuto)", *skipped);
    const auto owned = w.units_by_owner.find(sender);
    core::log("quarn_server")
        ->info("{} [{}] ({}): {} di {} unità rifiutato, ne possiede {} (al più {} per lista){}", name,
               protocol::short_identity_hex(sender), address, what, ids.size(),
               owned == w.units_by_owner.end() ? 0 : owned->second.size(), *limit, more);
    return false;
  }
  // Edits the caller's own vector: 5, 5, 7 keeps one 5 and one 7. Callers must therefore run this
  // check before they move the list into a task.
  drop_repeated_ids(ids);
  return true;
}

// The same for a task that takes the world lock later: checked now, briefly locked.
bool admit_unit_list(ServerContext& ctx, const PlayerId& sender, std::vector<std::uint64_t>& ids,
                     std::string_view what) {
  if (ids.empty()) return true;
  // The lock ends with this function, so the world may change before the task runs. Only the
  // length and repeats are settled here, not who owns each id.
  WorldGuard w(*ctx.world);
  return admit_unit_list(ctx, *w, sender, ids, what);
}

}  // namespace

void run_world_task(ServerContext& ctx, std::string name, std::function<void()> fn) {
  // The handler owns copies of what it needs and keeps no reference to ctx, since it may run after
  // this call has returned.
  asio::post(*ctx.blocking, [fatal = ctx.fatal, name = std::move(name), fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      // Recorded under the task's name; uncaught, the exception would leave the handler and reach
      // the thread that runs it.
      fatal->record(name, e.what());
    }
  });
}

void dispatch_world_message(ServerContext& ctx, const PlayerId& sender, ClientMsg msg) {
  const WorldHandle world = ctx.world;
  const std::shared_ptr<nav::NavContext> nav = ctx.nav;
  // The message is visited as non-const, so branches can trim its lists in place and move them
  // out.
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, ClientMsg::FoundCapital>) {
          run_world_task(ctx, "found_capital_task",
                         [world, nav, sender, m] { found_capital_task(world, *nav, sender, m.at, m.yaw); });
        } else if constexpr (std::is_same_v<M, ClientMsg::MoveUnits>) {
          if (!admit_unit_list(ctx, sender, m.units, "spostamento")) return;
          run_world_task(ctx, "move_order_task", [world, nav, sender, m = std::move(m)] {
            move_order_task(world, *nav, sender, m.units, m.target);
          });
        } else if constexpr (std::is_same_v<M, ClientMsg::PlaceBuilding>) {
          if (!admit_unit_list(ctx, sender, m.units, "ordine di costruzione")) return;
          Placement p{m.kind, m.at, m.yaw, std::move(m.points), std::move(m.units)};
          // The lambda is mutable because it moves the placement out of its capture, which works
          // only as long as the task runs once.
          run_world_task(ctx, "place_building_task",
                         [world, nav, sender, p = std::move(p)]() mutable {
                           place_building_task(world, *nav, sender, std::move(p));
                         });
        } else if constexpr (std::is_same_v<M, ClientMsg::OrderUnits>) {
          WorldGuard w(*world);
          // The guard is held from this check until the updates are sent, so the list is judged
          // and the orders applied against the same world state. Before the game has started,
          // orders are dropped without an answer.
          if (!w->game_started || !admit_unit_list(ctx, *w, sender, m.units, "ordine")) return;
          const double now = w->game_time;
          send_changed_units(*w, order_units(*w, m.units, sender, m.order, now));
        } else if constexpr (std::is_same_v<M, ClientMsg::StopUnits>) {
          WorldGuard w(*world);
          if (!admit_unit_list(ctx, *w, sender, m.units, "arresto")) return;
          std::vector<protocol::UnitRecord> stopped;
          for (const std::uint64_t id : m.units) {
            // Units for which no record comes back are left out of the update and are not marked
            // for saving.
            if (auto u = stop_unit(*w, id, sender)) stopped.push_back(std::move(*u));
          }
          send_changed_units(*w, stopped);
        } else if constexpr (std::is_same_v<M, ClientMsg::MineVein>) {
          WorldGuard w(*world);
          mine_vein_for_player(*w, sender, m.vein, m.amount);
        } else if constexpr (std::is_same_v<M, ClientMsg::Demolish>) {
          demolish_building(world, *nav, sender, m.building);
        } else if constexpr (std::is_same_v<M, ClientMsg::RequestPlayerDirectory>) {
          WorldGuard w(*world);
          const auto c = w->clients.find(sender);
          if (c == w->clients.end()) return;
          // One directory a second per client, and one built a second for
          // all of them: it reads every player and settlement.
          const auto now = std::chrono::steady_clock::now();
          // A request turned away here leaves directory_at as it was, so a client that keeps
          // asking still gets its answer once the interval is over.
          if (c->second.directory_at && now - *c->second.directory_at < kDirectoryInterval) return;
          c->second.directory_at = now;
          // The builder reads the world through w, so the guard must stay held during this call.
          const auto& frames = ctx.directory.frames(now, [&] {
            auto rows = build_player_directory(*w, ctx.hooks.guild_name, unix_now());
            const std::size_t total = rows.size();
            std::size_t left_out = 0;
            auto directory = player_directory_message(std::move(rows), &left_out);
            // The change is checked first, so a count of 0 is passed on too, though only a nonzero
            // one is logged.
            if (ctx.directory.left_out_changed(left_out) && left_out > 0) {
              core::log("quarn_server")
                  ->warn("rubrica: {} giocatori su {} non stanno in un frame, inviati i primi {}", left_out, total,
                         total - left_out);
            }
            return std::vector<protocol::ServerMsg>{std::move(directory)};
          });
          for (const Frame& f : frames) send_frame(c->second.sender, f);
        } else if constexpr (std::is_same_v<M, ClientMsg::RequestNavRegion>) {
          // The largest answer is taken from the client's byte budget before
          // the region is read; what the answer did not use goes back.
          std::shared_ptr<RegionBudget> budget;
          {
            WorldGuard w(*world);
            const auto c = w->clients.find(sender);
            if (c == w->clients.end()) return;
            // The shared pointer is copied so the budget outlives the client's entry, should the
            // client leave while the region is read without this guard.
            budget = c->second.region_budget;
          }
          // With 8-byte doubles this takes 9000 * 97 + 64 = 873064 bytes.
          if (!budget->try_take(kNavRegionMaxBytes)) {
            core::log("quarn_server")
                ->debug("regione di navigazione per [{}] rifiutata: byte esauriti", protocol::short_identity_hex(sender));
            return;
          }
          ServerMsg::NavRegionCells answer;
          for (const auto& cell : nav::nav_region_snapshot(*nav, m.center, m.fine, kNavRegionCells, m.radius)) {
            answer.cells.push_back({cell.corners, cell.walkable != 0});
          }
          const Frame frame = encode_frame(answer);
          const std::size_t used = frame ? frame->size() : 0;
          // A frame of 100064 bytes gives 773000 back, and a failed encoding gives back
          // everything, which is why this comes before the test for an empty frame. The comparison
          // keeps the unsigned subtraction from wrapping.
          budget->give_back(kNavRegionMaxBytes > used ? kNavRegionMaxBytes - used : 0);
          if (!frame) return;
          WorldGuard w(*world);
          if (const auto c = w->clients.find(sender); c != w->clients.end()) send_frame(c->second.sender, frame);
        } else {
          core::log("quarn_server")->debug("messaggio {} non del mondo: ignorato", msg.value.index());
        }
      },
      msg.value);
}

void run_staff_spawn(ServerContext& ctx, const PlayerId& sender, const protocol::AdminCommand::Spawn& spawn) {
  run_world_task(ctx, "spawn_units_task", [world = ctx.world, nav = ctx.nav, sender, spawn] {
    const std::uint32_t created = spawn_units_task(world, *nav, sender, spawn.at, spawn.count, spawn.kind);
    // Locked only after the spawning is done, since that call is given the world handle and not a
    // locked state.
    WorldGuard w(*world);
    if (const auto c = w->clients.find(sender); c != w->clients.end()) {
      send_to_client(c->second.sender, ServerMsg::CommandReply{spawn_reply_text(created, spawn.kind)});
    }
  });
}

}  // namespace quarn::server
